// vkr-cli record with alerts, against simulated units on pseudo-terminals:
// the --on-alert command gets each alert in its environment, a hanging one
// is killed without holding up the ticks, a missing one is said once; and
// bad limits are refused at the start.
#include "AlertCommand.h"
#include "CliRun.h"
#include "EventLoop.h"
#include "RecordingReader.h"
#include "SimBehindLink.h"
#include "SimUnit.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

namespace {

// A script at `path` with `body` after its #! line, executable.
void WriteScript(const QString& path, const QByteArray& body) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\n" + body);
    f.close();
    f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
}

void WriteFile(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The VKR_ variables of each run of the command, as the script wrote them:
// NAME=value lines, a run ending in "---".
std::vector<std::map<QString, QString>> Runs(const QByteArray& text) {
    std::vector<std::map<QString, QString>> runs(1);
    for (const QByteArray& line : text.split('\n')) {
        if (line == "---") {
            runs.emplace_back();
            continue;
        }
        const qsizetype eq = line.indexOf('=');
        if (eq > 0)
            runs.back()[QString::fromUtf8(line.left(eq))] = QString::fromUtf8(line.mid(eq + 1));
    }
    runs.pop_back();
    return runs;
}

std::vector<record::Event> EventsOf(const QString& file, const char* kind) {
    std::vector<record::Event> found;
    const auto r = record::LoadRecording(file, nullptr);
    if (r)
        for (const record::Event& e : r->events)
            if (e.kind == kind)
                found.push_back(e);
    return found;
}

// Reads what a running process says, until `done` holds or it ended.
bool Await(QProcess& p, QByteArray& out, QByteArray& err, const std::function<bool()>& done) {
    return WaitFor([&] {
               out += p.readAllStandardOutput();
               err += p.readAllStandardError();
               return done() || p.state() == QProcess::NotRunning;
           }) &&
           done();
}

void Stop(QProcess& p, QByteArray& out, QByteArray& err) {
    p.terminate();
    EXPECT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
    out += p.readAllStandardOutput();
    err += p.readAllStandardError();
}

} // namespace

