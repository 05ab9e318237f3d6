#pragma once

#include <QByteArray>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>

#include <optional>

class CPortTable;

// What every vkr-cli command shares: its exit codes, how it speaks on the
// standard streams, how it parses its options and names a port.
namespace cli {

inline constexpr int kExitFailure = 1; // a log or a capture file that cannot be opened
inline constexpr int kExitUsage = 2;
inline constexpr int kExitOpenFailed = 3;
inline constexpr int kExitNoUnit = 4;
inline constexpr int kExitLinkDropped = 5;

// Every line on standard error starts with the program's name.
void Error(const QString& message);
// Reports a usage error; the result is the exit code.
int UsageError(const QString& reason);
// Writes to standard output at once, so a pipe sees each record as it comes.
void Out(const QByteArray& bytes);

// Qt's help names the program by the path it was started with; ours names
// the command.
QString HelpText(const QCommandLineParser& parser, const QString& command);

// Parses the options of one command; prints the help (and `helpTail`) on
// --help, reports errors. Positional arguments are refused unless the command
// declared them. false means: return `exitCode`.
bool ParseCommand(QCommandLineParser& parser, const QString& command, const QStringList& args,
                  const QString& description, int& exitCode, int maxPositional = 0,
                  const QString& helpTail = {});

// The poll period an --interval value names, in milliseconds (1 or more).
// nullopt after reporting the usage error.
std::optional<int> PollPeriod(const QString& text);

// The port a --port value names: a listed number, or a device path (added to
// `table`). nullopt after reporting the usage error.
std::optional<int> PortNumber(CPortTable& table, const QString& text);

} // namespace cli
