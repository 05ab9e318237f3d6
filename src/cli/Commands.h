#pragma once

#include "CliCommon.h"

#include <QStringList>

// The commands of vkr-cli, one source file each. `args` start with the
// program name; the result is the exit code.

// Lists the ports as the Home page does, marking the kernel's console.
int PortsCommand(const QStringList& args, cli::Context& context);
// Connects to a unit and prints its records, optionally writing the trend logs.
int DiagCommand(const QStringList& args, cli::Context& context);
// The exit code of a diag run that was not cut short, from its polls with and
// without a complete reply: 6 when none was complete (said on standard
// error), else 0, with the failed ones counted on standard error.
int JudgePolls(int complete, int failed, const QString& where);
// Feeds a captured byte stream to the receive path.
int ParseCommand(const QStringList& args, cli::Context& context);
// The reach calculator.
int ReachCommand(const QStringList& args, cli::Context& context);
// Compares a unit's DSL data rate with the calculator's prediction.
int CheckCommand(const QStringList& args, cli::Context& context);
// Asks the ports at once who is there.
int FindCommand(const QStringList& args, cli::Context& context);
// Watches many units and serves their state as Prometheus metrics.
int MonitorCommand(const QStringList& args, cli::Context& context);
// Records a unit's session into a recording file until stopped.
int RecordCommand(const QStringList& args, cli::Context& context);
// Prints a recording's ticks or events as CSV or JSON lines.
int ExportCommand(const QStringList& args, cli::Context& context);
// Prints what a recording says happened: coverage, outages, resyncs, units.
int SummaryCommand(const QStringList& args, cli::Context& context);
// Writes a recording's support report as one HTML file.
int ReportCommand(const QStringList& args, cli::Context& context);
