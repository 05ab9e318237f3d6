#pragma once

#include <QStringList>

// `vkr-cli find`: asks the USB ports (with --all every listed port, and each
// --device) at once who is there and lists the units that answer with their
// type and serial number. `args` start with the program name; the result is
// the exit code.
int FindCommand(const QStringList& args);
