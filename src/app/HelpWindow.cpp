/*
 * Finds the help document and shows it in one help window shared by the whole process.
 * FindHelpFile tries three places in turn and always yields a path. ShowHelp builds the window on
 * first use, reuses it until it is closed, and points it at the document or at one topic's anchor.
 */
#include "HelpWindow.h"

#include "BuildConfig.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>
#include <QTextBrowser>
#include <QUrl>

QString FindHelpFile(const QString& exeDir, const QString& name) {
    const QString beside = QDir(exeDir).filePath(name);
    if (QFileInfo::exists(beside))
        return beside;
    // Relative to the executable, so a package unpacked anywhere finds its help.
    const QString installed =
        QDir::cleanPath(QDir(exeDir).filePath(QString(buildconfig::kDataFromBin) + '/' + name));
    if (QFileInfo::exists(installed))
        return installed;
    const QString system = QStandardPaths::locate(QStandardPaths::AppDataLocation, name);
    // With no copy anywhere, the path beside the executable is still returned, never an empty
    // string; --help-file prints it and exits 1 because it does not exist.
    return system.isEmpty() ? beside : system;
}

QString HelpFilePath() {
    return FindHelpFile(QCoreApplication::applicationDirPath(),
                        QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName() +
                            QStringLiteral(".html"));
}

namespace {

// The one help window of the process; it deletes itself when closed.
QPointer<QTextBrowser> helpWindow;

} // namespace

void ShowHelp(const QString& topic) {
    // The QPointer turns null once a closed window has deleted itself, so the next call builds a
    // fresh window.
    QPointer<QTextBrowser>& window = helpWindow;
    if (!window) {
        window = new QTextBrowser;
        window->setAttribute(Qt::WA_DeleteOnClose);
        // Only the main window decides when the program ends.
        window->setAttribute(Qt::WA_QuitOnClose, false);
        window->setWindowTitle(QStringLiteral("VKR-Tool Help"));
        window->setOpenExternalLinks(true);
        window->resize(640, 560);
        window->setAccessibleName(QStringLiteral("Help"));
    }
    QUrl url = QUrl::fromLocalFile(HelpFilePath());
    // A topic "3" becomes the fragment and the anchor "topic3"; an empty topic opens the document
    // at its top.
    if (!topic.isEmpty())
        url.setFragment(QStringLiteral("topic") + topic);
    window->setSource(url);
    if (!topic.isEmpty())
        window->scrollToAnchor(QStringLiteral("topic") + topic);
    window->show();
    window->raise();
    window->activateWindow();
}

void CloseHelp() {
    if (helpWindow)
        helpWindow->close();
}
