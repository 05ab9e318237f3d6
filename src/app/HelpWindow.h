#pragma once

#include <QString>

class QWidget;

// The help document: "<executable base name>.html" beside the executable (the
// build tree), else in the data folder installed with it, else in the
// system's data folders; the path beside the executable when none exists.
QString HelpFilePath();
// The same search from a given executable folder and document name.
QString FindHelpFile(const QString& exeDir, const QString& name);
// Shows it in the program's help window, at its contents or at a topic.
void ShowHelp(const QString& topic);
// Closes the help window, if one is open; the main window does so as it closes.
void CloseHelp();
