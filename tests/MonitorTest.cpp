// vkr-cli monitor run as an operator would: against simulated units, scraped
// over loopback, checked by promtool and by a Prometheus server.
#include "Exposition.h"
#include "SimUnit.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

#include <memory>
#include <set>

namespace {

using Labels = std::map<std::string, std::string>;
using Scrape = std::map<std::string, double>;

// How long a scrape may take to show what the units did: far past what a busy
// machine needs, so that only a fault runs it out.
constexpr int kWaitMs = 30000;

// A child process that is stopped and reaped however the test ends.
class Child {
  public:
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    // Returns at once when the process never started or has already exited; otherwise asks it to
    // stop, and only after five seconds without exit kills it, waiting again so the child is
    // reaped.
    ~Child() {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    // Public so each test starts, writes to and reads the process directly; the class only matters
    // on the way out.
    QProcess process;
};

// status stays 0 and body empty when no HTTP reply came, which the callers' comparisons then fail
// on.
struct HttpReply {
    int status = 0;
    QByteArray body;
};

// One GET over loopback, HTTP/1.0 so the server closes when it is done.
HttpReply HttpGet(quint16 port, const QByteArray& target) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    // Three seconds to connect; past that the caller sees status 0.
    if (!socket.waitForConnected(3000))
        return {};
    socket.write("GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray all;
    // Reads until the server closes or five seconds pass with no data; with HTTP/1.0 the close
    // marks the end of the reply.
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(5000))
        all += socket.readAll();
    // Picks up bytes that arrived together with the close, after the loop's last wait.
    all += socket.readAll();
    const qsizetype headerEnd = all.indexOf("\r\n\r\n");
    if (!all.startsWith("HTTP/") || headerEnd < 0)
        return {};
    // The status is the second word of the reply: "HTTP/1.0 200 OK" gives "200"; a missing word
    // gives an empty value and status 0. The body starts after the four bytes of the blank line.
    return {all.split(' ').value(1).toInt(), all.mid(headerEnd + 4)};
}

// The value of one series in a query result: [time, "value"].
QString SampleValue(const QJsonValue& series) {
    // at(1) is the value as the string Prometheus sends, so callers compare against "0" or "1",
    // not numbers.
    return series.toObject()["value"].toArray().at(1).toString();
}

quint16 FreeLoopbackPort() {
    QTcpServer probe;
    // Port 0 lets the system pick a free port; serverPort() gives 0 if listen failed, which the
    // caller asserts against.
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// vkr-cli monitor on a free loopback port.
class Monitor {
  public:
    explicit Monitor(const QStringList& args) {
        // With port 0 the monitor takes any free port and names it in its first line of output.
        child.process.start(VKR_CLI_PATH, QStringList{"monitor", "--listen", "127.0.0.1:0"} + args);
        // The first line is the address it serves on.
        (void)QTest::qWaitFor(
            [&] {
                // Short waits, so the loop also notices the process exiting, not only a line
                // arriving.
                child.process.waitForReadyRead(50);
                return child.process.canReadLine() || child.process.state() == QProcess::NotRunning;
            },
            kWaitMs);
        const QByteArray line = child.process.readLine().trimmed();
        const QUrl url(QString::fromLatin1(line));
        // port is set only when the line is a loopback URL ending in /metrics; any other first
        // line, or none, leaves it 0, which each test asserts against.
        if (url.host() == "127.0.0.1" && url.path() == "/metrics")
            port = static_cast<quint16>(url.port());
    }
    // An empty string when the scrape fails.
    std::string Text() const { return HttpGet(port, "/metrics").body.toStdString(); }
    // Maps each series text to its value, the form Find looks up.
    Scrape Read() const { return ParseExposition(Text()); }
    // Waits until a scrape satisfies `ok`; returns that scrape (or the last one).
    Scrape WaitFor(const std::function<bool(const Scrape&)>& ok) const {
        Scrape last;
        (void)QTest::qWaitFor(
            [&] {
                // Scrapes anew on each try, so ok always sees the latest values.
                last = Read();
                return ok(last);
            },
            kWaitMs);
        // Returned even after the time-out, so a failed wait is reported through the caller's own
        // checks with the values last seen.
        return last;
    }
    // What was written to standard error and not yet read; a second call returns only what came
    // after the first.
    QByteArray Errors() { return child.process.readAllStandardError(); }

    quint16 port = 0;
    Child child;
};

std::optional<double> Find(const Scrape& scrape, const std::string& name, const Labels& labels) {
    // The key must match the whole label set: a series with one label more or fewer than labels is
    // not found.
    const auto it = scrape.find(Series(name, labels));
    if (it == scrape.end())
        return std::nullopt;
    return it->second;
}

Labels UnitLabels(const CSimUnit& sim, const std::string& serial) {
    // The labels a unit has once it has named itself; every unit here is expected to report unit
    // type VKR-SIM.
    return {{"port", sim.DevicePath()}, {"serial", serial}, {"unit_type", "VKR-SIM"}};
}

// The series of a scrape that carry port="path".
Scrape OfPort(const Scrape& scrape, const std::string& path) {
    Scrape out;
    // The closing quote in the pattern keeps a port whose path merely starts with path from
    // matching.
    for (const auto& [series, value] : scrape)
        if (series.find("port=\"" + path + "\"") != std::string::npos)
            out.emplace(series, value);
    return out;
}

struct SimSetup {
    SimScenario scenario;
    std::string serial, dip;
};

// Three simulated units, one flapping, under one monitor polling every 200 ms.
class ThreeUnits : public ::testing::Test {
  protected:
    void SetUp() override {
        // One monitor polls all three units every 200 ms; each unit adds its own --port.
        QStringList args{"--interval", "200"};
        for (const SimSetup& setup : setups) {
            SimOptions options;
            options.scenario = setup.scenario;
            options.serialNumber = setup.serial;
            options.dip = setup.dip;
            sims.push_back(std::make_unique<CSimUnit>(options));
            // A unit that fails to start ends SetUp, and with it the test, before a monitor is
            // launched.
            ASSERT_TRUE(sims.back()->Start());
            args << "--port" << QString::fromStdString(sims.back()->DevicePath());
        }
        monitor = std::make_unique<Monitor>(args);
        // Port 0 means the monitor announced no address; its standard error then says why.
        ASSERT_NE(monitor->port, 0) << monitor->Errors().toStdString();
        // Waits until each unit is up under its own serial, so every test starts with all three
        // reached.
        const Scrape scrape = monitor->WaitFor([&](const Scrape& s) {
            for (std::size_t i = 0; i < sims.size(); ++i)
                if (Find(s, "vkr_up", UnitOf(i)) != 1.0)
                    return false;
            return true;
        });
        // Checked again on the returned scrape, since WaitFor returns the last scrape even on
        // time-out.
        for (std::size_t i = 0; i < sims.size(); ++i)
            ASSERT_EQ(Find(scrape, "vkr_up", UnitOf(i)), 1.0) << setups[i].serial;
    }
    // The labels of unit i: its device path, the serial it was given and VKR-SIM.
    Labels UnitOf(std::size_t i) const { return UnitLabels(*sims[i], setups[i].serial); }

    // The first and third units share DIP settings; the third flaps, so only the first two are
    // checked for steady values.
    const std::vector<SimSetup> setups{
        {SimScenario::Healthy, "A-1", "00011000 11000001"},
        {SimScenario::Healthy, "B-2", "10000000 00000001"},
        {SimScenario::Flapping, "C-3", "00011000 11000001"},
    };
    std::vector<std::unique_ptr<CSimUnit>> sims;
    std::unique_ptr<Monitor> monitor;
};

} // namespace

TEST_F(ThreeUnits, EveryMetricWithItsLabelsAndValues) {
    const Scrape scrape = monitor->Read();
    for (std::size_t i = 0; i < 2; ++i) { // the healthy two
        const SimSetup& setup = setups[i];
        SCOPED_TRACE(setup.serial);
        const auto labels = UnitOf(i);
        auto at = [&](const char* name) { return Find(scrape, name, labels); };
        // lff decides both vkr_lff_enabled and whether vkr_lff_state exists at all.
        const bool lff = DipSwitchOn(setup.dip, 4);
        EXPECT_EQ(at("vkr_up"), 1.0);
        EXPECT_EQ(at("vkr_dsl_link_up"), 1.0);
        // The factor 125 turns kbit/s into bytes per second, as 2048 kbit/s gives 256000.
        EXPECT_EQ(at("vkr_dsl_data_rate_bytes_per_second"), DipDataRate(setup.dip) * 125.0);
        ASSERT_TRUE(at("vkr_dsl_noise_margin_db"));
        EXPECT_GE(*at("vkr_dsl_noise_margin_db"), 6.0);
        EXPECT_LE(*at("vkr_dsl_noise_margin_db"), 18.0);
        EXPECT_EQ(at("vkr_dsl_negotiations"), 1.0);
        ASSERT_TRUE(at("vkr_dsl_link_uptime_seconds"));
        // Only lower bounds are checked, since the scrape may come any time after the units start
        // and an uptime read later is larger.
        EXPECT_GE(*at("vkr_dsl_link_uptime_seconds"), 5400);
        ASSERT_TRUE(at("vkr_unit_uptime_seconds"));
        EXPECT_GE(*at("vkr_unit_uptime_seconds"), 273600);
        EXPECT_EQ(at("vkr_eth_link_up"), 1.0);
        EXPECT_EQ(at("vkr_eth_speed_bytes_per_second"), 12.5e6);
        EXPECT_EQ(at("vkr_eth_full_duplex"), 1.0);
        EXPECT_EQ(at("vkr_lff_enabled"), lff ? 1.0 : 0.0);
        // With LFF off the state gauge is absent rather than 0, which is also why the series count
        // below drops from 35 to 34.
        EXPECT_EQ(at("vkr_lff_state"), lff ? std::optional(0.0) : std::nullopt);
        ASSERT_TRUE(at("vkr_polls_total"));
        EXPECT_GE(*at("vkr_polls_total"), 1);
        EXPECT_EQ(at("vkr_poll_failures_total"), 0.0);
        EXPECT_EQ(at("vkr_reconnects_total"), 0.0);
        EXPECT_EQ(at("vkr_malformed_replies_total"), 0.0);
        // Sixteen switches named S1-1 through S2-8, each expected on or off as DipSwitchOn reads
        // the unit's DIP string.
        for (int s = 0; s < 16; ++s) {
            auto withSwitch = labels;
            withSwitch["switch"] =
                "S" + std::to_string(s / 8 + 1) + "-" + std::to_string(s % 8 + 1);
            EXPECT_EQ(Find(scrape, "vkr_dip_switch", withSwitch), DipSwitchOn(setup.dip, s) ? 1 : 0)
                << withSwitch["switch"];
        }
        auto info = labels;
        info["firmware"] = "1.0.0";
        info["article"] = "0000-0001";
        // The info series carries the unit's labels plus firmware and article, with the value 1.
        EXPECT_EQ(Find(scrape, "vkr_unit_info", info), 1.0);
        EXPECT_EQ(at("vkr_dsl_drops_total"), 0.0);
        EXPECT_EQ(at("vkr_dsl_resyncs_total"), 0.0);
        // Nothing else of this port: 8 series of the port, 11 of the record, 16 switches.
        EXPECT_EQ(OfPort(scrape, sims[i]->DevicePath()).size(), lff ? 35u : 34u);
    }
}

TEST_F(ThreeUnits, TheFlappingUnitShowsWhatEachReplySays) {
    const auto labels = UnitOf(2);
    // at() looks up only the flapping unit's series in the scrape it is given.
    auto at = [&](const Scrape& s, const char* name) { return Find(s, name, labels); };

    // Each state below is waited for, since a scrape shows it only while the unit reports it.
    const Scrape dslDown =
        monitor->WaitFor([&](const Scrape& s) { return at(s, "vkr_dsl_link_up") == 0.0; });
    ASSERT_EQ(at(dslDown, "vkr_dsl_link_up"), 0.0);
    // The unit's zeros while the line is down are no measurements.
    EXPECT_FALSE(at(dslDown, "vkr_dsl_data_rate_bytes_per_second"));
    EXPECT_FALSE(at(dslDown, "vkr_dsl_noise_margin_db"));
    EXPECT_FALSE(at(dslDown, "vkr_dsl_link_uptime_seconds"));
    // Negotiations are still published while the line is down, unlike the three metrics above.
    EXPECT_TRUE(at(dslDown, "vkr_dsl_negotiations"));

    // The unit goes down three polls in eight: the monitor counts the drops
    // it sees and the negotiations that bring the line back.
    const Scrape dropped = monitor->WaitFor([&](const Scrape& s) {
        // value_or(0) lets the wait go on while a counter is not yet in the scrape.
        return at(s, "vkr_dsl_drops_total").value_or(0) >= 2 &&
               at(s, "vkr_dsl_resyncs_total").value_or(0) >= 2;
    });
    EXPECT_GE(at(dropped, "vkr_dsl_drops_total").value_or(0), 2.0);
    EXPECT_GE(at(dropped, "vkr_dsl_resyncs_total").value_or(0), 2.0);

    const Scrape ethDown =
        monitor->WaitFor([&](const Scrape& s) { return at(s, "vkr_eth_link_up") == 0.0; });
    ASSERT_EQ(at(ethDown, "vkr_eth_link_up"), 0.0);
    EXPECT_FALSE(at(ethDown, "vkr_eth_speed_bytes_per_second"));
    EXPECT_FALSE(at(ethDown, "vkr_eth_full_duplex"));
    // The unit still answers while its Ethernet link is down, so it stays up.
    EXPECT_EQ(at(ethDown, "vkr_up"), 1.0);

    // LFF states 1 and 2 are the local and remote link down codes of the record tests; each state
    // is waited for in turn, with LFF enabled throughout.
    for (double state : {1.0, 2.0, 0.0}) {
        SCOPED_TRACE(state);
        const Scrape s =
            monitor->WaitFor([&](const Scrape& s) { return at(s, "vkr_lff_state") == state; });
        EXPECT_EQ(at(s, "vkr_lff_state"), state);
        EXPECT_EQ(at(s, "vkr_lff_enabled"), 1.0);
    }
    // Negotiations grow each time the line comes back.
    const Scrape later =
        monitor->WaitFor([&](const Scrape& s) { return at(s, "vkr_dsl_negotiations") >= 3.0; });
    EXPECT_GE(at(later, "vkr_dsl_negotiations"), 3.0);
}

TEST_F(ThreeUnits, PromtoolAcceptsTheScrape) {
    // The margin series shows the scrape holds unit readings before it is handed to promtool.
    const QByteArray text = QByteArray::fromStdString(monitor->Text());
    ASSERT_TRUE(text.contains("vkr_dsl_noise_margin_db{"));
    Child promtool;
    // With no file named, promtool check metrics reads the text from standard input.
    promtool.process.start("promtool", {"check", "metrics"});
    ASSERT_TRUE(promtool.process.waitForStarted(5000)) << "promtool is missing (scripts/deps.sh)";
    promtool.process.write(text);
    // Closing its input ends the text, so promtool can finish.
    promtool.process.closeWriteChannel();
    ASSERT_TRUE(promtool.process.waitForFinished(20000));
    // Both streams together, so a remark on either one fails the check below.
    const QByteArray out =
        promtool.process.readAllStandardOutput() + promtool.process.readAllStandardError();
    // No remark at all: 3 would be lint remarks, 1 a text it cannot parse.
    EXPECT_EQ(out.trimmed(), QByteArray());
    EXPECT_EQ(promtool.process.exitCode(), 0) << out.toStdString();
}

TEST_F(ThreeUnits, PrometheusScrapesThemAndSeesAPulledCable) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A port free a moment ago, for Prometheus's own web interface and query API.
    const quint16 webPort = FreeLoopbackPort();
    ASSERT_NE(webPort, 0);
    QFile config(dir.filePath("prometheus.yml"));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    // One job scraping the monitor each second, so the unplug below shows well within the
    // 30-second waits.
    config.write(QStringLiteral("global:\n"
                                "  scrape_interval: 1s\n"
                                "  evaluation_interval: 1s\n"
                                "scrape_configs:\n"
                                "  - job_name: vkr\n"
                                "    static_configs:\n"
                                "      - targets: ['127.0.0.1:%1']\n")
                     .arg(monitor->port)
                     .toUtf8());
    config.close();

