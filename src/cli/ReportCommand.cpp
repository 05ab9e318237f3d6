/*
 * Implements the report command. It checks that there is one recording FILE and a -o target, and
 * optionally builds a line check from --cable, --env and --length. report::RenderFile renders the
 * whole report into a string, which is written with QSaveFile. A rendering error and a write error
 * both return kExitFailure.
 */
#include "Commands.h"

#include "CliCommon.h"
#include "RecordingReader.h"
#include "ReportFile.h"

#include <QDateTime>
#include <QDir>
#include <QSaveFile>

#include <cmath>

using namespace cli;

int ReportCommand(const QStringList& args, Context&) {
    QCommandLineParser parser;
    const QCommandLineOption out({"o", "output"}, "The HTML file to write.", "REPORT.html");
    const QCommandLineOption cable("cable",
                                   "Cable 0 to 5 (0.35 mm to 1.40 mm), for the line check.", "I");
    const QCommandLineOption env("env", "Environment 0 No noise, 1 Light noise, 2 Medium noise.",
                                 "E");
    const QCommandLineOption length("length", "Cable length in metres.", "METRES");
    parser.addPositionalArgument("FILE", "The recording.", "FILE");
    int exitCode = 0;
    if (!ParseOptions(parser, "report", args,
                      "Writes the support report of a recording: one HTML file without scripts "
                      "or anything fetched, with the unit, its DIP switches, the latest state, a "
                      "summary, the noise margin and rate over the whole recording and the "
                      "events. With --cable, --env and --length it adds the line check against "
                      "the calculator. Never changes the recording. Exit 1: the recording "
                      "cannot be read or the report cannot be written.",
                      {out, cable, env, length}, exitCode, 1))
        return exitCode;
    if (parser.positionalArguments().size() != 1)
        return UsageError("report needs the recording FILE");
    if (!parser.isSet(out))
        return UsageError("report needs -o REPORT.html");

    report::Options options;
    // Counts the line-check options given; e.g. --cable and --env without --length gives 2, a
    // usage error, since the check takes all three or none.
    const int given = int(parser.isSet(cable)) + int(parser.isSet(env)) + int(parser.isSet(length));
    if (given != 0 && given != 3)
        return UsageError("the line check needs all of --cable, --env and --length");
    if (given == 3) {
        bool ok = false;
        const int cableIndex = parser.value(cable).toInt(&ok);
        if (!ok || cableIndex < 0 || cableIndex > 5)
            return UsageError("--cable takes 0 to 5");
        const int envIndex = parser.value(env).toInt(&ok);
        if (!ok || envIndex < 0 || envIndex > 2)
            return UsageError("--env takes 0 to 2");
        const double metres = parser.value(length).toDouble(&ok);
        if (!ok || !std::isfinite(metres) || metres < 0 || metres > 1e9)
            return UsageError("--length takes a number of metres, 0 or more");
        // The metres are narrowed to float only after the 0 to 1e9 check.
        options.line = report::LineSetup{cableIndex, envIndex, float(metres)};
    }

    QString error;
    // The generation time comes from the current clock, not from the recording.
    options.generatedMs = QDateTime::currentMSecsSinceEpoch();
    // Read row by row: a year of ticks needs no more memory than a day.
    const std::optional<std::string> rendered =
        report::RenderFile(parser.positionalArguments().first(), options, &error);
    if (!rendered) {
        Error(error);
        return kExitFailure;
    }
    const std::string& html = *rendered;
    const QString target = parser.value(out);
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves an existing report at that path unchanged.
    QSaveFile file(target);
    // A short write counts as a failure, as do a failed open and a failed commit; each reports the
    // file's error string.
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(html.data(), qint64(html.size())) != qint64(html.size()) || !file.commit()) {
        Error(QString("cannot write the report %1: %2")
                  .arg(QDir::toNativeSeparators(target), file.errorString()));
        return kExitFailure;
    }
    return 0;
}