// The pulled cable fires "unreachable" after the 2 s the default settings
// file sets, the replug resolves it; the command runs for
// both with the documented variables, and what it prints comes out on
// standard error, not among the events on standard output.
TEST(AlertCommand, APulledCableFiresAndTheReplugResolves) {
    QTemporaryDir dir;
    const std::string link = dir.filePath("unit").toStdString();
    const QString file = dir.filePath("rec.vkr");
    const QString envFile = dir.filePath("env.txt");
    WriteScript(dir.filePath("alert.sh"), "{ env | grep '^VKR_' | sort; echo ---; } >> \"$1\"\n"
                                          "echo \"told: $VKR_ALERT $VKR_ALERT_STATE\"\n");
    // The default settings file, found through XDG_CONFIG_HOME.
    WriteFile(dir.filePath("config/Zelmoran/vkr-alerts.conf"), "[alerts]\nunreachable-after=2\n");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", dir.filePath("config"));

    auto first = PlugBehind(link, "SN-ALERT", 4);
    const qint64 startedMs = QDateTime::currentMSecsSinceEpoch();
    QProcess record;
    record.setProcessEnvironment(env);
    record.start(VKR_CLI_PATH,
                 {"record", "--port", QString::fromStdString(link), "--out", file, "--interval",
                  "100", "--on-alert", dir.filePath("alert.sh"), envFile, "--", "--reconnect"});
    QByteArray out, err;
    ASSERT_TRUE(Await(record, out, err, [&] { return Runs(ReadAll(envFile)).size() >= 1; }))
        << out.toStdString() << err.toStdString();
    // Unplugged, and seen unreachable for 2 s: back again.
    auto second = PlugBehind(link, "SN-ALERT");
    ASSERT_TRUE(Await(record, out, err, [&] { return Runs(ReadAll(envFile)).size() >= 2; }))
        << out.toStdString() << err.toStdString();
    ASSERT_TRUE(Await(record, out, err, [&] { return err.contains("told: unreachable resolved"); }))
        << err.toStdString();
    Stop(record, out, err);
    const qint64 stoppedMs = QDateTime::currentMSecsSinceEpoch();

    const auto runs = Runs(ReadAll(envFile));
    ASSERT_EQ(runs.size(), 2u) << ReadAll(envFile).toStdString();
    const char* states[] = {"firing", "resolved"};
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(states[i]);
        const auto& run = runs[i];
        EXPECT_EQ(run.at("VKR_ALERT"), "unreachable");
        EXPECT_EQ(run.at("VKR_ALERT_STATE"), states[i]);
        EXPECT_EQ(run.at("VKR_PORT"), QFileInfo(QString::fromStdString(link)).absoluteFilePath());
        EXPECT_EQ(run.at("VKR_SERIAL"), "SN-ALERT");
        EXPECT_EQ(run.at("VKR_THRESHOLD"), "2");
        bool ok = false;
        EXPECT_GE(run.at("VKR_VALUE").toDouble(&ok), 2.0);
        EXPECT_TRUE(ok) << run.at("VKR_VALUE").toStdString();
        const QDateTime time = QDateTime::fromString(run.at("VKR_TIME"), Qt::ISODateWithMs);
        EXPECT_TRUE(run.at("VKR_TIME").endsWith('Z')) << run.at("VKR_TIME").toStdString();
        EXPECT_GE(time.toMSecsSinceEpoch(), startedMs);
        EXPECT_LE(time.toMSecsSinceEpoch(), stoppedMs);
        EXPECT_FALSE(run.at("VKR_DETAILS").isEmpty());
    }
    EXPECT_TRUE(runs[0].at("VKR_DETAILS").startsWith("no complete reply"));
    EXPECT_TRUE(runs[1].at("VKR_DETAILS").startsWith("the unit answered again"));

    // Recorded as events between the drop and after the reconnect.
    const auto r = record::LoadRecording(file, nullptr);
    ASSERT_TRUE(r);
    std::vector<std::string> kinds;
    for (const record::Event& e : r->events)
        kinds.push_back(e.kind);
    const auto at = [&](const char* kind) {
        return std::find(kinds.begin(), kinds.end(), kind) - kinds.begin();
    };
    EXPECT_LT(at("dropped"), at("alert_firing")) << testing::PrintToString(kinds);
    EXPECT_LT(at("alert_firing"), at("reconnected")) << testing::PrintToString(kinds);
    EXPECT_LT(at("reconnected"), at("alert_resolved")) << testing::PrintToString(kinds);
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "alert_firing"), 1);
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "alert_resolved"), 1);
    EXPECT_TRUE(out.contains(" alert_firing unreachable: ")) << out.toStdString();
    EXPECT_FALSE(out.contains("told:")) << out.toStdString();
    EXPECT_TRUE(err.contains("told: unreachable firing")) << err.toStdString();
}

// A command that hangs is killed at its time-out, said once as an event and
// a line; the ticks meanwhile keep their one-second pace.
TEST(AlertCommand, AHangingCommandIsKilledAtItsTimeOutWhileTicksGoOn) {
    QTemporaryDir dir;
    const QString file = dir.filePath("rec.vkr");
    const QString pidFile = dir.filePath("pid");
    WriteScript(dir.filePath("hang.sh"), "echo $$ > \"$1\"\nexec sleep 600\n");
    // A margin always low, from the settings file named, and at once, by the
    // option that wins over the file's ten minutes: fires on the first reply.
    WriteFile(dir.filePath("alerts.ini"), "[alerts]\nmargin-below=30\nmargin-for=600\n");
    auto unit = StartSim("SN-HANG");
    QProcess record;
    record.start(VKR_CLI_PATH,
                 {"record", "--port", QString::fromStdString(unit->DevicePath()), "--out", file,
                  "--alert-settings", dir.filePath("alerts.ini"), "--margin-for", "0",
                  "--on-alert-timeout", "5", "--on-alert", dir.filePath("hang.sh"), pidFile});
    QByteArray out, err;
    ASSERT_TRUE(Await(record, out, err,
                      [&] {
                          return err.contains("killed after") &&
                                 !EventsOf(file, "alert_command_failed").empty();
                      }))
        << out.toStdString() << err.toStdString();
    const pid_t pid = ReadAll(pidFile).trimmed().toInt();
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(WaitFor([&] { return ::kill(pid, 0) != 0; })) << "the command still runs";
    // Two more ticks after the kill, then stop.
    const auto killed = EventsOf(file, "alert_command_failed");
    ASSERT_TRUE(Await(record, out, err, [&] {
        const auto r = record::LoadRecording(file, nullptr);
        return r && !r->ticks.empty() && r->ticks.back().timeMs >= killed[0].timeMs + 2000;
    }));
    Stop(record, out, err);

    EXPECT_EQ(err.count("killed after 5 s"), 1) << err.toStdString();
    EXPECT_EQ(EventsOf(file, "alert_command_failed").size(), 1u);
    EXPECT_NE(killed[0].details.find("hang.sh"), std::string::npos) << killed[0].details;
    const auto r = record::LoadRecording(file, nullptr);
    ASSERT_TRUE(r);
    const auto fired = EventsOf(file, "alert_firing");
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0].details.rfind("noise_margin_low: ", 0), 0u) << fired[0].details;
    // The command hung from the alert to its kill, 5 s: the ticks went on
    // each second (a loop that waited on it would show a gap of 5 s).
    std::int64_t widest = 0;
    int during = 0;
    for (std::size_t i = 1; i < r->ticks.size(); ++i) {
        const std::int64_t t = r->ticks[i].timeMs;
        if (t < fired[0].timeMs || r->ticks[i - 1].timeMs > killed[0].timeMs)
            continue;
        widest = std::max(widest, t - r->ticks[i - 1].timeMs);
        ++during;
    }
    EXPECT_LT(widest, 2500);
    EXPECT_GE(during, 4);
}