    Child prometheus;
    // Merged, so its log can be printed when the first wait fails.
    prometheus.process.setProcessChannelMode(QProcess::MergedChannels);
    prometheus.process.start("prometheus",
                             {"--config.file=" + config.fileName(),
                              "--storage.tsdb.path=" + dir.filePath("data"),
                              QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(webPort)});
    ASSERT_TRUE(prometheus.process.waitForStarted(5000))
        << "prometheus is missing (scripts/deps.sh)";

    auto query = [&](const QByteArray& promql) {
        const HttpReply reply =
            HttpGet(webPort, "/api/v1/query?query=" + QUrl::toPercentEncoding(promql));
        // A failed request gives an empty body, which parses to no document and so to an empty
        // result; the waits then just try again.
        return QJsonDocument::fromJson(reply.body)["data"]["result"].toArray();
    };
    auto serials = [](const QJsonArray& result) {
        std::set<std::string> out;
        for (const QJsonValue& series : result)
            out.insert(series["metric"]["serial"].toString().toStdString());
        return out;
    };
    const std::set<std::string> all{"A-1", "B-2", "C-3"};
    QJsonArray margins;
    (void)QTest::qWaitFor(
        [&] {
            margins = query("vkr_dsl_noise_margin_db");
            return serials(margins) == all;
        },
        30000);
    // Prometheus must hold a margin series for each of the three units; the job label it adds is
    // checked next.
    ASSERT_EQ(serials(margins), all) << prometheus.process.readAll().toStdString();
    for (const QJsonValue& series : margins)
        EXPECT_EQ(series["metric"]["job"].toString(), "vkr");

