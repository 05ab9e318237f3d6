// vkr-cli summary and report on long recordings: the wall time and the peak
// resident memory (the child's maximum RSS, as VmHWM) of each, on a week and
// four weeks at 1 Hz and on a file of a million events. The files are
// written first, outside the timed part, and kept for the next run, e.g.
//   build/bench/summary_report_bench /tmp/vkr-bench
#include "RecordingWriter.h"
#include "SimUnit.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr std::int64_t kStart = 1'800'000'000'000;
constexpr const char* kPort = "/dev/ttyUSB0";

UnitStatus Reply(std::int64_t i, bool dslUp, int negotiations) {
    SimLine l;
    l.dip = "00011000 11000001";
    l.uptime = 273600 + i;
    l.dslUp = dslUp;
    l.dataRate = dslUp ? 5696 + 8 * int(i % 9) : 0;
    l.noiseMargin = dslUp ? 12.5 + double(i % 17) / 10 - 0.8 : 0.0;
    l.negotiations = negotiations;
    return ParseReply(BuildDiagReply(l, false));
}

// `days` at 1 Hz: a tick in 600 without a reply, DSL down for a minute
// every six hours.
bool WriteTicks(const QString& path, int days) {
    record::Writer writer;
    QString error;
    if (!writer.Open(path, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return false;
    }
    writer.WriteEvent(kStart, "started", "recording");
    const std::int64_t ticks = std::int64_t(days) * 86400;
    int negotiations = 1;
    bool up = true;
    for (std::int64_t i = 0; i < ticks; ++i) {
        const std::int64_t t = kStart + i * 1000;
        const bool nowUp = i % 21600 >= 60;
        if (nowUp != up) {
            writer.WriteEvent(t, nowUp ? "dsl_up" : "dsl_down", "");
            negotiations += nowUp;
            up = nowUp;
        }
        const UnitStatus reply = Reply(i, up, negotiations);
        if (!writer.WriteTick(t, kPort, "", i % 600 == 599 ? 3 : 1,
                              i % 600 == 599 ? nullptr : &reply)) {
            std::fprintf(stderr, "%s\n", qPrintable(writer.Error()));
            return false;
        }
        writer.SyncIfDue(t);
    }
    writer.Close();
    return true;
}

// A million events: the cable pulled and back every 20 s, a tick a minute.
bool WriteEvents(const QString& path) {
    record::Writer writer;
    QString error;
    if (!writer.Open(path, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return false;
    }
    writer.WriteEvent(kStart, "started", "recording");
    std::int64_t t = kStart;
    for (int i = 0; i < 500'000; ++i) {
        writer.WriteEvent(t, "connected", "");
        if (i % 3 == 0) {
            const UnitStatus reply = Reply(i, true, 1);
            writer.WriteTick(t + 1000, kPort, "", 1, &reply);
        }
        if (!writer.WriteEvent(t + 10'000, "dropped", "the device was removed")) {
            std::fprintf(stderr, "%s\n", qPrintable(writer.Error()));
            return false;
        }
        t += 20'000;
        writer.SyncIfDue(t);
    }
    writer.Close();
    return true;
}

// Runs `args`, output to /dev/null; prints its wall time and peak RSS.
bool Run(const std::string& label, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    QElapsedTimer timer;
    timer.start();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        std::fprintf(stderr, "cannot start %s\n", argv[0]);
        return false;
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    std::printf("%-34s %7.2f s  %7.1f MB peak RSS  exit %d\n", label.c_str(),
                double(timer.nsecsElapsed()) / 1e9, double(usage.ru_maxrss) / 1024,
                WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    std::fflush(stdout);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

int main(int argc, char** argv) {
    const QString dir =
        argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::tempPath() + "/vkr-bench";
    QDir().mkpath(dir);
    struct File {
        const char* name;
        int days; // 0: the million events
    } files[] = {{"week.vkr", 7}, {"four-weeks.vkr", 28}, {"million-events.vkr", 0}};
    bool ok = true;
    for (const File& f : files) {
        const QString path = dir + "/" + f.name;
        if (!QFileInfo::exists(path)) {
            QElapsedTimer timer;
            timer.start();
            if (!(f.days ? WriteTicks(path, f.days) : WriteEvents(path)))
                return 1;
            std::printf("wrote %s in %.0f s, %.1f MB\n", f.name, double(timer.elapsed()) / 1000,
                        double(QFileInfo(path).size()) / 1e6);
        }
        const std::string file = path.toStdString();
        ok &=
            Run(std::string("summary --json ") + f.name, {VKR_CLI_PATH, "summary", "--json", file});
        ok &= Run(std::string("report ") + f.name,
                  {VKR_CLI_PATH, "report", file, "-o", (dir + "/report.html").toStdString()});
    }
    return ok ? 0 : 1;
}