// A command that does not exist: one event and one line on standard error,
// and the recording goes on.
TEST(AlertCommand, AMissingCommandGivesOneEventAndOneLine) {
    QTemporaryDir dir;
    const QString file = dir.filePath("rec.vkr");
    const QString missing = dir.filePath("no-such-alert-command");
    auto unit = StartSim("SN-MISSING");
    QProcess record;
    record.start(VKR_CLI_PATH,
                 {"record", "--port", QString::fromStdString(unit->DevicePath()), "--out", file,
                  "--margin-below", "30", "--margin-for", "0", "--on-alert", missing, "--firing"});
    QByteArray out, err;
    ASSERT_TRUE(Await(record, out, err,
                      [&] {
                          return err.contains("did not start") &&
                                 !EventsOf(file, "alert_command_failed").empty();
                      }))
        << out.toStdString() << err.toStdString();
    // Three ticks more: nothing said again.
    const auto failed = EventsOf(file, "alert_command_failed");
    ASSERT_TRUE(Await(record, out, err, [&] {
        const auto r = record::LoadRecording(file, nullptr);
        return r && !r->ticks.empty() && r->ticks.back().timeMs >= failed[0].timeMs + 3000;
    }));
    Stop(record, out, err);
    const QList<QByteArray> lines = err.split('\n');
    EXPECT_EQ(
        std::count_if(lines.begin(), lines.end(),
                      [](const QByteArray& l) { return l.contains("no-such-alert-command"); }),
        1)
        << err.toStdString();
    EXPECT_EQ(EventsOf(file, "alert_command_failed").size(), 1u);
    EXPECT_EQ(EventsOf(file, "alert_firing").size(), 1u);
}