    // Pulling A-1 must show in Prometheus as vkr_up 0 for that serial, while the other units stay
    // up.
    sims[0]->Unplug();
    const QByteArray up = "vkr_up{serial=\"A-1\"}";
    QJsonArray result;
    (void)QTest::qWaitFor(
        [&] {
            result = query(up);
            // The selector names only the serial, so exactly one series must match and its value
            // be "0".
            return result.size() == 1 && SampleValue(result[0]) == "0";
        },
        30000);
    ASSERT_EQ(result.size(), 1);
    EXPECT_EQ(SampleValue(result[0]), "0");
    // The others stay up.
    EXPECT_EQ(SampleValue(query("vkr_up{serial=\"B-2\"}").at(0)), "1");
}

TEST(MonitorBadInput, TheOthersAreStillServed) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SimOptions silentOptions, garbageOptions, healthyOptions;
    silentOptions.scenario = SimScenario::Silent;
    garbageOptions.scenario = SimScenario::Garbage;
    garbageOptions.serialNumber = "G-1";
    healthyOptions.serialNumber = "H-1";
    CSimUnit silent(silentOptions), garbage(garbageOptions), healthy(healthyOptions);
    ASSERT_TRUE(silent.Start() && garbage.Start() && healthy.Start());
    // A path in the temporary directory that is never created, so opening it fails.
    const std::string missing = dir.filePath("no-such-device").toStdString();
    Monitor monitor({"--interval", "200", "--port", QString::fromStdString(missing), "--port",
                     QString::fromStdString(silent.DevicePath()), "--port",
                     QString::fromStdString(garbage.DevicePath()), "--port",
                     QString::fromStdString(healthy.DevicePath())});
    ASSERT_NE(monitor.port, 0);

    // Three ports no unit answers on: one that will not open, one silent, one sending garbage.
    const std::vector<std::string> failing{missing, silent.DevicePath(), garbage.DevicePath()};
    auto failuresOf = [](const Scrape& s, const std::string& path) {
        const Scrape mine = OfPort(SeriesNamed(s, "vkr_poll_failures_total"), path);
        // -1 when the port has not exactly one failure counter, so the wait goes on until each has
        // one.
        return mine.size() == 1 ? mine.begin()->second : -1.0;
    };
    // The healthy unit must be up in the same scrape in which every failing port has failed three
    // polls.
    const Scrape scrape = monitor.WaitFor([&](const Scrape& s) {
        for (const std::string& path : failing)
            if (failuresOf(s, path) < 3)
                return false;
        return Find(s, "vkr_up", UnitLabels(healthy, "H-1")) == 1.0;
    });
    EXPECT_EQ(Find(scrape, "vkr_up", UnitLabels(healthy, "H-1")), 1.0);
    EXPECT_TRUE(Find(scrape, "vkr_dsl_noise_margin_db", UnitLabels(healthy, "H-1")));
    EXPECT_EQ(Find(scrape, "vkr_poll_failures_total", UnitLabels(healthy, "H-1")), 0.0);
    for (const std::string& path : failing) {
        SCOPED_TRACE(path);
        const Scrape mine = OfPort(scrape, path);
        EXPECT_GE(failuresOf(scrape, path), 3);
        // No unit ever named itself there: the port label alone, and no values.
        const Labels bare{{"port", path}};
        EXPECT_EQ(Find(mine, "vkr_up", bare), 0.0);
        // Every poll of these ports failed, so the poll count equals the failure count.
        EXPECT_EQ(Find(mine, "vkr_polls_total", bare), failuresOf(scrape, path));
        // The unit sending garbage did answer its identification: no error to tell.
        EXPECT_EQ(mine.size(), path == garbage.DevicePath() ? 7u : 8u)
            << "only vkr_up, the six counters and why no unit was reached";
    }
    // The missing path's reason ends with the system's message after its own path; the silent
    // unit's is that no unit answered; the garbage port has no reason series.
    const std::pair<const std::string*, std::string> reasons[] = {
        {&missing, "the port did not open: " + missing + ": No such file or directory"},
        {&failing[1], "no VKR unit answered"},
    };
    for (const auto& [path, reason] : reasons) {
        SCOPED_TRACE(*path);
        EXPECT_EQ(Find(scrape, "vkr_port_error_info", {{"port", *path}, {"reason", reason}}), 1.0);
    }
    // Standard error names each failing port ahead of its reason.
    const QByteArray errors = monitor.Errors();
    EXPECT_TRUE(errors.contains(QByteArray::fromStdString(missing) + ": the port did not open"))
        << errors.toStdString();
    // And why, in the words the window and the other commands use.
    EXPECT_TRUE(errors.contains(QByteArray::fromStdString(missing) +
                                ": the port did not open: " + QByteArray::fromStdString(missing) +
                                ": No such file or directory\n"))
        << errors.toStdString();
    EXPECT_TRUE(
        errors.contains(QByteArray::fromStdString(silent.DevicePath()) + ": no VKR unit answered"))
        << errors.toStdString();
}

