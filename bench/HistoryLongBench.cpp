// The History window on a long recording (weeks at 1 Hz), read a view at a
// time: open to the first complete drawing, and a wheel notch or a drag step
// to the complete drawing of the new view at every zoom from the whole file
// down to a minute (mean and worst); the peak resident memory.
// Run by hand: build/bench/history_long_bench /tmp/history-4weeks.vkr 28
// (the file is written first, outside the timing, unless it is there).
// --whole reads the file whole instead, as the window does for short ones.
// --idle MS leaves the window idle MS milliseconds after each drawing, outside
// the timing, as a person's hand does between wheel notches or drag steps
// (they come at most every 100 ms or so; 150 is fair): the window reads
// ahead of the next steps then. Without it the steps come back to back and
// the window has no idle time at all; the output says which it was.
// "answered" is the time until the gesture's handler returns: a view the
// window holds all of is drawn once, when it comes, so there it is the
// asking alone; "drawn" is until the complete drawing of the new view.
#include "HistoryChart.h"
#include "HistoryWindow.h"
#include "RecordingOnDisk.h"
#include "RecordingReader.h"
#include "SyntheticRecording.h"
#include "TimeAxis.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::int64_t kStart = 1'781'503'200'000;
constexpr int kDaySeconds = 24 * 3600;

