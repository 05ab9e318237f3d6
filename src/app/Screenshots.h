#pragma once

#include <QString>
#include <QStringList>
#include <functional>

class CZToolDlg;

// What a round of pictures came to: the files written and those that were not.
struct ScreenshotResult {
    QStringList saved;
    QStringList failed;
};

// Shows each page in turn and, `settleMs` later, saves a picture of the window
// as "page<n>.png" in `folder`; then calls `done`. Each save is checked, so a
// full disc or a folder that takes no files is reported, never passed over.
void SaveScreenshots(CZToolDlg& window, const QString& folder, int settleMs,
                     std::function<void(const ScreenshotResult&)> done);

// Opens a History window on the recording file `recording` and, `settleMs`
// later, saves its picture as "history.png" in `folder`, adding to `result`;
// then closes it and calls `done`.
void SaveHistoryScreenshot(CZToolDlg& window, const QString& recording, const QString& folder,
                           int settleMs, ScreenshotResult result,
                           std::function<void(const ScreenshotResult&)> done);