TEST(MonitorReconnect, APortThatComesBackIsCountedAndRenamed) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Nothing exists at this path yet, so the first polls fail.
    const QString link = dir.filePath("unit"); // a stable name, as a by-id link is
    Monitor monitor({"--interval", "200", "--reconnect", "--port", link});
    ASSERT_NE(monitor.port, 0);
    const Labels bare{{"port", link.toStdString()}};
    // The link below only appears once the monitor has already failed to reach the port.
    monitor.WaitFor(
        [&](const Scrape& s) { return Find(s, "vkr_poll_failures_total", bare) >= 1.0; });

    SimOptions firstOptions;
    firstOptions.serialNumber = "R-1";
    CSimUnit first(firstOptions);
    ASSERT_TRUE(first.Start());
    // The link, not the simulator's own path, stays the port label through both units.
    ASSERT_TRUE(QFile::link(QString::fromStdString(first.DevicePath()), link));
    const Labels firstUnit{
        {"port", link.toStdString()}, {"serial", "R-1"}, {"unit_type", "VKR-SIM"}};
    Scrape s =
        monitor.WaitFor([&](const Scrape& s) { return Find(s, "vkr_up", firstUnit) == 1.0; });
    EXPECT_EQ(Find(s, "vkr_up", firstUnit), 1.0);
    // The first reach after the failed polls counts as one reconnect.
    EXPECT_EQ(Find(s, "vkr_reconnects_total", firstUnit), 1.0);
    // Once a unit has named itself, the series with only the port label are dropped.
    EXPECT_FALSE(Find(s, "vkr_up", bare)) << "the unnamed series is gone";

    first.Unplug();
    s = monitor.WaitFor([&](const Scrape& s) { return Find(s, "vkr_up", firstUnit) == 0.0; });
    EXPECT_EQ(Find(s, "vkr_up", firstUnit), 0.0);
    // An unplugged unit's margin is no longer published.
    EXPECT_FALSE(Find(s, "vkr_dsl_noise_margin_db", firstUnit));

    SimOptions secondOptions;
    secondOptions.serialNumber = "R-2";
    CSimUnit second(secondOptions);
    ASSERT_TRUE(second.Start());
    // QFile::link does not replace an existing file, so the old link goes first.
    ASSERT_TRUE(QFile::remove(link));
    ASSERT_TRUE(QFile::link(QString::fromStdString(second.DevicePath()), link));
    const Labels secondUnit{
        {"port", link.toStdString()}, {"serial", "R-2"}, {"unit_type", "VKR-SIM"}};
    s = monitor.WaitFor([&](const Scrape& s) { return Find(s, "vkr_up", secondUnit) == 1.0; });
    EXPECT_EQ(Find(s, "vkr_up", secondUnit), 1.0);
    // The counter reaches 2 under R-2's labels, while R-1's series disappear.
    EXPECT_EQ(Find(s, "vkr_reconnects_total", secondUnit), 2.0);
    EXPECT_FALSE(Find(s, "vkr_up", firstUnit));
}

