#pragma once

// A menu item that can be ticked reaches a screen reader as a plain menu item
// through Qt's own interface: on Linux the "checkable" state is not passed on,
// so it hears "checked" once the item is ticked and nothing while it is not.
// After this call such items are check boxes to assistive technology, heard
// as ticked or not ticked in both states. Once per program; later calls do
// nothing.
void ShowMenuTogglesAsCheckBoxes();
