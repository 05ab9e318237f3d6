// The History window on a week at 1 Hz: how long opening the recording takes
// and how long one redraw after a wheel notch or a drag step takes. Run by
// hand: build/bench/history_bench /tmp/history-week.vkr (the file is written
// first, with drops and gaps, unless it is there).
#include "HistoryChart.h"
#include "HistoryWindow.h"
#include "RecordingOnDisk.h"
#include "RecordingReader.h"
#include "SyntheticRecording.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr std::int64_t kStart = 1'781'503'200'000;
constexpr int kWeekSeconds = 7 * 24 * 3600;

struct Stats {
    double mean = 0, median = 0, worst = 0;
};

Stats Summarise(std::vector<double> ms) {
    Stats s;
    if (ms.empty())
        return s;
    std::sort(ms.begin(), ms.end());
    for (double v : ms)
        s.mean += v;
    s.mean /= double(ms.size());
    s.median = ms[ms.size() / 2];
    s.worst = ms.back();
    return s;
}

void Print(const char* what, const Stats& s) {
    std::printf("%-34s mean %6.2f ms  median %6.2f ms  worst %6.2f ms\n", what, s.mean, s.median,
                s.worst);
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: history_bench WEEK.vkr\n");
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    if (!QFileInfo::exists(path)) {
        QElapsedTimer timer;
        timer.start();
        if (!WriteRecordingFile(path, SyntheticRecording(kStart, kWeekSeconds))) {
            std::fprintf(stderr, "cannot write %s\n", argv[1]);
            return 1;
        }
        std::printf("wrote a week in %.1f s\n", double(timer.elapsed()) / 1000);
    }

    QElapsedTimer timer;
    timer.start();
    QString error;
    const std::optional<record::Recording> loaded = record::LoadRecording(path, &error);
    const double loadMs = double(timer.nsecsElapsed()) / 1e6;
    if (!loaded) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    std::printf("%zu ticks, %zu events\n", loaded->ticks.size(), loaded->events.size());
    std::printf("%-34s %8.1f ms\n", "load the file", loadMs);

    history::HistoryWindow window(history::DefaultHistoryDeps());
    window.resize(1280, 720);
    timer.restart();
    if (!window.OpenFile(path, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    window.show();
    QApplication::processEvents();
    std::printf("%-34s %8.1f ms\n", "open (load, window, first draw)",
                double(timer.nsecsElapsed()) / 1e6);

    history::HistoryChart* chart = window.Chart();
    const double x = chart->width() * 0.4;
    // Each measured step is what a wheel notch or a drag step does: the model
    // moves, the visible points are decimated afresh and the chart replots.
    const auto measure = [&](auto step, int count) {
        std::vector<double> ms;
        for (int i = 0; i < count; ++i) {
            QElapsedTimer t;
            t.start();
            step(i);
            ms.push_back(double(t.nsecsElapsed()) / 1e6);
        }
        return Summarise(ms);
    };
    const auto zoomIn = [&](int) { emit chart->zoomRequested(chart->TimeAt(x), 0.8); };
    const auto zoomOut = [&](int) { emit chart->zoomRequested(chart->TimeAt(x), 1.25); };
    const auto pan = [&](int i) {
        const std::int64_t start = window.Model().Visible().startMs;
        emit chart->panRequested(start, (i % 2 ? 1 : -1) * std::llround(40 * chart->MsPerPixel()));
    };

    window.WholeRecording();
    const history::HistoryModel& model = window.Model();
    Print("decimate the five lines, week",
          measure(
              [&](int) {
                  for (int c = 0; c < 5; ++c)
                      history::Decimate(model.Columns(), history::Channel(c), model.Visible(),
                                        chart->width(), model.GapMs());
              },
              20));
    Print("replot alone, week",
          measure([&](int) { chart->replot(QCustomPlot::rpImmediateRefresh); }, 20));
    // Six days of the seven: the widest view a drag still moves.
    emit chart->zoomRequested(chart->TimeAt(x), 6.0 / 7);
    Print("pan, six days shown", measure(pan, 40));
    window.WholeRecording();
    Print("zoom in, week to ~minutes", measure(zoomIn, 40));
    Print("pan, minutes shown", measure(pan, 40));
    Print("zoom out, back to the week", measure(zoomOut, 40));
    window.WholeRecording();
    emit chart->zoomRequested(chart->TimeAt(x), 1.0 / 7);
    Print("pan, one day shown", measure(pan, 40));
    return 0;
}
