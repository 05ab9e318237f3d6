// vkr-sim: a simulated VKR unit on a pseudo-terminal, for people and scripts
// without hardware.
#include "BuildConfig.h"
#include "SimUnit.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>

namespace fs = std::filesystem;

namespace {

// Points `path` at the device. A link left by a unit that was killed is
// replaced; any other file at `path` is not touched.
bool MakeLink(const std::string& path, const std::string& device, std::string& error) {
    // symlink_status does not follow the link, so a dangling link left by a killed unit is still
    // seen as a link; a missing path is not seen to exist and is created.
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    if (fs::exists(status) && !fs::is_symlink(status)) {
        error = "exists and is not a symbolic link";
        return false;
    }
    // Made beside the name and renamed over it, so the name never dangles.
    const std::string fresh = path + ".new";
    // Clears a ".new" name left by an earlier run; errors are ignored because ec is reset by
    // create_symlink.
    fs::remove(fresh, ec);
    fs::create_symlink(device, fresh, ec);
    if (!ec)
        fs::rename(fresh, path, ec);
    if (ec) {
        error = ec.message();
        // The message is taken before this cleanup call overwrites ec.
        fs::remove(fresh, ec);
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char* argv[]) {
    // Block the stop signals before any thread starts, then wait for them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // The mask is set before any thread starts, so every thread inherits it; SIGINT and SIGTERM
    // then stay pending for sigtimedwait instead of ending the process.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("vkr-sim");
    QCoreApplication::setApplicationVersion(buildconfig::kVersion);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Simulated VKR unit. Opens a pseudo-terminal, prints the device path to open as the "
        "first line on standard output, and answers \"ID\\r\" and \"DIAG\\r\" like a unit "
        "until SIGINT or SIGTERM.");
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption scenario(
        "scenario",
        "Behaviour: healthy (default), flapping (DSL and Ethernet go down and up, LFF reports "
        "0, 1 and 2), silent (never answers), noprompt (DIAG replies lack the prompt), "
        "garbage (DIAG is answered with random bytes), garbled (a noisy line: noise around "
        "replies, very long values, numbers out of range, fragments with other serial numbers, "
        "prompts inside values).",
        "name", "healthy");
    const QCommandLineOption chunk("chunk", "Send replies in pieces of N bytes.", "N", "0");
    const QCommandLineOption gap("gap", "Pause MS milliseconds between pieces.", "MS", "20");
    const QCommandLineOption chunked("chunked", "Shorthand for --chunk 7 --gap 20.");
    const QCommandLineOption unplug(
        "unplug-after", "Close the device after N DIAG replies, as a pulled cable.", "N", "0");
    const QCommandLineOption dip("dip",
                                 "DIP switch text, S1-1 first (default \"00011000 11000001\").",
                                 "bits", "00011000 11000001");
    const QCommandLineOption echo("echo", "Echo each command before its answer.");
    const QCommandLineOption seed("seed", "Seed of the noise-margin drift.", "N", "1");
    const QCommandLineOption serial("serial", "Serial number the unit reports.", "text",
                                    "SIM-000001");
    const QCommandLineOption slowId(
        "slow-id",
        "Send the answer to \"ID\\r\" one byte every MS milliseconds, as a slow adapter.", "MS",
        "0");
    const QCommandLineOption link(
        "link",
        "Also make PATH a symbolic link to the device, removed on exit, so that a program "
        "can keep one name across restarts of the simulated unit.",
        "PATH");
    parser.addOptions(
        {scenario, chunk, gap, chunked, unplug, dip, echo, seed, slowId, serial, link});
    // Exits here for --help, --version or an unknown option.
    parser.process(app);

    SimOptions options;
    if (!ParseScenario(parser.value(scenario).toStdString(), options.scenario)) {
        std::cerr << "vkr-sim: unknown scenario '" << parser.value(scenario).toStdString() << "'\n";
        return 2;
    }
    bool ok = true;
    // A value that is not a number, or is negative, clears ok for good, so one bad option fails
    // the whole check below.
    auto number = [&](const QCommandLineOption& o) {
        bool good = false;
        const int v = parser.value(o).toInt(&good);
        ok = ok && good && v >= 0;
        return v;
    };
    options.chunk = static_cast<std::size_t>(number(chunk));
    options.gapMs = number(gap);
    options.unplugAfter = number(unplug);
    options.seed = static_cast<std::uint32_t>(number(seed));
    options.idByteMs = number(slowId);
    if (!ok) {
        std::cerr << "vkr-sim: --chunk, --gap, --unplug-after, --seed and --slow-id take whole "
                     "numbers\n";
        return 2;
    }
    // --chunked fills in only values not given on their own: "--chunked --chunk 3" sends 3-byte
    // pieces with the 20 ms gap.
    if (parser.isSet(chunked) && !parser.isSet(chunk))
        options.chunk = 7;
    if (parser.isSet(chunked) && !parser.isSet(gap))
        options.gapMs = 20;
    options.dip = parser.value(dip).toStdString();
    options.echo = parser.isSet(echo);
    options.serialNumber = parser.value(serial).toStdString();

    CSimUnit unit(options);
    std::string error;
    if (!unit.Start(&error)) {
        std::cerr << "vkr-sim: " << error << '\n';
        return 1;
    }
    const std::string linkPath = parser.value(link).toStdString();
    if (!linkPath.empty() && !MakeLink(linkPath, unit.DevicePath(), error)) {
        std::cerr << "vkr-sim: --link " << linkPath << ": " << error << '\n';
        // The unit is stopped before the early return.
        unit.Stop();
        return 1;
    }
    // Printed only after the link is made, and std::endl flushes, so a script reading the first
    // line can open either name at once.
    std::cout << unit.DevicePath() << std::endl;

    // Wake up now and then to notice an unplug.
    timespec tick{0, 200 * 1000 * 1000};
    for (;;) {
        const int sig = sigtimedwait(&stopSignals, nullptr, &tick);
        if (sig == SIGINT || sig == SIGTERM)
            break;
        if (unit.Unplugged()) {
            std::cerr << "vkr-sim: unplugged after " << unit.DiagCount() << " polls\n";
            break;
        }
    }
    // Only our own link: another unit may have taken the name meanwhile.
    std::error_code ec;
    // On error read_symlink gives an empty path, which never equals the device path, so nothing is
    // removed.
    if (!linkPath.empty() && fs::read_symlink(linkPath, ec) == unit.DevicePath())
        fs::remove(linkPath, ec);
    unit.Stop();
    return 0;
}
