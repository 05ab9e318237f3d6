// The built vkr-cli, run as a technician or a script would.
#include "LineCheck.h"
#include "SimUnit.h"
#include "WorkedExample.h"
#include "zcable.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <random>

namespace {

struct CliRun {
    int exitCode = -1;
    QByteArray out, err;
};

CliRun Cli(const QStringList& args, const QByteArray& input = {},
           const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(VKR_CLI_PATH, args);
    process.write(input);
    process.closeWriteChannel();
    EXPECT_TRUE(process.waitForFinished(20000)) << args.join(' ').toStdString();
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardOutput(), process.readAllStandardError()};
}

std::vector<QJsonObject> JsonLines(const QByteArray& out) {
    std::vector<QJsonObject> objects;
    for (const QByteArray& line : out.split('\n')) {
        if (line.isEmpty())
            continue;
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
        objects.push_back(doc.object());
    }
    return objects;
}

} // namespace

TEST(CliParse, WorkedExampleWholeAndInChunks) {
    for (const char* chunk : {"", "1", "7"}) {
        SCOPED_TRACE(chunk);
        QStringList args{"parse"};
        if (*chunk)
            args << "--chunk" << chunk;
        const CliRun run = Cli(args, QByteArray::fromStdString(WorkedExampleWithPrompt()));
        EXPECT_EQ(run.exitCode, 0);
        const auto objects = JsonLines(run.out);
        ASSERT_EQ(objects.size(), 1u);
        const QJsonObject& o = objects[0];
        EXPECT_EQ(o.size(), 17);
        EXPECT_EQ(o["unit"].toString(), "TYPE-1\r");
        EXPECT_EQ(o["dipSettings"].toString(), "10010000 00000011");
        EXPECT_EQ(o["dslNoiseMargin"].toString(), "12.5");
        EXPECT_EQ(o["ethLinkStatus"].toString(), "1");
        EXPECT_EQ(o["lffActive"].toString(), "0");
    }
}

TEST(CliParse, TwoRepliesInOneChunkAndHighBytes) {
    std::string second = WorkedExampleWithPrompt();
    second.replace(second.find("TYPE-1"), 6, "T\xC4\xFF-2");
    const CliRun run =
        Cli({"parse"}, QByteArray::fromStdString(WorkedExampleWithPrompt() + second));
    const auto objects = JsonLines(run.out);
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(objects[0]["unit"].toString(), "TYPE-1\r");
    // Each byte is the character of the same number.
    EXPECT_EQ(objects[1]["unit"].toString(), QString::fromLatin1("T\xC4\xFF-2\r"));
}

TEST(CliParse, RandomBytesNeverCrashIt) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int round = 0; round < 3; ++round) {
        QByteArray noise;
        for (int i = 0; i < 20000; ++i)
            noise += char(byte(random));
        noise += QByteArray::fromStdString(WorkedExampleWithPrompt());
        const CliRun run = Cli({"parse", "--chunk", "13"}, noise);
        EXPECT_EQ(run.exitCode, 0);
        JsonLines(run.out);
    }
}

TEST(CliReach, CalculatorFigures) {
    struct Case {
        QStringList args;
        const char* out;
    };
    const Case cases[] = {
        {{"--cable", "0", "--env", "0", "--length", "3000"}, "3810\n"},
        {{"--cable", "0", "--env", "0", "--length", "758"}, "15304\n"},
        {{"--cable", "0", "--env", "0", "--length", "1000"}, "12917\n"},
        {{"--cable", "0", "--env", "0", "--rate", "2000"}, "3874\n"},
        {{"--cable", "0", "--env", "0", "--rate", "10000"}, "1396\n"},
        {{"--cable", "0", "--env", "0", "--rate", "0"}, "6846\n"},
        {{"--cable", "5", "--env", "0", "--length", "40000"}, "1475\n"},
    };
    for (const Case& c : cases) {
        const CliRun run = Cli(QStringList{"reach"} + c.args);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.out, c.out) << c.args.join(' ').toStdString();
    }
}

