// The recording store at its sizes: one tick written and committed, a week
// at 1 Hz on disk, and the CSV export of that week. Run by hand, e.g.
//   build/bench/recording_bench                      (tick write)
//   build/bench/recording_bench --week /tmp/week.vkr (size and export)
#include "RecordingReader.h"
#include "RecordingWriter.h"
#include "SimUnit.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

namespace {

// The replies of a healthy line, moving as the simulated unit's do.
UnitStatus Reply(std::int64_t i) {
    SimLine l;
    l.dip = "00011000 11000001";
    l.uptime = 273600 + i;
    l.linkUptime = 5400 + i;
    l.dataRate = 5760;
    l.noiseMargin = 12.5 + double(i % 17) / 10 - 0.8;
    l.lffEnabled = 1;
    return ParseReply(BuildDiagReply(l, false));
}

constexpr std::int64_t kStart = 1'800'000'000'000;
constexpr const char* kPort = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K5XQZ-if00-port0";
constexpr const char* kAdapter = "FTDI FT232R USB UART A10K5XQZ";

// One tick as the recorder writes it: insert and commit, the once-a-second
// sync included at 1 Hz.
void BM_WriteTick(benchmark::State& state) {
    QTemporaryDir dir;
    record::Writer writer;
    QString error;
    if (!writer.Open(dir.filePath("bench.vkr"), &error)) {
        state.SkipWithError(error.toStdString().c_str());
        return;
    }
    const bool sync = state.range(0) != 0;
    std::vector<UnitStatus> replies;
    for (int i = 0; i < 64; ++i)
        replies.push_back(Reply(i));
    std::int64_t i = 0;
    for (auto _ : state) {
        const std::int64_t t = kStart + i * 1000;
        if (!writer.WriteTick(t, kPort, kAdapter, 1, &replies[std::size_t(i % 64)]) ||
            (sync && !writer.SyncIfDue(t))) {
            state.SkipWithError(writer.Error().toStdString().c_str());
            return;
        }
        ++i;
    }
}
BENCHMARK(BM_WriteTick)->Arg(0)->Arg(1)->ArgName("sync");

// A week at 1 Hz: writes it (unless the file is there), prints its size,
// then times the CSV export of all of it into /dev/null.
int Week(const QString& path) {
    constexpr std::int64_t kTicks = 7 * 24 * 3600;
    if (!QFileInfo::exists(path)) {
        record::Writer writer;
        QString error;
        if (!writer.Open(path, &error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        QElapsedTimer timer;
        timer.start();
        writer.WriteEvent(kStart, "started", "recording " + std::string(kPort));
        for (std::int64_t i = 0; i < kTicks; ++i) {
            const std::int64_t t = kStart + i * 1000;
            // A tick in 600 without a reply, as a busy line has.
            const UnitStatus reply = Reply(i);
            if (!writer.WriteTick(t, kPort, kAdapter, i % 600 == 599 ? 3 : 1,
                                  i % 600 == 599 ? nullptr : &reply)) {
                std::fprintf(stderr, "%s\n", qPrintable(writer.Error()));
                return 1;
            }
            writer.SyncIfDue(t);
        }
        writer.Close();
        std::printf("wrote %lld ticks in %.1f s (%.1f us a tick)\n", static_cast<long long>(kTicks),
                    double(timer.elapsed()) / 1000,
                    double(timer.elapsed()) * 1000 / double(kTicks));
    }
    std::printf("file: %.1f MB (%lld bytes)\n", double(QFileInfo(path).size()) / 1e6,
                static_cast<long long>(QFileInfo(path).size()));
    FILE* null = std::fopen("/dev/null", "wb");
    QElapsedTimer timer;
    timer.start();
    std::int64_t bytes = 0;
    QString error;
    const bool ok = record::ExportCsv(
        path, std::nullopt, std::nullopt,
        [&](const QByteArray& piece) {
            bytes += piece.size();
            return std::fwrite(piece.constData(), 1, std::size_t(piece.size()), null) ==
                   std::size_t(piece.size());
        },
        &error);
    std::fclose(null);
    if (!ok) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    std::printf("export --csv: %.2f s, %.1f MB of CSV\n", double(timer.elapsed()) / 1000,
                double(bytes) / 1e6);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv); // the SQL driver is a plugin
    if (argc == 3 && std::strcmp(argv[1], "--week") == 0)
        return Week(QString::fromLocal8Bit(argv[2]));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