TEST(MonitorUsage, ErrorsExitTwo) {
    struct Row {
        const char* name;
        QStringList args;
        const char* message;
    };
    // Rows: "/dev/../dev/null" names the same device as "/dev/null", and 70000 is above the
    // highest TCP port, 65535.
    const std::vector<Row> rows{
        {"no port", {}, "monitor needs at least one --port"},
        {"bad listen", {"--port", "/dev/null", "--listen", "nowhere"}, "--listen takes ADDR:PORT"},
        {"listen port too big",
         {"--port", "/dev/null", "--listen", "127.0.0.1:70000"},
         "--listen takes ADDR:PORT"},
        {"interval 0", {"--port", "/dev/null", "--interval", "0"}, "--interval takes"},
        {"port twice",
         {"--port", "/dev/null", "--port", "/dev/../dev/null"},
         "names the same port"},
        {"port word", {"--port", "abc"}, "--port takes a port number or a device path"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QProcess process;
        process.start(VKR_CLI_PATH, QStringList{"monitor"} + row.args);
        ASSERT_TRUE(process.waitForFinished(10000));
        // Exit code 2 for each usage error, with the message on standard error and nothing on
        // standard output.
        EXPECT_EQ(process.exitCode(), 2);
        EXPECT_TRUE(process.readAllStandardError().contains(row.message));
        EXPECT_TRUE(process.readAllStandardOutput().isEmpty());
    }
}

TEST(MonitorUsage, AListenAddressInUseExitsTwo) {
    // Holding the port makes the monitor's listen fail.
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
    const QString address = QStringLiteral("127.0.0.1:%1").arg(holder.serverPort());
    QProcess process;
    process.start(VKR_CLI_PATH, {"monitor", "--port", "/dev/null", "--listen", address});
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitCode(), 2);
    // The whole of standard error must be this one line.
    EXPECT_EQ(process.readAllStandardError().trimmed(),
              "vkr-cli: cannot listen on " + address.toUtf8() +
                  ": the address is in use or not available");
}

TEST(MonitorUsage, HelpListsEveryMetric) {
    QProcess process;
    process.start(VKR_CLI_PATH, {"monitor", "--help"});
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitCode(), 0);
    const QByteArray help = process.readAllStandardOutput();
    for (const char* name :
         {"vkr_up", "vkr_dsl_link_up", "vkr_dsl_data_rate_bytes_per_second",
          "vkr_dsl_noise_margin_db", "vkr_dsl_negotiations", "vkr_dsl_link_uptime_seconds",
          "vkr_unit_uptime_seconds", "vkr_eth_link_up", "vkr_eth_speed_bytes_per_second",
          "vkr_eth_full_duplex", "vkr_lff_enabled", "vkr_lff_state", "vkr_dip_switch",
          "vkr_polls_total", "vkr_poll_failures_total", "vkr_reconnects_total",
          "vkr_dsl_drops_total", "vkr_dsl_resyncs_total", "vkr_unit_info"}) {
        // Each name must begin a line indented by two spaces, so a mention inside another line's
        // text does not count.
        EXPECT_TRUE(help.contains(QByteArray("\n  ") + name)) << name;
    }
    EXPECT_TRUE(help.contains("--reconnect"));
}
