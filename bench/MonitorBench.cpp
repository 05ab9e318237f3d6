// One vkr-cli monitor watching 64 simulated units at 1 Hz: the monitor's CPU
// share of one core per unit, its peak resident memory and the time to serve
// one scrape. The simulated units run in this process, so only the monitor's
// own work is counted.
//   build/bench/monitor_bench [UNITS] [SECONDS]
#include "SimUnit.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QTcpSocket>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

QByteArray Get(quint16 port) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(3000))
        return {};
    socket.write("GET /metrics HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray all;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(5000))
        all += socket.readAll();
    return all + socket.readAll();
}

// utime + stime of a process, in seconds.
double CpuSeconds(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // Fields after the command name, which is in parentheses.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    const double ticks = fields.value(11).toDouble() + fields.value(12).toDouble();
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long PeakRssKb(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int units = argc > 1 ? std::max(1, std::atoi(argv[1])) : 64;
    const int seconds = argc > 2 ? std::max(5, std::atoi(argv[2])) : 30;

    std::vector<std::unique_ptr<CSimUnit>> sims;
    QStringList args{"monitor", "--listen", "127.0.0.1:0", "--interval", "1000"};
    for (int i = 0; i < units; ++i) {
        SimOptions options;
        options.serialNumber = "BENCH-" + std::to_string(i + 1);
        options.seed = static_cast<std::uint32_t>(i + 1);
        sims.push_back(std::make_unique<CSimUnit>(options));
        if (!sims.back()->Start()) {
            std::fprintf(stderr, "cannot start simulated unit %d\n", i + 1);
            return 1;
        }
        args << "--port" << QString::fromStdString(sims.back()->DevicePath());
    }

    QProcess monitor;
    monitor.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    monitor.start(VKR_CLI_PATH, args);
    if (!monitor.waitForReadyRead(10000)) {
        std::fprintf(stderr, "the monitor did not start\n");
        return 1;
    }
    const quint16 port = static_cast<quint16>(QUrl(monitor.readLine().trimmed()).port());
    const qint64 pid = monitor.processId();

    // Wait until every unit is up (identification runs one port after the other).
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        int up = 0;
        for (const QByteArray& line : Get(port).split('\n'))
            if (line.startsWith("vkr_up{") && line.endsWith("} 1"))
                ++up;
        if (up == units)
            break;
        if (waited.elapsed() > 60000) {
            std::fprintf(stderr, "not all units came up\n");
            return 1;
        }
        QThread::msleep(200);
    }
    std::printf("all %d units up after %.1f s\n", units, waited.elapsed() / 1000.0);

    // CPU over a steady stretch, while nothing scrapes.
    const double cpuBefore = CpuSeconds(pid);
    QElapsedTimer wall;
    wall.start();
    QThread::sleep(static_cast<unsigned long>(seconds));
    const double cpu = CpuSeconds(pid) - cpuBefore;
    const double elapsed = wall.elapsed() / 1000.0;
    const double share = cpu / elapsed;
    std::printf("CPU: %.3f s in %.1f s = %.3f %% of a core, %.4f %% per unit (target <= 0.05 %%)\n",
                cpu, elapsed, share * 100, share * 100 / units);

    // Scrapes one after the other, each timed from connect to the last byte.
    std::vector<double> ms;
    qsizetype bytes = 0;
    const double cpuBeforeScrapes = CpuSeconds(pid);
    QElapsedTimer scraping;
    scraping.start();
    for (int i = 0; i < 200; ++i) {
        QElapsedTimer t;
        t.start();
        bytes = Get(port).size();
        ms.push_back(t.nsecsElapsed() / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    std::printf("scrape: %lld bytes; median %.2f ms, 95th %.2f ms, max %.2f ms (target <= 5 ms)\n",
                static_cast<long long>(bytes), ms[ms.size() / 2], ms[ms.size() * 95 / 100],
                ms.back());
    // The monitor's CPU time per scrape, less what its polls took meanwhile:
    // a figure that does not depend on how busy the machine is.
    const double scrapeCpu =
        CpuSeconds(pid) - cpuBeforeScrapes - share * scraping.elapsed() / 1000.0;
    std::printf("scrape CPU in the monitor: %.2f ms each\n", scrapeCpu * 1000 / ms.size());
    std::printf("peak RSS: %.1f MB (target <= 60 MB for 64 units)\n", PeakRssKb(pid) / 1024.0);

    monitor.terminate();
    monitor.waitForFinished(5000);
    return 0;
}