// The README's examples, run as written but for the port, the file and a
// margin limit that fires at once: a mail through a `sendmail` of the
// test's own, a POST to a webhook of the test's own through the real curl.
TEST(AlertCommand, TheReadmeExamplesWork) {
    QString readme = QString::fromUtf8(ReadAll(VKR_README));
    ASSERT_FALSE(readme.isEmpty());
    // An indented block holding `needle`, as one shell command line.
    const auto example = [&](const QString& needle) {
        const qsizetype at = readme.indexOf(needle);
        const QString opening = "\n\n    ";
        const qsizetype start = readme.lastIndexOf(opening + "vkr-cli ", at);
        const qsizetype end = readme.indexOf("\n\n", at);
        return at < 0 || start < 0
                   ? QString()
                   : readme.mid(start + opening.size(), end - start - opening.size());
    };
    QString mail = example("sendmail tech@");
    QString post = example("curl -fsS");
    ASSERT_FALSE(mail.isEmpty());
    ASSERT_FALSE(post.isEmpty());

    QTemporaryDir dir;
    QDir().mkpath(dir.filePath("bin"));
    WriteScript(dir.filePath("bin/sendmail"),
                "{ echo \"to: $*\"; cat; } > \"" + dir.filePath("mail.txt").toUtf8() + "\"\n");
    QTcpServer hook;
    ASSERT_TRUE(hook.listen(QHostAddress::LocalHost));
    QByteArray request;
    QObject::connect(&hook, &QTcpServer::newConnection, [&] {
        QTcpSocket* client = hook.nextPendingConnection();
        QObject::connect(client, &QTcpSocket::readyRead, [&request, client] {
            request += client->readAll();
            if (request.contains("\r\n\r\n") && request.contains("details="))
                client->write("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
        });
    });
    auto unit = StartSim("SN-EXAMPLE");
    const QString device = QString::fromStdString(unit->DevicePath());
    const QString limits = "--margin-below 30 --margin-for 0 ";
    mail.replace("vkr-cli record --port /dev/ttyUSB0 --out night.vkr",
                 QString(VKR_CLI_PATH) + " record --port " + device + " --out " +
                     dir.filePath("night.vkr"));
    mail.replace("--on-alert", limits + "--on-alert");
    post.replace("vkr-cli monitor --port /dev/ttyUSB0",
                 QString(VKR_CLI_PATH) + " monitor --listen 127.0.0.1:0 --port " + device);
    post.replace("--on-alert", limits + "--on-alert");
    post.replace("https://hooks.example.org/vkr",
                 QString("http://127.0.0.1:%1/vkr").arg(hook.serverPort()));
    ASSERT_TRUE(mail.startsWith(VKR_CLI_PATH)) << mail.toStdString();
    ASSERT_TRUE(post.startsWith(VKR_CLI_PATH)) << post.toStdString();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PATH", dir.filePath("bin") + ":" + env.value("PATH"));
    for (const QString& line : {mail, post}) {
        SCOPED_TRACE(line.toStdString());
        QProcess run;
        run.setProcessEnvironment(env);
        // exec: the stop goes to vkr-cli itself.
        run.start("/bin/sh", {"-c", "exec " + line});
        QByteArray out, err;
        const bool mailed = line == mail;
        EXPECT_TRUE(Await(run, out, err, [&] {
            return mailed ? ReadAll(dir.filePath("mail.txt")).contains("margin")
                          : request.contains("details=");
        })) << err.toStdString();
        Stop(run, out, err);
        EXPECT_FALSE(err.contains("alert_command_failed") || err.contains("on-alert command"))
            << err.toStdString();
    }
    const QByteArray mailText = ReadAll(dir.filePath("mail.txt"));
    EXPECT_TRUE(
        mailText.startsWith("to: tech@example.org\nSubject: VKR noise_margin_low firing on " +
                            device.toUtf8() + "\n\nnoise margin "))
        << mailText.toStdString();
    EXPECT_TRUE(request.startsWith("POST /vkr ")) << request.toStdString();
    const QByteArray form =
        "alert=noise_margin_low&state=firing&port=" + QUrl::toPercentEncoding(device) +
        "&serial=SN-EXAMPLE&details=noise+margin+";
    EXPECT_TRUE(request.contains(form)) << request.toStdString();
}

// A bad limit, from an option or the settings file, is refused at the
// start with exit 2, naming the option or the file's key and why, before
// any port is opened or file written; by record and monitor alike.
TEST(AlertCommand, BadLimitsAreRefusedAtTheStart) {
    QTemporaryDir dir;
    const QString badValue = dir.filePath("bad-value.ini");
    const QString badKey = dir.filePath("bad-key.ini");
    const QString notIni = dir.filePath("not-ini");
    WriteFile(badValue, "[alerts]\nflap-window=900\nmargin-below=hello\n");
    WriteFile(badKey, "[alerts]\nmargin-blow=5\n");
    struct Row {
        QStringList args;
        QString says;
    };
    const std::vector<Row> rows = {
        {{"--margin-for", "abc"}, "--margin-for takes seconds, 0 to 31536000, not 'abc'"},
        {{"--unreachable-after", "-1"}, "--unreachable-after takes seconds"},
        {{"--flap-drops", "0"}, "--flap-drops takes a whole number, 1 to 100000, not '0'"},
        {{"--flap-resyncs", "2.5"}, "--flap-resyncs takes a whole number"},
        {{"--flap-window", "0"}, "--flap-window takes seconds, 0.001 to 86400"},
        {{"--margin-below", "nan"}, "--margin-below takes dB, -60 to 60"},
        {{"--margin-hysteresis", "-1"}, "--margin-hysteresis takes dB, 0 to 60"},
        {{"--rate-below", "0"}, "--rate-below takes kbit/s"},
        {{"--on-alert-timeout", "0"}, "--on-alert-timeout takes seconds"},
        {{"--on-alert"}, "--on-alert needs the command to run"},
        {{"--on-alert", "--"}, "--on-alert needs the command to run"},
        {{"--alert-settings", badValue},
         badValue + ": [alerts] margin-below: takes dB, -60 to 60, not 'hello'"},
        {{"--alert-settings", badKey},
         badKey + ": [alerts] margin-blow: unknown key; did you mean margin-below?"},
        {{"--alert-settings", dir.filePath("absent.ini")}, "absent.ini: no such file"},
    };
    const QString port = dir.filePath("no-such-port");
    const QString out = dir.filePath("rec.vkr");
    for (const QString command : {"record", "monitor"}) {
        for (const Row& row : rows) {
            SCOPED_TRACE((command + " " + row.args.join(' ')).toStdString());
            QStringList args{command, "--port", port};
            if (command == "record")
                args << "--out" << out;
            else
                args << "--listen"
                     << "127.0.0.1:0";
            const CliRun run = Cli(args + row.args);
            EXPECT_EQ(run.exitCode, 2) << run.err.toStdString();
            EXPECT_TRUE(run.err.contains(row.says.toUtf8())) << run.err.toStdString();
            EXPECT_EQ(run.err.count('\n'), 1) << run.err.toStdString();
            EXPECT_FALSE(QFileInfo::exists(out));
        }
    }
}

// At most three commands run at once; the next wait their turn and all run
// once the first ones end; beyond the waiting room a new one is dropped and
// said.
TEST(AlertCommand, AtMostThreeRunTheRestWait) {
    QTemporaryDir dir;
    const QString started = dir.filePath("started");
    // Each command waits for the lock the test holds until it lets them end.
    const QString lock = dir.filePath("lock");
    const int held =
        ::open(QFile::encodeName(lock).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    WriteScript(dir.filePath("held.sh"),
                "echo \"$VKR_DETAILS\" >> \"$1\"\nexec flock \"$2\" true\n");
    record::AlertCommand command({{dir.filePath("held.sh"), started, lock}, 60'000, nullptr});
    QStringList failures;
    QObject::connect(&command, &record::AlertCommand::failed,
                     [&](const QString& message) { failures << message; });
    const int total = record::AlertCommand::kMaxRunning + record::AlertCommand::kMaxWaiting;
    for (int i = 0; i <= total; ++i) {
        record::Alert alert;
        alert.details = "alert " + std::to_string(i);
        command.Run(alert, "port", "serial");
    }
    EXPECT_EQ(command.Running(), record::AlertCommand::kMaxRunning);
    EXPECT_EQ(command.Waiting(), record::AlertCommand::kMaxWaiting);
    ASSERT_EQ(failures.size(), 1) << failures.join('\n').toStdString();
    EXPECT_TRUE(failures[0].contains("not run")) << failures[0].toStdString();
    // The first three start, and no fourth while they run.
    ASSERT_TRUE(WaitFor([&] { return ReadAll(started).count('\n') == 3; }));
    EXPECT_EQ(command.Running(), record::AlertCommand::kMaxRunning);

    ::flock(held, LOCK_UN);
    ::close(held);
    ASSERT_TRUE(WaitFor([&] { return command.Running() == 0 && command.Waiting() == 0; }));
    const QList<QByteArray> lines = ReadAll(started).trimmed().split('\n');
    ASSERT_EQ(lines.size(), total);
    // Three started together may write in any order; the waiting ones only
    // once those had ended.
    QList<QByteArray> first = lines.mid(0, 3);
    std::sort(first.begin(), first.end());
    EXPECT_EQ(first, (QList<QByteArray>{"alert 0", "alert 1", "alert 2"}));
    for (int i = 3; i < total; ++i)
        EXPECT_GE(lines.indexOf("alert " + QByteArray::number(i)), 3) << i;
    EXPECT_EQ(failures.size(), 1) << failures.join('\n').toStdString();
}
