#pragma once

#include "PageHost.h"

#include <vector>

// The main window as a page sees it, remembering messages and help requests.
class CFakePageHost final : public CPageHost {
  public:
    QString nextLogFile; // what the log file dialog answers; empty cancels
    ExistingLogAnswer existingLogAnswer = ExistingLogAnswer::Replace;
    std::vector<QString> askedAboutLogs; // the files the question named
    std::vector<QString> messages;
    std::vector<QString> helpTopics;

    void ShowPage(int) override {}
    void ShowMessage(const QString& text, bool) override { messages.push_back(text); }
    void OpenHelp(const QString& topic) override { helpTopics.push_back(topic); }
    QString ChooseLogFile(QWidget*) override { return nextLogFile; }
    ExistingLogAnswer AskAboutExistingLog(QWidget*, const QString& path) override {
        askedAboutLogs.push_back(path);
        return existingLogAnswer;
    }
    QString PortDevicePath(unsigned) override { return {}; }
};
