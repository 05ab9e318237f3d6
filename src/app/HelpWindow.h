#pragma once

#include <QString>

class QWidget;

// The help document: "<executable base name>.html" beside the executable or
// in the installed data folder.
QString HelpFilePath();
// Shows it in the program's help window, at its contents or at a topic.
void ShowHelp(const QString& topic);
// Closes the help window, if one is open; the main window does so as it closes.
void CloseHelp();