TEST(CliUsage, ErrorsExitTwoWithOneLine) {
    const QStringList bad[] = {
        {},
        {"frobnicate"},
        {"reach", "--cable", "6", "--env", "0", "--rate", "1"},
        {"reach", "--cable", "0", "--env", "3", "--rate", "1"},
        {"reach", "--cable", "0", "--env", "0"},
        {"reach", "--cable", "0", "--env", "0", "--rate", "1", "--length", "5"},
        {"reach", "--cable", "x", "--env", "0", "--rate", "1"},
        {"reach", "--cable", "0", "--env", "0", "--rate", "fast"},
        {"diag"},
        {"diag", "--port", "abc"},
        {"diag", "--port", "3", "--count", "-1"},
        {"parse", "--chunk", "0"},
        {"ports", "extra"},
        {"check", "--cable", "0", "--env", "0", "--length", "3000"},
        {"check", "--port", "3", "--env", "0", "--length", "3000"},
        {"check", "--port", "3", "--cable", "6", "--env", "0", "--length", "3000"},
        {"check", "--port", "3", "--cable", "0", "--env", "3", "--length", "3000"},
        {"check", "--port", "3", "--cable", "0", "--env", "0"},
        {"check", "--port", "3", "--cable", "0", "--env", "0", "--length", "-1"},
        {"check", "--port", "3", "--cable", "0", "--env", "0", "--length", "far"},
        {"check", "--port", "COM3", "--cable", "0", "--env", "0", "--length", "3000"},
    };
    for (const QStringList& args : bad) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const CliRun run = Cli(args);
        EXPECT_EQ(run.exitCode, 2);
        if (!args.isEmpty()) {
            EXPECT_EQ(run.err.count('\n'), 1);
        }
    }
    for (const char* command : {"ports", "diag", "parse", "reach", "check"}) {
        const CliRun run = Cli({command, "--help"});
        EXPECT_EQ(run.exitCode, 0) << command;
        EXPECT_TRUE(run.out.contains("Usage")) << command;
    }
}

TEST(CliPorts, HonourTheStoredSettings) {
    QTemporaryDir config;
    QDir().mkpath(config.filePath("Zelmoran"));
    QFile store(config.filePath("Zelmoran/vkr-tool.conf"));
    ASSERT_TRUE(store.open(QIODevice::WriteOnly));
    store.write("[Settings]\nSearchPorts=0\nNumberOfPorts=2\n");
    store.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", config.path());
    const CliRun run = Cli({"ports"}, {}, env);
    EXPECT_EQ(run.exitCode, 0);
    const QList<QByteArray> lines = run.out.split('\n');
    ASSERT_EQ(lines.size(), 4); // three ports and the final newline
    EXPECT_TRUE(lines[0].startsWith("COM 1\t"));
    EXPECT_TRUE(lines[1].startsWith("COM 2\t"));
    EXPECT_TRUE(lines[2].startsWith("COM 3\t"));
}

TEST(CliDiag, ThreeRecordsAndTheLogs) {
    CSimUnit sim;
    ASSERT_TRUE(sim.Start());
    QTemporaryDir dir;
    const CliRun run = Cli({"diag", "--port", QString::fromStdString(sim.DevicePath()), "--json",
                            "--count", "3", "--interval", "150", "--snm-log",
                            dir.filePath("snm.txt"), "--eth-log", dir.filePath("eth.txt")});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    const auto records = JsonLines(run.out);
    ASSERT_EQ(records.size(), 3u);
    const QRegularExpression iso("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d$");
    for (const QJsonObject& r : records) {
        EXPECT_EQ(r.size(), 18);
        EXPECT_TRUE(iso.match(r["time"].toString()).hasMatch())
            << r["time"].toString().toStdString();
        EXPECT_EQ(r["unit"].toString(), "VKR-SIM\r");
        EXPECT_EQ(r["dslDataRate"].toString(), "5760\r");
    }
    QFile snm(dir.filePath("snm.txt")), eth(dir.filePath("eth.txt"));
    ASSERT_TRUE(snm.open(QIODevice::ReadOnly) && eth.open(QIODevice::ReadOnly));
    const QRegularExpression snmLines(
        "^(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d, Up\\r, 5760\\r , \\d+\\.\\d\\r\\n){3}$");
    const QRegularExpression ethLines(
        "^(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d, UP, OK\\r\\n){3}$");
    EXPECT_TRUE(snmLines.match(QString::fromLatin1(snm.readAll())).hasMatch());
    EXPECT_TRUE(ethLines.match(QString::fromLatin1(eth.readAll())).hasMatch());
}

