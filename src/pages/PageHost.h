#pragma once

#include <QString>

class QWidget;

// What the user wants done with a chosen log file that already holds data.
enum class ExistingLogAnswer { Replace, Append, Cancel };

// What the pages need of the main window around them.
class CPageHost {
  public:
    // The pages in the order of their tabs.
    static constexpr int kHomePage = 0;
    static constexpr int kDslPage = 1;
    static constexpr int kEthPage = 2;
    static constexpr int kSnmPage = 3;
    static constexpr int kEthGraphPage = 4;
    static constexpr int kCalculatorPage = 5;

    virtual ~CPageHost() = default;
    // Makes page `index` the visible page; activates it again if it already is.
    virtual void ShowPage(int index) = 0;
    // A modal message box titled with the program's name.
    virtual void ShowMessage(const QString& text, bool informationIcon) = 0;
    // The help document at its contents ("") or at a topic number.
    virtual void OpenHelp(const QString& topic) = 0;
    // The file-open dialog of the trend logs: a path, or empty when cancelled.
    virtual QString ChooseLogFile(QWidget* owner) = 0;
    // Asked before a chosen log file that already holds data is touched.
    virtual ExistingLogAnswer AskAboutExistingLog(QWidget* owner, const QString& path) = 0;
    // The device behind a port number, for the port list's tips.
    virtual QString PortDevicePath(unsigned port) = 0;
    // The port list entry's tip: the device, its stable names and, for a USB
    // adapter, what the adapter says about itself.
    virtual QString PortDescription(unsigned port) { return PortDevicePath(port); }
    // Whether the port is the system console, which a unit is rarely on and
    // which the kernel and a login may be using.
    virtual bool IsConsolePort(unsigned port) {
        (void)port;
        return false;
    }
    // Asked before Connect opens the system console: true to go ahead.
    virtual bool ConfirmConsoleConnect(const QString& entry) {
        (void)entry;
        return true;
    }
};
