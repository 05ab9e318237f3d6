#pragma once

#include "PortTable.h"

#include <QByteArray>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class CDeviceSystem;
class QSettings;

// What every vkr-cli command shares: its exit codes, how it speaks on the
// standard streams, how it parses its options and names a port.
namespace cli {

inline constexpr int kExitFailure = 1; // a log or a capture file that cannot be opened
inline constexpr int kExitUsage = 2;
inline constexpr int kExitOpenFailed = 3;
inline constexpr int kExitNoUnit = 4;
inline constexpr int kExitLinkDropped = 5;
inline constexpr int kExitNoReply = 6; // the unit identified, but no poll got a complete reply

// What the commands are built on: the system's ports, devices and stored
// settings, replaceable so that tests can give a fake console or port list.
struct Context {
    std::function<std::vector<CPortTable::Device>()> scanPorts;
    CDeviceSystem* devices = nullptr;
    std::function<std::unique_ptr<QSettings>()> openSettings;
};
// The real system's.
Context SystemContext();

// Every line on standard error starts with the program's name.
void Error(const QString& message);
// A failure in the one style of every command: "<what>: <why>", then on a
// line of its own what to do about it (none when `hint` is empty).
void Fail(const QString& what, const QString& why, const QString& hint = {});
// Reports a usage error on one line; the result is the exit code.
int UsageError(const QString& reason);
// Writes to standard output at once, so a pipe sees each record as it comes.
void Out(const QByteArray& bytes);
// Ends the event loop with `code` once it runs (also when it is not running
// yet, as when a port fails to open before exec()).
void ExitLater(int code);

// Qt's help names the program by the path it was started with; ours names
// the command.
QString HelpText(const QCommandLineParser& parser, const QString& command);

// The known option nearest to an unknown one, for "did you mean"; "" when
// none is close.
QString NearestOption(const QString& unknown, const QStringList& known);

// Adds `options` and parses the arguments of one command; prints the help
// (and `helpTail`) on --help, reports errors (an unknown option with the
// nearest known one). Positional arguments are refused unless the command
// declared them. false means: return `exitCode`.
bool ParseOptions(QCommandLineParser& parser, const QString& command, const QStringList& args,
                  const QString& description, const QList<QCommandLineOption>& options,
                  int& exitCode, int maxPositional = 0, const QString& helpTail = {});

// The option that names a port, the same in every command; --device is its
// other name.
QCommandLineOption PortOption(const QString& description);
// Lets a command open the kernel's console after all.
QCommandLineOption AllowConsoleOption();

// The poll period an --interval value names, in milliseconds (1 or more).
// nullopt after reporting the usage error.
std::optional<int> PollPeriod(const QString& text);

// The port a --port value names: a listed number, or a device path (added to
// `table`). nullopt after reporting the usage error.
std::optional<int> PortNumber(CPortTable& table, const QString& text);

// Whether a command may open port `number`: not the kernel's console unless
// `allowConsole`. Says why not; the caller exits kExitOpenFailed.
bool MayOpen(const CPortTable& table, int number, CDeviceSystem& devices, bool allowConsole);

// The port a command's --port value names, when the command may open it
// (PortNumber, then MayOpen). nullopt after saying why; `exitCode` is then
// the command's exit code.
std::optional<int> PortToOpen(CPortTable& table, const QString& text, CDeviceSystem& devices,
                              bool allowConsole, int& exitCode);

} // namespace cli

namespace cli {

// The calculator's choices as --cable and --env give them; nullopt after
// reporting the usage error (missing, or out of range).
std::optional<int> CableChoice(const QCommandLineParser& parser, const QCommandLineOption& option,
                               const QString& command);
std::optional<int> EnvironmentChoice(const QCommandLineParser& parser,
                                     const QCommandLineOption& option, const QString& command);

} // namespace cli
