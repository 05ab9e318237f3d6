/*
 * Implements the reach command. It validates the cable and environment choices and requires
 * exactly one of --length and --rate. A zcable model then gives the data rate for a length or the
 * reach for a rate, printed as a whole number.
 */
#include "Commands.h"

#include "zcable.h"

#include <cmath>
#include <cstdio>

using namespace cli;

int ReachCommand(const QStringList& args, Context&) {
    QCommandLineParser parser;
    const QCommandLineOption cable("cable", "Cable 0 to 5 (0.35 mm to 1.40 mm).", "I");
    const QCommandLineOption env("env", "Environment 0 No noise, 1 Light noise, 2 Medium noise.",
                                 "E");
    const QCommandLineOption length("length", "Cable length in metres: prints the rate.", "METRES");
    const QCommandLineOption rate("rate", "Data rate in kbit/s: prints the reach.", "KBITS");
    int exitCode = 0;
    if (!ParseOptions(parser, "reach", args,
                      "The reach calculator: the data rate in kbit/s for a cable length, or the "
                      "reach in metres for a data rate.",
                      {cable, env, length, rate}, exitCode))
        return exitCode;
    const std::optional<int> cableIndex = CableChoice(parser, cable, "reach");
    if (!cableIndex)
        return kExitUsage;
    const std::optional<int> envIndex = EnvironmentChoice(parser, env, "reach");
    if (!envIndex)
        return kExitUsage;
    // Equal isSet results mean both options or neither were given; the message is chosen by
    // whether --length is set.
    if (parser.isSet(length) == parser.isSet(rate))
        return UsageError(parser.isSet(length) ? "give either --length or --rate, not both"
                                               : "reach needs --length or --rate: give either");
    const QString text = parser.value(parser.isSet(length) ? length : rate);
    bool ok = false;
    const double value = text.toDouble(&ok);
    // Only finite numbers from 0 to 1e9 pass, before the value is narrowed to float for the model.
    if (!ok || !std::isfinite(value) || value < 0 || value > 1e9)
        return UsageError(QString("--%1 takes a number of 0 or more: '%2' is not one")
                              .arg(parser.isSet(length) ? "length" : "rate", text));

    zcable model;
    model.SetCable(*cableIndex);
    model.SetEnvironment(*envIndex);
    const float result = parser.isSet(length) ? model.GetDataRate(static_cast<float>(value))
                                              : model.GetReach(static_cast<float>(value));
    // %.0f rounds to the nearest whole number, e.g. 1234.6 prints 1235.
    std::printf("%.0f\n", static_cast<double>(result));
    return 0;
}
