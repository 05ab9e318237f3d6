/*
 * Photographs the main window page by page. Each step switches the sheet to one page, waits
 * settleMs on a single-shot timer, then grabs the window and calls itself for the next index. A
 * shared Round carries the window, folder, results and callback across these timer callbacks.
 * SaveHistoryScreenshot takes one more picture from a History window and passes on the result it
 * was given.
 */
#include "Screenshots.h"

#include "CPropSheet.h"
#include "CZToolDlg.h"
#include "HistoryWindow.h"

#include <QDir>
#include <QPixmap>
#include <QTimer>
#include <memory>

namespace {

struct Round {
    CZToolDlg& window;
    QString folder;
    int settleMs;
    std::function<void(const ScreenshotResult&)> done;
    ScreenshotResult result;
};

void Shoot(const std::shared_ptr<Round>& round, int index) {
    // Reaching the page count ends the round; a sheet with no pages calls done at once with an
    // empty result.
    if (index >= round->window.Sheet()->count()) {
        round->done(round->result);
        return;
    }
    round->window.Sheet()->SetActivePage(index);
    // The copied shared_ptr keeps the Round alive between steps; a timer parented to the window
    // does not fire once the window is gone.
    QTimer::singleShot(round->settleMs, &round->window, [round, index] {
        const QString path =
            QDir(round->folder).filePath(QStringLiteral("page%1.png").arg(index + 1));
        if (round->window.grab().save(path))
            round->result.saved << path;
        else
            round->result.failed << path;
        Shoot(round, index + 1);
    });
}

} // namespace

void SaveScreenshots(CZToolDlg& window, const QString& folder, int settleMs,
                     std::function<void(const ScreenshotResult&)> done) {
    Shoot(std::make_shared<Round>(Round{window, folder, settleMs, std::move(done), {}}), 0);
}

void SaveHistoryScreenshot(CZToolDlg& window, const QString& recording, const QString& folder,
                           int settleMs, ScreenshotResult result,
                           std::function<void(const ScreenshotResult&)> done) {
    const QString path = QDir(folder).filePath(QStringLiteral("history.png"));
    history::HistoryWindow* history = window.OpenHistory(recording);
    if (!history) {
        result.failed << path;
        done(result);
        return;
    }
    // The result is captured by copy, and mutable lets the callback append to it.
    QTimer::singleShot(settleMs, &window, [history, path, result, done]() mutable {
        if (history->grab().save(path))
            result.saved << path;
        else
            result.failed << path;
        history->close();
        done(result);
    });
}