TEST(CliDiag, FailuresHaveTheirExitCodes) {
    SimOptions silentOptions;
    silentOptions.scenario = SimScenario::Silent;
    CSimUnit silent(silentOptions);
    ASSERT_TRUE(silent.Start());
    const CliRun noUnit = Cli({"diag", "--port", QString::fromStdString(silent.DevicePath())});
    EXPECT_EQ(noUnit.exitCode, 4);
    EXPECT_EQ(noUnit.err, "No VKR unit found!\n");

    const CliRun missing = Cli({"diag", "--port", "/dev/vkr-no-such-device"});
    EXPECT_EQ(missing.exitCode, 3);
    EXPECT_EQ(missing.err, "Unable to open COM-port...\n");

    QTemporaryDir dir;
    QFile plain(dir.filePath("not-a-tty"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    EXPECT_EQ(Cli({"diag", "--port", plain.fileName()}).exitCode, 3);
}

TEST(CliDiag, LinkDropExitsFive) {
    SimOptions options;
    options.unplugAfter = 2;
    CSimUnit sim(options);
    ASSERT_TRUE(sim.Start());
    const CliRun run = Cli({"diag", "--port", QString::fromStdString(sim.DevicePath()), "--json",
                            "--count", "0", "--interval", "100"});
    EXPECT_EQ(run.exitCode, 5);
    EXPECT_TRUE(run.err.contains("dropped"));
}

TEST(CliCheck, TheSimulatedUnitsRateAgainstTheModel) {
    CSimUnit sim;
    ASSERT_TRUE(sim.Start());
    const QString device = QString::fromStdString(sim.DevicePath());
    // The simulated unit reports 5760 kbit/s with its link up.
    const DslReading reading{"Up\r", "5760\r"};
    struct Case {
        int cable, environment;
        float length;
        const char* outcome;
    };
    const Case cases[] = {
        {0, 0, 3000, "compared"},      // the line beats the thin cable's 3810 kbit/s
        {3, 0, 3000, "compared"},      // and falls short of a thicker one's
        {5, 2, 20000, "compared"},     // medium noise on the thickest cable
        {0, 0, 8000, "no prediction"}, // past where the model's rate reaches 0
        {0, 0, 0, "no length"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.cable) + "/" + std::to_string(c.environment) + " " +
                     std::to_string(c.length));
        const CliRun run = Cli({"check", "--port", device, "--cable", QString::number(c.cable),
                                "--env", QString::number(c.environment), "--length",
                                QString::number(c.length), "--interval", "150", "--json"});
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        const auto objects = JsonLines(run.out);
        ASSERT_EQ(objects.size(), 1u);
        const QJsonObject& o = objects[0];
        zcable model;
        model.SetCable(c.cable);
        model.SetEnvironment(c.environment);
        const LineCheck expected = CheckLine(c.cable, c.environment, c.length, reading);
        EXPECT_EQ(o["outcome"].toString(), c.outcome);
        EXPECT_EQ(o["text"].toString().toStdString(), expected.text);
        EXPECT_EQ(o["cable"].toInt(), c.cable);
        EXPECT_EQ(o["environmentName"].toString(), zcable::GetEnvironmentName(c.environment));
        EXPECT_EQ(o["length"].toDouble(), c.length);
        EXPECT_EQ(o["dslLinkState"].toString(), "Up");
        EXPECT_EQ(o["dslDataRate"].toString(), "5760");
        EXPECT_EQ(o["measuredRate"].toDouble(), 5760);
        const bool modelled = std::string(c.outcome) != "no length";
        ASSERT_EQ(o.contains("modelLength"), modelled);
        ASSERT_EQ(o.contains("predictedRate"), modelled);
        ASSERT_EQ(o.contains("percent"), std::string(c.outcome) == "compared");
        if (!modelled)
            continue;
        EXPECT_EQ(o["modelLength"].toDouble(), model.GetReach(5760));
        EXPECT_NEAR(o["predictedRate"].toDouble(), model.GetDataRate(c.length), 0.5);
        if (o.contains("percent")) {
            EXPECT_NEAR(o["percent"].toDouble(), 5760.0 / model.GetDataRate(c.length) * 100, 0.05);
        }
    }

    // Without --json: the sentence the calculator page shows.
    const CliRun plain = Cli({"check", "--port", device, "--cable", "0", "--env", "0", "--length",
                              "3000", "--interval", "150"});
    EXPECT_EQ(plain.exitCode, 0);
    EXPECT_EQ(plain.out.toStdString(), CheckLine(0, 0, 3000, reading).text + "\n");
}

TEST(CliCheck, FailuresHaveDiagsExitCodes) {
    const QStringList choice{"--cable", "0", "--env", "0", "--length", "3000", "--interval", "100"};
    SimOptions silentOptions;
    silentOptions.scenario = SimScenario::Silent;
    CSimUnit silent(silentOptions);
    ASSERT_TRUE(silent.Start());
    const CliRun noUnit =
        Cli(QStringList{"check", "--port", QString::fromStdString(silent.DevicePath())} + choice);
    EXPECT_EQ(noUnit.exitCode, 4);
    EXPECT_EQ(noUnit.err, "No VKR unit found!\n");
    EXPECT_TRUE(noUnit.out.isEmpty());

    const CliRun missing = Cli(QStringList{"check", "--port", "/dev/vkr-no-such-device"} + choice);
    EXPECT_EQ(missing.exitCode, 3);
    EXPECT_EQ(missing.err, "Unable to open COM-port...\n");

    // A unit whose replies never complete: no record to compare, said as diag says it.
    SimOptions noPromptOptions;
    noPromptOptions.scenario = SimScenario::NoPrompt;
    CSimUnit noPrompt(noPromptOptions);
    ASSERT_TRUE(noPrompt.Start());
    const CliRun noReply = Cli(
        QStringList{"check", "--port", QString::fromStdString(noPrompt.DevicePath()), "--json"} +
        choice);
    EXPECT_EQ(noReply.exitCode, 0);
    const auto objects = JsonLines(noReply.out);
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0]["error"].toString(), "no reply");
}
