#include "HelpWindow.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>
#include <QTextBrowser>
#include <QUrl>

QString HelpFilePath() {
    const QString name = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName() +
                         QStringLiteral(".html");
    const QString beside = QDir(QCoreApplication::applicationDirPath()).filePath(name);
    if (QFileInfo::exists(beside))
        return beside;
    const QString installed = QStandardPaths::locate(QStandardPaths::AppDataLocation, name);
    return installed.isEmpty() ? beside : installed;
}

void ShowHelp(const QString& topic) {
    static QPointer<QTextBrowser> window;
    if (!window) {
        window = new QTextBrowser;
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->setWindowTitle(QStringLiteral("VKR-Tool Help"));
        window->setOpenExternalLinks(true);
        window->resize(640, 560);
        window->setAccessibleName(QStringLiteral("Help"));
    }
    QUrl url = QUrl::fromLocalFile(HelpFilePath());
    if (!topic.isEmpty())
        url.setFragment(QStringLiteral("topic") + topic);
    window->setSource(url);
    if (!topic.isEmpty())
        window->scrollToAnchor(QStringLiteral("topic") + topic);
    window->show();
    window->raise();
    window->activateWindow();
}