long PeakRssKb() {
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

bool WriteDays(const QString& path, int days) {
    record::Writer w;
    QString error;
    if (!w.Open(path, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return false;
    }
    // A day at a time: the generator's ticks never all sit in memory.
    for (int d = 0; d < days; ++d) {
        const record::Recording day =
            SyntheticRecording(kStart + std::int64_t(d) * kDaySeconds * 1000, kDaySeconds);
        if (!WriteTicks(w, day, 0, day.ticks.size(), 0, day.events.size()))
            return false;
        w.SyncIfDue(std::numeric_limits<std::int64_t>::max());
    }
    w.Close();
    return true;
}

// Runs the event loop until the window drew the view it shows.
void UntilDrawn(history::HistoryWindow& window) {
    if (!window.IsLong()) {
        QApplication::processEvents();
        return;
    }
    while (window.Loading() || !window.Drawn() ||
           !(window.Drawn()->range == window.Model().Visible()))
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

double Ms(const QElapsedTimer& t) {
    return double(t.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    bool whole = false;
    int idleMs = 0;
    std::vector<const char*> args;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--whole") == 0)
            whole = true;
        else if (std::strcmp(argv[i], "--idle") == 0 && i + 1 < argc)
            idleMs = std::max(0, std::atoi(argv[++i]));
        else
            args.push_back(argv[i]);
    }
    if (args.empty()) {
        std::fprintf(stderr, "usage: history_long_bench [--whole] [--idle MS] FILE.vkr [DAYS]\n");
        return 2;
    }
    const QString path = QString::fromLocal8Bit(args[0]);
    const int days = args.size() > 1 ? std::max(1, std::atoi(args[1])) : 28;
    if (!QFileInfo::exists(path)) {
        QElapsedTimer timer;
        timer.start();
        if (!WriteDays(path, days))
            return 1;
        std::printf("wrote %d days in %.1f s\n", days, Ms(timer) / 1000);
    }
    std::printf("file %s: %.1f MB; peak RSS before opening %ld kB\n", qPrintable(path),
                double(QFileInfo(path).size()) / 1e6, PeakRssKb());

    {
        QElapsedTimer t;
        t.start();
        record::Browser file;
        QString error;
        if (!file.Open(path, &error) || !file.ReadHead(&error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        std::printf("read the head alone %.1f ms\n", Ms(t));
    }

    history::HistoryWindow window(history::DefaultHistoryDeps());
    if (whole)
        window.SetLongRecordingTicks(std::numeric_limits<std::int64_t>::max());
    window.resize(1280, 720);
    window.show();
    QApplication::processEvents();
    QElapsedTimer timer;
    timer.start();
    QString error;
    if (!window.OpenFile(path, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    const double opened = Ms(timer);
    UntilDrawn(window);
    std::printf("%s path: open %.1f ms, open to the first complete drawing %.1f ms\n",
                window.IsLong() ? "long" : "whole", opened, Ms(timer));
    // The look for the retention event runs after the first drawing: it is
    // let finish here, so that the steps below do not share the processor with it.
    while (!window.RetentionKnown())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    std::printf("the look for a retention event done %.1f ms after opening (%s)\n", Ms(timer),
                window.RetentionLine().isEmpty() ? "none" : qPrintable(window.RetentionLine()));

    if (idleMs > 0)
        std::printf("the window is left idle %d ms after each drawing, outside the timing, as "
                    "between a person's wheel notches or drag steps\n",
                    idleMs);
    else
        std::printf("steps back to back: the window is never idle between them\n");
    history::HistoryChart* chart = window.Chart();
    // Waits with the event loop running, as the window would between a
    // person's steps: without spinning, which would take a processor.
    const auto idle = [&] {
        if (idleMs <= 0)
            return;
        QEventLoop loop;
        QTimer::singleShot(idleMs, &loop, &QEventLoop::quit);
        loop.exec();
    };
    const auto step = [&](auto gesture) {
        idle();
        QElapsedTimer t;
        t.start();
        gesture();
        const double answered = Ms(t);
        UntilDrawn(window);
        return std::pair{answered, Ms(t)};
    };
    // Mean and worst of the complete drawings of one kind of step.
    struct Times {
        double sum = 0, worst = 0;
        int n = 0;
        void Add(double ms) {
            sum += ms;
            worst = std::max(worst, ms);
            ++n;
        }
        double Mean() const { return n ? sum / n : 0; }
    };
    Times allZooms, allPans;
    std::printf("%-12s %-18s %22s %22s\n", "shown", "drawn from", "wheel notch ms",
                "drag steps ms");
    std::printf("%-12s %-18s %22s %22s\n", "", "", "answered  drawn", "mean  worst (of 4)");
    // From the whole file down to a minute, a wheel notch in at every zoom
    // and, at each, drag steps of 40 pixels each way. At the whole file a
    // drag cannot move the view: nothing is drawn, nothing is counted.
    const double notch = history::WheelFactor(120);
    while (true) {
        const history::TimeRange visible = window.Model().Visible();
        const std::int64_t centre = visible.startMs + visible.Span() / 2;
        const auto level = [&] {
            return window.Drawn() && window.Drawn()->level
                       ? std::to_string(*window.Drawn()->level) + " s buckets"
                       : std::string("ticks");
        };
        const std::string shown = visible.Span() >= 120 * 60'000
                                      ? std::to_string(visible.Span() / 60'000) + " min"
                                      : std::to_string(visible.Span() / 1000) + " s";
        Times pans;
        if (!(visible == window.Model().Bounds()))
            for (const int pixels : {40, 40, -40, -40}) {
                const history::TimeRange before = window.Model().Visible();
                const auto pan = step([&] {
                    emit chart->panRequested(before.startMs,
                                             -std::llround(pixels * chart->MsPerPixel()));
                });
                if (!(window.Model().Visible() == before)) {
                    pans.Add(pan.second);
                    allPans.Add(pan.second);
                }
            }
        if (visible.Span() <= 60'000) {
            std::printf("%-12s %-18s %22s %15.1f %6.1f\n", shown.c_str(), level().c_str(), "",
                        pans.Mean(), pans.worst);
            break;
        }
        const history::TimeRange before = window.Model().Visible();
        const auto zoom = step([&] { emit chart->zoomRequested(centre, notch); });
        if (!(window.Model().Visible() == before))
            allZooms.Add(zoom.second);
        if (pans.n > 0)
            std::printf("%-12s %-18s %14.1f %7.1f %15.1f %6.1f\n", shown.c_str(), level().c_str(),
                        zoom.first, zoom.second, pans.Mean(), pans.worst);
        else
            std::printf("%-12s %-18s %14.1f %7.1f %15s %6s\n", shown.c_str(), level().c_str(),
                        zoom.first, zoom.second, "-", "-");
        if (window.Model().Visible() == before)
            break;
    }
    const auto back = step([&] { window.WholeRecording(); });
    std::printf("%-12s %-18s %14.1f %7.1f\n", "whole", "back to the whole", back.first,
                back.second);
    std::printf("%s", idleMs > 0 ? ("idle " + std::to_string(idleMs) + " ms between steps; ").c_str()
                                 : "no idle time between steps; ");
    std::printf("complete drawings: wheel notches mean %.1f ms, worst %.1f ms (%d); "
                "drag steps mean %.1f ms, worst %.1f ms (%d)\n",
                allZooms.Mean(), allZooms.worst, allZooms.n, allPans.Mean(), allPans.worst,
                allPans.n);
    std::printf("peak RSS (VmHWM) %ld kB\n", PeakRssKb());
    return 0;
}
