// The built vkr-cli, run as a technician or a script would.
#include "CliRun.h"
#include "DslTexts.h"
#include "EventLoop.h"
#include "LineCheck.h"
#include "SimBehindLink.h"
#include "SimUnit.h"
#include "TestFiles.h"
#include "WorkedExample.h"
#include "zcable.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <random>

#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// What the command line adds to the window's "No VKR unit found!".
const QByteArray kNoUnitHint = "vkr-cli: Check the cable, the unit's power and the port: "
                               "'vkr-cli find' asks every USB port which one holds a unit.\n";

// The poll period of runs that expect every poll answered: each reply has
// until the next tick, which a busy machine's unit thread and vkr-cli meet
// at a second where they may miss 100 ms.
const QString kAnsweredPeriod = "1000";

// Every line on standard error names the program first.
void ExpectPrefixed(const QByteArray& err) {
    // Splitting on '\n' leaves an empty piece after the final newline, and that piece is skipped.
    // For "vkr-cli: a\n" only "vkr-cli: a" is checked, and an empty stream passes with no check at
    // all.
    for (const QByteArray& line : err.split('\n')) {
        if (!line.isEmpty()) {
            EXPECT_TRUE(line.startsWith("vkr-cli: ")) << line.toStdString();
        }
    }
}

} // namespace

// Three runs of the same capture: the default chunk, one byte at a time, and seven bytes at a
// time. Each must give the same single record, so the parse result may not depend on where the
// input is cut.
TEST(CliParse, WorkedExampleWholeAndInChunks) {
    for (const char* chunk : {"", "1", "7"}) {
        SCOPED_TRACE(chunk);
        QStringList args{"parse", "--raw"};
        // The empty string is the default-chunk run, which passes no --chunk at all; testing the
        // first character tells it apart from "1" and "7".
        if (*chunk)
            args << "--chunk" << chunk;
        const CliRun run = Cli(args, QByteArray::fromStdString(WorkedExampleWithPrompt()));
        EXPECT_EQ(run.exitCode, 0);
        const auto objects = JsonLines(run.out);
        ASSERT_EQ(objects.size(), 1u);
        const QJsonObject& o = objects[0];
        // With --raw there are no decoded "...Text" fields and no time, so 17 keys remain. The
        // values keep the unit's trailing "\r", as the next line expects.
        EXPECT_EQ(o.size(), 17);
        EXPECT_EQ(o["unit"].toString(), "TYPE-1\r");
        EXPECT_EQ(o["dipSettings"].toString(), "10010000 00000011");
        EXPECT_EQ(o["dslNoiseMargin"].toString(), "12.5");
        EXPECT_EQ(o["ethLinkStatus"].toString(), "1");
        EXPECT_EQ(o["lffActive"].toString(), "0");
    }
}

// Two replies are sent in one write, so the parser must split them itself. The second one's unit
// name holds bytes above 0x7F, which must come out as Latin-1 characters and not as replacement
// characters.
TEST(CliParse, TwoRepliesInOneChunkAndHighBytes) {
    std::string second = WorkedExampleWithPrompt();
    // The 6 is the length of "TYPE-1". The worked example must contain that text, or find gives
    // npos and replace throws.
    second.replace(second.find("TYPE-1"), 6, "T\xC4\xFF-2");
    const CliRun run =
        Cli({"parse", "--raw"}, QByteArray::fromStdString(WorkedExampleWithPrompt() + second));
    const auto objects = JsonLines(run.out);
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(objects[0]["unit"].toString(), "TYPE-1\r");
    // Each byte is the character of the same number.
    EXPECT_EQ(objects[1]["unit"].toString(), QString::fromLatin1("T\xC4\xFF-2\r"));
}

// The fixed seed 7 makes every run feed the same noise. The three rounds draw on from the same
// generator, so each round's noise differs from the last.
TEST(CliParse, RandomBytesNeverCrashItAndTheReplyAfterThemParses) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // A whole number of 13-byte pieces, so that a NUL in the noise cannot
        // end a piece that already holds the start of the reply.
        QByteArray noise;
        // 13 * 1539 = 20007 bytes of noise. That is a whole number of 13-byte chunks, so with
        // --chunk 13 the reply starts exactly on a chunk boundary.
        for (int i = 0; i < 13 * 1539; ++i)
            noise += char(byte(random));
        noise += QByteArray::fromStdString(WorkedExampleWithPrompt());
        const CliRun run = Cli({"parse", "--chunk", "13", "--raw"}, noise);
        EXPECT_EQ(run.exitCode, 0);
        const auto objects = JsonLines(run.out);
        // Noise may parse into records of its own, so only the last object is judged. Asserting
        // non-empty first keeps back() from running on an empty vector.
        ASSERT_FALSE(objects.empty());
        const QJsonObject& o = objects.back();
        EXPECT_EQ(o["unit"].toString(), "TYPE-1\r");
        EXPECT_EQ(o["serialNumber"].toString(), "123456");
        EXPECT_EQ(o["dipSettings"].toString(), "10010000 00000011");
        EXPECT_EQ(o["dslNoiseMargin"].toString(), "12.5");
        EXPECT_EQ(o["lffActive"].toString(), "0");
    }
}

// A thousand copies of the worked example, each renamed "U0" to "U999". They are fed through
// several chunk sizes, as a file, and as '-', and every case must give all records in order.
TEST(CliParse, ALongCaptureGivesEveryRecord) {
    QByteArray capture;
    const int count = 1000;
    for (int i = 0; i < count; ++i) {
        std::string reply = WorkedExampleWithPrompt();
        reply.replace(reply.find("TYPE-1"), 6, "U" + std::to_string(i));
        capture += QByteArray::fromStdString(reply);
    }
    // 4 * 64 * 1024 = 262144 bytes. The capture must be larger than that for the long-capture
    // cases to mean anything.
    ASSERT_GT(capture.size(), 4 * 64 * 1024);
    QTemporaryDir dir;
    const QString file = dir.filePath("capture.bin");
    WriteFile(file, capture);
    struct Case {
        const char* name;
        QStringList args;
        bool fromStdin;
    };
    // 1048576 is the largest chunk accepted, since CliUsage rejects 1048577 and 0. The file case
    // gets no standard input, so its records can only come from the file.
    const Case cases[] = {
        {"default chunk", {"parse", "--raw"}, true},
        {"7 bytes", {"parse", "--chunk", "7", "--raw"}, true},
        {"4096 bytes", {"parse", "--chunk", "4096", "--raw"}, true},
        {"the largest chunk, over the buffer cap", {"parse", "--chunk", "1048576", "--raw"}, true},
        {"from a file", {"parse", "--raw", file}, false},
        {"'-' is standard input", {"parse", "--raw", "-"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty input closes standard input at once for the file case.
        const CliRun run = Cli(c.args, c.fromStdin ? capture : QByteArray());
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.err, "");
        const auto objects = JsonLines(run.out);
        // Exactly count objects: a record lost or doubled anywhere in the stream fails here. Then
        // indices 0, 1, 500 and 999 check the order.
        ASSERT_EQ(objects.size(), std::size_t(count));
        for (int i : {0, 1, count / 2, count - 1}) {
            EXPECT_EQ(objects[std::size_t(i)]["unit"].toString(), QString("U%1\r").arg(i));
        }
    }
}

// A path that cannot be read exits 1 and names the path on standard error. Nothing may reach
// standard output first.
TEST(CliParse, AnUnreadableFileExitsOne) {
    const CliRun run = Cli({"parse", "/nonexistent/capture.bin"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.contains("/nonexistent/capture.bin")) << run.err.toStdString();
    ExpectPrefixed(run.err);
    EXPECT_EQ(run.out, "");
}

// Each case prints one whole number for a cable, an environment and either --length or --rate.
// Cable 0, env 0, --length 3000 printing 3810 is the same figure the check test below gives as the
// thin cable's rate at 3000.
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
    // Each case is its own process. The arguments go into the failure message because there is no
    // SCOPED_TRACE.
    for (const Case& c : cases) {
        const CliRun run = Cli(QStringList{"reach"} + c.args);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.out, c.out) << c.args.join(' ').toStdString();
    }
}

// Each argument list is a usage error: missing or extra arguments, cable 6 or env 3 out of range,
// non-numbers, chunk 0 or 1048577 on either side of the accepted 1..1048576, and "COM3" where a
// path is needed.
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
        {"parse", "--chunk", "0", "--raw"},
        {"parse", "--chunk", "1048577", "--raw"},
        {"parse", "one", "two"},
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
        // Counting '\n' demands exactly one line. ExpectPrefixed alone would also pass several
        // prefixed lines.
        EXPECT_EQ(run.err.count('\n'), 1);
        ExpectPrefixed(run.err);
    }
}

// --help exits 0 and prints a usage line naming the command, with its FILE operand for parse.
// Listed texts, such as diag's defaults 1 and 1000, must appear somewhere in the help.
TEST(CliUsage, HelpNamesTheCommandAndShowsDefaults) {
    struct Case {
        const char* command;
        const char* usage;
        std::vector<const char*> texts;
    };
    const Case cases[] = {
        {"ports", "Usage: vkr-cli ports [options]\n", {}},
        {"diag", "Usage: vkr-cli diag [options]\n", {"(default 1)", "(default 1000)", "--append"}},
        {"parse", "Usage: vkr-cli parse [options] [FILE]\n", {"(default 4096)"}},
        {"reach", "Usage: vkr-cli reach [options]\n", {}},
        {"check", "Usage: vkr-cli check [options]\n", {}},
        {"find", "Usage: vkr-cli find [options]\n", {"--all", "--device <PATH>", "--json"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const CliRun run = Cli({c.command, "--help"});
        EXPECT_EQ(run.exitCode, 0);
        // Only the first 80 bytes go into a failure message, so a long help text does not flood
        // the log.
        EXPECT_TRUE(run.out.startsWith(c.usage)) << run.out.left(80).toStdString();
        for (const char* text : c.texts) {
            EXPECT_TRUE(run.out.contains(text)) << text;
        }
    }
}

// The config file sits where XDG_CONFIG_HOME/Zelmoran/vkr-tool.conf points. With SearchPorts=0,
// NumberOfPorts=N lists ports 1 to N+1: "2" gives 3 lines. Both huge values must fall back to the
// default 31 and list 32 at once.
TEST(CliPorts, HonourTheStoredSettings) {
    struct Case {
        const char* numberOfPorts;
        int listed; // search off: ports 1 to N+1
    };
    // Out of range reads as the default 31 at once: no hang, no overflow.
    const Case cases[] = {{"2", 3}, {"100000000", 32}, {"2147483647", 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.numberOfPorts);
        QTemporaryDir config;
        QDir().mkpath(config.filePath("Zelmoran"));
        WriteFile(config.filePath("Zelmoran/vkr-tool.conf"),
                  QByteArray("[Settings]\nSearchPorts=0\nNumberOfPorts=") + c.numberOfPorts + "\n");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", config.path());
        const CliRun run = Cli({"ports"}, {}, env);
        EXPECT_EQ(run.exitCode, 0);
        const QList<QByteArray> lines = run.out.split('\n');
        ASSERT_EQ(lines.size(), c.listed + 1); // and the final newline
        for (int n = 1; n <= c.listed; ++n) {
            // The lines are numbered from 1 in order, each "COM n" followed by a tab.
            EXPECT_TRUE(lines[n - 1].startsWith(QByteArray("COM ") + QByteArray::number(n) + '\t'));
        }
    }
}

// Three polls with --json and both logs. Each record is checked for its time format, cleaned
// values and decoded words. Each log must hold exactly three lines afterwards.
TEST(CliDiag, ThreeRecordsAndTheLogs) {
    CSimUnit sim;
    ASSERT_TRUE(sim.Start());
    QTemporaryDir dir;
    const CliRun run = Cli({"diag", "--port", QString::fromStdString(sim.DevicePath()), "--json",
                            "--count", "3", "--interval", kAnsweredPeriod, "--snm-log",
                            dir.filePath("snm.txt"), "--eth-log", dir.filePath("eth.txt")});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    const auto records = JsonLines(run.out);
    ASSERT_EQ(records.size(), 3u);
    // The time is ISO 8601 with a numeric UTC offset, such as 2024-01-02T03:04:05+01:00. A bare
    // "Z" would not match.
    const QRegularExpression iso("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d$");
    for (const QJsonObject& r : records) {
        EXPECT_EQ(r.size(), 23); // 17 fields, 5 decoded, the time
        EXPECT_TRUE(iso.match(r["time"].toString()).hasMatch())
            << r["time"].toString().toStdString();
        // The unit's line ends stay out of the values.
        EXPECT_EQ(r["unit"].toString(), "VKR-SIM");
        EXPECT_EQ(r["dslDataRate"].toString(), "5760");
        EXPECT_EQ(r["dslLinkState"].toString(), "Up");
        EXPECT_EQ(r["dipSettings"].toString(), "00011000 11000001");
        // Codes and the Ethernet page's words for them, side by side.
        const std::pair<const char*, const char*> decoded[] = {
            {"ethLinkStatus", "Up"}, {"ethSpeed", "100"}, {"ethDuplex", "Full"},
            {"lffEnabled", "Yes"},   {"lffActive", "Ok"},
        };
        for (const auto& [field, word] : decoded) {
            SCOPED_TRACE(field);
            EXPECT_FALSE(r[field].toString().isEmpty());
            EXPECT_EQ(r[QString(field) + "Text"].toString(), word);
        }
    }
    QFile snm(dir.filePath("snm.txt")), eth(dir.filePath("eth.txt"));
    ASSERT_TRUE(snm.open(QIODevice::ReadOnly) && eth.open(QIODevice::ReadOnly));
    // The SNM log keeps the unit's raw values, with "\r" inside each field, while the JSON above
    // is cleaned. The anchors and {3} allow exactly three lines and nothing else.
    const QRegularExpression snmLines(
        "^(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d, Up\\r, 5760\\r , \\d+\\.\\d\\r\\n){3}$");
    // The Ethernet log writes "UP, OK" in capitals, not the JSON's "Up" and "Ok".
    const QRegularExpression ethLines(
        "^(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d, UP, OK\\r\\n){3}$");
    EXPECT_TRUE(snmLines.match(QString::fromLatin1(snm.readAll())).hasMatch());
    EXPECT_TRUE(ethLines.match(QString::fromLatin1(eth.readAll())).hasMatch());
}

// Three ways the port fails before any record is taken. Each has its exit code and the whole of
// standard error fixed, and none may touch the logs named on the command line.
TEST(CliDiag, FailuresHaveTheirExitCodesAndLeaveTheLogsAlone) {
    SimOptions silentOptions;
    silentOptions.scenario = SimScenario::Silent;
    CSimUnit silent(silentOptions);
    ASSERT_TRUE(silent.Start());
    QTemporaryDir dir;
    // An empty regular file opens without trouble but is not a terminal. The serial setup on it
    // gives "Inappropriate ioctl for device".
    WriteFile(dir.filePath("not-a-tty"), "");
    struct Case {
        const char* name;
        QString port;
        int exitCode;
        QByteArray err;
    };
    const Case cases[] = {
        {"no unit answers", QString::fromStdString(silent.DevicePath()), 4,
         "vkr-cli: No VKR unit found!\n" + kNoUnitHint},
        // The familiar line, then the device, the system's reason and what to do.
        {"no such device", "/dev/vkr-no-such-device", 3,
         "vkr-cli: Unable to open COM-port...\n"
         "vkr-cli: /dev/vkr-no-such-device: No such file or directory\n"
         "vkr-cli: The device is not there: is the cable plugged in?\n"},
        {"not a serial device", dir.filePath("not-a-tty"), 3,
         "vkr-cli: Unable to open COM-port...\nvkr-cli: " + dir.filePath("not-a-tty").toUtf8() +
             ": Inappropriate ioctl for device\nvkr-cli: This is not a serial port.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An earlier capture the user keeps, and a log that does not exist yet.
        const QString kept = dir.filePath("kept.txt"), absent = dir.filePath("absent.txt");
        // Rewritten on every case, so an earlier case cannot leave a changed file for the next one
        // to compare.
        WriteFile(kept, "earlier samples\r\n");
        const CliRun run = Cli({"diag", "--port", c.port, "--snm-log", kept, "--eth-log", absent});
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(Contents(kept), "earlier samples\r\n");
        EXPECT_FALSE(QFile::exists(absent));
    }
}

// Two polls into a log that already holds "earlier\r\n". The replace run must drop that line, the
// append run must keep it in front, and each must add exactly two Ethernet lines.
TEST(CliDiag, LogsAreReplacedOrAppendedTo) {
    CSimUnit sim;
    ASSERT_TRUE(sim.Start());
    const QRegularExpression ethLine("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d, UP, OK\\r\\n");
    for (const bool append : {false, true}) {
        SCOPED_TRACE(append ? "append" : "replace");
        QTemporaryDir dir;
        const QString log = dir.filePath("eth.txt");
        WriteFile(log, "earlier\r\n");
        QStringList args{"diag",    "--port",    QString::fromStdString(sim.DevicePath()),
                         "--count", "2",         "--interval",
                         kAnsweredPeriod, "--eth-log", log};
        args << (append ? "--append" : "--replace");
        const CliRun run = Cli(args);
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        QString text = QString::fromLatin1(Contents(log));
        EXPECT_EQ(text.startsWith("earlier\r\n"), append);
        if (append)
            text.remove(0, 9);
        // remove deletes every match, so an empty result means nothing but log lines followed the
        // earlier text. Because text is changed here, the next line counts again from the file.
        EXPECT_EQ(text.remove(ethLine), "");
        EXPECT_EQ(QString::fromLatin1(Contents(log)).count(ethLine), 2);
    }
}

// Two halves. Writes that fail part-way through the run switch a log off with one line and let the
// records go on. A log that cannot be opened at all stops the run with exit 1 before any record.
TEST(CliDiag, LogFailuresNameTheLogAndItsPath) {
    CSimUnit sim;
    ASSERT_TRUE(sim.Start());
    const QString port = QString::fromStdString(sim.DevicePath());
    QTemporaryDir dir;
    const QString snm = dir.filePath("snm.txt"), eth = dir.filePath("eth.txt");

    // Both logs fail to write, as on a full disk: they already hold nearly
    // what a file of the run may grow to (the port's lock file still fits).
    // One line each, once, and the records go on.
    const QByteArray earlier(4090, 'x');
    // 4090 bytes against a 4096-byte file size limit, so the first log line appended goes past the
    // limit.
    WriteFile(snm, earlier);
    WriteFile(eth, earlier);
    const CliRun full = Cli({"diag", "--port", port, "--json", "--count", "3", "--interval",
                             kAnsweredPeriod, "--snm-log", snm, "--eth-log", eth, "--append"},
                            {}, QProcessEnvironment::systemEnvironment(), [] {
                                // By default SIGXFSZ kills a process that writes past
                                // RLIMIT_FSIZE. Ignoring it makes the write return an error
                                // instead, which vkr-cli must report. An ignored signal stays
                                // ignored across exec.
                                std::signal(SIGXFSZ, SIG_IGN);
                                // Soft and hard limits are both 4096 bytes. They are set in the
                                // child before exec, so only vkr-cli is limited, not the test.
                                rlimit small{4096, 4096};
                                ::setrlimit(RLIMIT_FSIZE, &small);
                            });
    EXPECT_EQ(full.exitCode, 0);
    EXPECT_EQ(JsonLines(full.out).size(), 3u);
    // The SNM message comes before the Ethernet one, and each appears once even though three
    // records were taken, so a log that is off is not tried again.
    EXPECT_EQ(full.err, "vkr-cli: SNM log " + snm.toUtf8() +
                            ": a log line could not be written; that log "
                            "is off\n"
                            "vkr-cli: Ethernet log " +
                            eth.toUtf8() +
                            ": a log line could not be written; that "
                            "log is off\n");

    // A log that cannot be opened ends the run before any record.
    const CliRun unopened = Cli({"diag", "--port", port, "--eth-log", dir.filePath("no/such.txt")});
    // Exit 1, and nothing on standard output, since the log is checked before any poll.
    EXPECT_EQ(unopened.exitCode, 1);
    EXPECT_EQ(unopened.out, "");
    EXPECT_EQ(unopened.err, "vkr-cli: Ethernet log " + dir.filePath("no/such.txt").toUtf8() +
                                ": cannot be opened for writing (No such file or directory)\n"
                                "vkr-cli: Name a file in a folder you may write to.\n");
}

// Log paths that are not what they seem. Every row runs against a unit that
// answers, with a scratch folder holding: target (a file with data), link (a
// symbolic link to it), dangling (a link to nowhere), hard (a hard link to
// target), fifo and folder. "@name" in the arguments and messages stands for
// that entry's path.
TEST(CliDiag, LogPathsThatAreNotWhatTheySeemAreLeftAlone) {
    // Fourteen log paths that are links, special files, files with data or two names for one file.
    // For each one the exit code, the whole of standard error and what became of target are fixed.
    CSimUnit sim;
    ASSERT_TRUE(sim.Start());
    // 30 bytes of text plus 1271 'p' make 1301 bytes, the size the "already holds" message must
    // give.
    const QByteArray precious = "root:x:0:0:root:/root:/bin/sh\n" + QByteArray(1271, 'p');
    // What target must look like after the run: untouched, with lines added after its data, or
    // rewritten without its old data.
    enum class After { Kept, Appended, Replaced };
    struct Row {
        const char* name;
        QStringList args;
        int exitCode;
        QByteArray err;
        After target;
    };
    // The leading "\n" ends each row's first message line, so the hint becomes the second line.
    const QByteArray notRegular = "\nvkr-cli: A log must be a regular file or a new name.\n";
    // "@new" and "@./new" name the same new file by different paths. That case must be caught
    // before the file exists, and 800 then checks nothing was made.
    const Row rows[] = {
        {"symlink to a file",
         {"--snm-log", "@link"},
         1,
         "vkr-cli: SNM log @link: is a symbolic link" + notRegular,
         After::Kept},
        {"symlink to a file, append",
         {"--snm-log", "@link", "--append"},
         1,
         "vkr-cli: SNM log @link: is a symbolic link" + notRegular,
         After::Kept},
        {"dangling symlink",
         {"--eth-log", "@dangling", "--replace"},
         1,
         "vkr-cli: Ethernet log @dangling: is a symbolic link" + notRegular,
         After::Kept},
        {"fifo",
         {"--snm-log", "@fifo"},
         1,
         "vkr-cli: SNM log @fifo: is a FIFO (named pipe)" + notRegular,
         After::Kept},
        {"fifo, append",
         {"--eth-log", "@fifo", "--append"},
         1,
         "vkr-cli: Ethernet log @fifo: is a FIFO (named pipe)" + notRegular,
         After::Kept},
        {"folder",
         {"--snm-log", "@folder", "--replace"},
         1,
         "vkr-cli: SNM log @folder: is a directory" + notRegular,
         After::Kept},
        {"device, append",
         {"--snm-log", "/dev/null", "--append"},
         1,
         "vkr-cli: SNM log /dev/null: is a character device" + notRegular,
         After::Kept},
        {"file with data",
         {"--snm-log", "@target"},
         3,
         "vkr-cli: SNM log @target: already holds 1301 bytes\n"
         "vkr-cli: Add --append to add to it or --replace to empty it.\n",
         After::Kept},
        {"file with data, append", {"--snm-log", "@target", "--append"}, 0, "", After::Appended},
        {"file with data, replace", {"--snm-log", "@target", "--replace"}, 0, "", After::Replaced},
        {"both logs, hard link",
         {"--snm-log", "@target", "--eth-log", "@hard", "--replace"},
         1,
         "vkr-cli: Ethernet log @hard: is the same file as the SNM log @target\n"
         "vkr-cli: Give each log a file of its own.\n",
         After::Kept},
        {"both logs, symlink",
         {"--snm-log", "@target", "--eth-log", "@link", "--replace"},
         1,
         "vkr-cli: Ethernet log @link: is a symbolic link" + notRegular,
         After::Kept},
        {"both logs, one new name",
         {"--snm-log", "@new", "--eth-log", "@./new"},
         1,
         "vkr-cli: Ethernet log @./new: is the same file as the SNM log @new\n"
         "vkr-cli: Give each log a file of its own.\n",
         After::Kept},
        {"append and replace",
         {"--snm-log", "@target", "--append", "--replace"},
         2,
         "vkr-cli: --append and --replace exclude each other\n",
         After::Kept},
    };
    // A fresh folder for each row, so nothing one row creates, appends or replaces can change what
    // the next row starts from.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir dir;
        // Replaces each "@name" with the folder's path and "/name", stopping lazily at a colon,
        // whitespace or the end. "SNM log @link: is" becomes "SNM log <dir>/link: is", and
        // "@./new" becomes "<dir>/./new". A name cannot contain ':'.
        const auto at = [&](QString text) {
            return text.replace(QRegularExpression("@(\\S+?)(?=:|$|\\s)"), dir.path() + "/\\1");
        };
        const QString target = dir.filePath("target");
        WriteFile(target, precious);
        const QByteArray targetName = QFile::encodeName(target);
        // symlink(target, linkpath): the link holds target's absolute path.
        ASSERT_EQ(::symlink(targetName.constData(), QFile::encodeName(at("@link")).constData()), 0);
        ASSERT_EQ(::symlink(QFile::encodeName(at("@nowhere")).constData(),
                            QFile::encodeName(at("@dangling")).constData()),
                  0);
        // A hard link shares target's file, so only comparing the files themselves, not their
        // names, can tell the two logs are one.
        ASSERT_EQ(::link(targetName.constData(), QFile::encodeName(at("@hard")).constData()), 0);
        // No reader ever opens the FIFO. Opening it for writing in the usual blocking way would
        // wait forever.
        ASSERT_EQ(::mkfifo(QFile::encodeName(at("@fifo")).constData(), 0600), 0);
        ASSERT_TRUE(QDir(dir.path()).mkdir("folder"));

        // One poll a second, enough for the rows that run to the end to write a line.
        QStringList args{"diag",    "--port", QString::fromStdString(sim.DevicePath()),
                         "--count", "1",      "--interval",
                         kAnsweredPeriod};
        for (const QString& arg : row.args)
            args << at(arg);
        QElapsedTimer took;
        took.start();
        const CliRun run = Cli(args);
        // A FIFO with no reader must not hold the run (and the port): held, it
        // would take all of FinishCli's wait.
        EXPECT_LT(took.elapsed(), 20000);
        EXPECT_EQ(run.exitCode, row.exitCode) << run.err.toStdString();
        // Failing rows compare standard error whole, after the same "@" replacement. Passing rows
        // must print nothing there.
        if (row.exitCode != 0)
            EXPECT_EQ(QString::fromUtf8(run.err), at(QString::fromUtf8(row.err)));
        else
            EXPECT_EQ(run.err, "");

        // Replaced means the old data is gone ("root:" absent) and new lines were written, so the
        // file is not empty.
        const QByteArray after = Contents(target);
        switch (row.target) {
        case After::Kept:
            EXPECT_EQ(after, precious);
            break;
        case After::Appended:
            EXPECT_TRUE(after.startsWith(precious));
            EXPECT_GT(after.size(), precious.size());
            break;
        case After::Replaced:
            EXPECT_FALSE(after.contains("root:"));
            EXPECT_FALSE(after.isEmpty());
            break;
        }
        // Nothing made through a link, nothing left of a refused new log.
        EXPECT_FALSE(QFileInfo::exists(at("@nowhere")));
        EXPECT_FALSE(QFileInfo::exists(at("@new")));
        // The link must still be a link, not replaced by a regular file of the same name.
        EXPECT_TRUE(QFileInfo(at("@link")).isSymLink());
        // lstat looks at the entry itself, not what it points to. The FIFO must still be a FIFO,
        // neither removed nor replaced.
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(at("@fifo")).constData(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
    }
}

// The unit goes away after two replies. With --count 0 and no --reconnect, the run is expected to
// end only through that drop, with exit 5 and the two-line message.
TEST(CliDiag, LinkDropExitsFive) {
    SimOptions options;
    options.unplugAfter = 2;
    CSimUnit sim(options);
    ASSERT_TRUE(sim.Start());
    const CliRun run = Cli({"diag", "--port", QString::fromStdString(sim.DevicePath()), "--json",
                            "--count", "0", "--interval", "100"});
    EXPECT_EQ(run.exitCode, 5);
    EXPECT_EQ(run.err, "vkr-cli: the link dropped\n"
                       "vkr-cli: Check the cable and the unit's power; with --reconnect, diag "
                       "waits for the unit and goes on.\n");
}

// check against the simulated unit for five cable, environment and length choices. The expected
// sentence and figures come from CheckLineAndSwitches and zcable, given the same raw reading the
// unit sends.
TEST(CliCheck, TheSimulatedUnitsRateAgainstTheModel) {
    CSimUnit sim;
    ASSERT_TRUE(sim.Start());
    const QString device = QString::fromStdString(sim.DevicePath());
    // The simulated unit reports 5760 kbit/s with its link up, the rate its
    // DIP switches fix.
    const UnitReading reading = [] {
        UnitStatus status;
        status.dslLinkState = "Up\r";
        status.dslDataRate = "5760\r";
        // The default DIP settings with "\r" added, like the raw value the unit sends.
        status.dipSettings = SimOptions{}.dip + "\r";
        return ReadUnit(status);
    }();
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
                                QString::number(c.length), "--interval", kAnsweredPeriod,
                                "--json"});
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        const auto objects = JsonLines(run.out);
        ASSERT_EQ(objects.size(), 1u);
        const QJsonObject& o = objects[0];
        // The model is set up the same way as the run, so modelLength and predictedRate can be
        // worked out independently.
        zcable model;
        model.SetCable(c.cable);
        model.SetEnvironment(c.environment);
        const LineCheck expected =
            CheckLineAndSwitches(c.cable, c.environment, c.length, reading);
        EXPECT_EQ(o["outcome"].toString(), c.outcome);
        EXPECT_EQ(o["text"].toString().toStdString(), expected.text);
        EXPECT_EQ(o["cable"].toInt(), c.cable);
        EXPECT_EQ(o["environmentName"].toString(), zcable::GetEnvironmentName(c.environment));
        EXPECT_EQ(o["length"].toDouble(), c.length);
        EXPECT_EQ(o["dslLinkState"].toString(), "Up");
        EXPECT_EQ(o["dslDataRate"].toString(), "5760");
        EXPECT_EQ(o["measuredRate"].toDouble(), 5760);
        // "no length" has no model figures. "no prediction" has modelLength and predictedRate but
        // no percent. Only "compared" carries percent.
        const bool modelled = std::string(c.outcome) != "no length";
        ASSERT_EQ(o.contains("modelLength"), modelled);
        ASSERT_EQ(o.contains("predictedRate"), modelled);
        ASSERT_EQ(o.contains("percent"), std::string(c.outcome) == "compared");
        if (!modelled)
            continue;
        // modelLength is the model's length for the measured 5760 kbit/s, compared exactly.
        EXPECT_EQ(o["modelLength"].toDouble(), model.GetReach(5760));
        EXPECT_NEAR(o["predictedRate"].toDouble(), model.GetDataRate(c.length), 0.5);
        if (o.contains("percent")) {
            // percent = measured / predicted * 100. For cable 0, env 0 and 3000, where reach
            // prints 3810, that is 5760 / 3810 * 100, about 151.2.
            EXPECT_NEAR(o["percent"].toDouble(), 5760.0 / model.GetDataRate(c.length) * 100, 0.05);
        }
        EXPECT_EQ(o["switchRate"].toDouble(), 5760);
        EXPECT_NE(o["text"].toString().indexOf("set by the DIP switches"), -1);
    }

    // Without --json: the sentence alone.
    const CliRun plain = Cli({"check", "--port", device, "--cable", "0", "--env", "0", "--length",
                              "3000", "--interval", kAnsweredPeriod});
    // Without --json, standard output is exactly the sentence followed by one newline.
    EXPECT_EQ(plain.exitCode, 0);
    EXPECT_EQ(plain.out.toStdString(), CheckLineAndSwitches(0, 0, 3000, reading).text + "\n");
}

// check fails the way diag does: 4 for a silent unit, 3 for a missing device, 6 when no reply
// completes. In the last case --json still prints one object, whose error is "no reply".
TEST(CliCheck, FailuresHaveDiagsExitCodes) {
    const QStringList choice{"--cable", "0", "--env", "0", "--length", "3000", "--interval", "100"};
    SimOptions silentOptions;
    silentOptions.scenario = SimScenario::Silent;
    CSimUnit silent(silentOptions);
    ASSERT_TRUE(silent.Start());
    const CliRun noUnit =
        Cli(QStringList{"check", "--port", QString::fromStdString(silent.DevicePath())} + choice);
    EXPECT_EQ(noUnit.exitCode, 4);
    EXPECT_EQ(noUnit.err, "vkr-cli: No VKR unit found!\n" + kNoUnitHint);
    EXPECT_TRUE(noUnit.out.isEmpty());

    const CliRun missing = Cli(QStringList{"check", "--port", "/dev/vkr-no-such-device"} + choice);
    EXPECT_EQ(missing.exitCode, 3);
    EXPECT_EQ(missing.err, "vkr-cli: Unable to open COM-port...\n"
                           "vkr-cli: /dev/vkr-no-such-device: No such file or directory\n"
                           "vkr-cli: The device is not there: is the cable plugged in?\n");

    // A unit whose replies never complete: no record to compare, said as diag says it.
    SimOptions noPromptOptions;
    noPromptOptions.scenario = SimScenario::NoPrompt;
    CSimUnit noPrompt(noPromptOptions);
    ASSERT_TRUE(noPrompt.Start());
    const CliRun noReply = Cli(
        QStringList{"check", "--port", QString::fromStdString(noPrompt.DevicePath()), "--json"} +
        choice);
    EXPECT_EQ(noReply.exitCode, 6);
    const auto objects = JsonLines(noReply.out);
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0]["error"].toString(), "no reply");
}

// Four simulated devices are asked in one run: three answer with serials SN-1 to SN-3, and the one
// with an empty serial stays silent. The run must finish within a second, and each device must be
// reported by its path.
TEST(CliFind, ThreeUnitsAndASilentOneWithinASecond) {
    std::vector<std::unique_ptr<CSimUnit>> sims;
    QStringList args = {"find", "--json"};
    for (const char* serial : {"SN-1", "SN-2", "SN-3", ""}) {
        SimOptions options;
        options.serialNumber = serial;
        // The empty serial marks the silent device.
        if (!*serial)
            options.scenario = SimScenario::Silent;
        sims.push_back(std::make_unique<CSimUnit>(options));
        ASSERT_TRUE(sims.back()->Start());
        args << "--device" << QString::fromStdString(sims.back()->DevicePath());
    }
    QElapsedTimer clock;
    clock.start();
    const CliRun run = Cli(args);
    const qint64 elapsed = clock.elapsed();
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    // The silent device must not hold the whole run past 1000 ms.
    EXPECT_LT(elapsed, 1000);

    std::map<QString, QJsonObject> byPath;
    for (const QJsonObject& o : JsonLines(run.out))
        byPath[o["path"].toString()] = o;
    for (std::size_t i = 0; i < sims.size(); ++i) {
        SCOPED_TRACE(i);
        // operator[] gives an empty object for a path find did not report, so a missing row shows
        // up as failed checks, not a crash.
        const QJsonObject o = byPath[QString::fromStdString(sims[i]->DevicePath())];
        if (i < 3) {
            EXPECT_EQ(o["result"].toString(), "unit");
            EXPECT_EQ(o["unit"].toString(), "VKR-SIM");
            EXPECT_EQ(o["serialNumber"].toString(), QString("SN-%1").arg(i + 1));
        } else {
            EXPECT_EQ(o["result"].toString(), "no answer");
        }
    }
    // The USB ports of this machine may be listed too; none of ours twice.
    EXPECT_EQ(std::count_if(byPath.begin(), byPath.end(),
                            [](const auto& p) { return p.second["result"] == "unit"; }),
              3);

    // Text: path, "unit", type and serial number; no unit at all exits 4.
    const CliRun one = Cli({"find", "--device", QString::fromStdString(sims[0]->DevicePath())});
    EXPECT_TRUE(one.out.contains(QByteArray::fromStdString(sims[0]->DevicePath()) +
                                 "\tunit\tVKR-SIM\tSN-1\n"))
        << one.out.toStdString();
    QTemporaryDir dir;
    const CliRun none = Cli({"find", "--device", QString::fromStdString(sims[3]->DevicePath()),
                             "--device", dir.filePath("ttyUSB9")});
    // Exit 4 is expected only when nothing in the output answered as a unit.
    if (!none.out.contains("\tunit\t")) { // a real unit on this machine would answer
        EXPECT_EQ(none.exitCode, 4);
    }
    EXPECT_TRUE(
        none.out.contains(QByteArray::fromStdString(sims[3]->DevicePath()) + "\tno answer\n"));
    // A path that does not exist is reported as "missing", followed by the system's reason.
    EXPECT_TRUE(none.out.contains(dir.filePath("ttyUSB9").toUtf8() +
                                  "\tmissing\tNo such file or directory\n"));
}

// The unit sits behind a link. The first one drops after three replies, and a second unit with
// another serial is put behind the same link once diag says it is waiting. The run must go on to
// five records and exit 0.
TEST(CliDiag, ReconnectWaitsForTheUnitAndGoesOn) {
    QTemporaryDir dir;
    const std::string link = dir.filePath("unit").toStdString();
    auto plug = [&](const std::string& serial, int unplugAfter) {
        return PlugBehind(link, serial, unplugAfter);
    };
    auto first = plug("SN-1", 3);

    QProcess process;
    const QString log = dir.filePath("snm.txt");
    process.start(VKR_CLI_PATH, {"diag", "--port", QString::fromStdString(link), "--reconnect",
                                 "--json", "--count", "5", "--interval", "100", "--snm-log", log});
    QByteArray err;
    // readAllStandardError empties the buffer, so every read is appended to err. A message that
    // arrives in pieces is still found.
    auto errHas = [&](const QByteArray& text) {
        return WaitFor(
            [&] {
                err += process.readAllStandardError();
                return err.contains(text);
            },
            kPatientMs);
    };
    // The second unit is plugged in only after this line, so the run is known to have seen the
    // drop first.
    ASSERT_TRUE(errHas("vkr-cli: the link dropped; waiting for the unit on " +
                       QByteArray::fromStdString(link) + "\n"))
        << err.toStdString();
    auto second = plug("SN-2", 0);
    ASSERT_TRUE(process.waitForFinished(kPatientMs));
    err += process.readAllStandardError();
    EXPECT_EQ(process.exitCode(), 0) << err.toStdString();
    EXPECT_TRUE(err.contains("vkr-cli: the unit answers again on " +
                             QByteArray::fromStdString(link) + "\n"))
        << err.toStdString();
    EXPECT_TRUE(err.contains("vkr-cli: a different unit answers now: serial number SN-2 (was "
                             "SN-1)\n"))
        << err.toStdString();
    EXPECT_FALSE(err.contains("the link dropped\n")); // not the exit-5 message

    // Records from both units, none invented for the gap; the log went on.
    QStringList serials; // of the complete records; a slow tick prints "no reply"
    int records = 0;
    for (const QJsonObject& o : JsonLines(process.readAllStandardOutput())) {
        ++records;
        if (o.contains("serialNumber"))
            serials << o["serialNumber"].toString();
    }
    // Five records in all: complete ones plus "no reply" ones for slow ticks, none made up for the
    // time without a unit.
    EXPECT_EQ(records, 5);
    EXPECT_TRUE(serials.contains("SN-1")) << serials.join(',').toStdString();
    ASSERT_FALSE(serials.isEmpty());
    // SN-2 must give the last complete record, so the run kept polling after the swap.
    EXPECT_EQ(serials.last(), "SN-2");
    // One CRLF line per complete record. A tick without a complete reply writes nothing to the
    // log.
    EXPECT_EQ(Contents(log).count("\r\n"), serials.size());
}

// Two faulty scenarios times three command forms make six runs. Each must exit 6 and print "no
// reply" on standard output.
TEST(CliDiag, AUnitThatNeverRepliesInFullExitsSix) {
    const QStringList checkArgs{"--cable", "0", "--env", "0", "--length", "3000"};
    struct Row {
        const char* name;
        QStringList args;
        const char* why;
    };
    const Row rows[] = {
        {"diag", {"diag", "--count", "2"}, ": no poll got a complete reply (2 of 2 failed)\n"},
        {"diag --json", {"diag", "--count", "2", "--json"}, ": no poll got a complete reply"},
        {"check", QStringList{"check"} + checkArgs, ": the poll got no complete reply"},
    };
    // Every run on a unit of its own, all started together: each waits out
    // its polls on real time, which they need not do one after another.
    struct Run {
        std::string name;
        const Row* row;
        // The sim and the QProcess are held by pointer, so moving Run into the vector never moves
        // those objects themselves.
        std::unique_ptr<CSimUnit> sim;
        QString port;
        QStringList args;
        std::unique_ptr<QProcess> cli;
    };
    std::vector<Run> runs;
    for (const SimScenario scenario : {SimScenario::NoPrompt, SimScenario::Garbage}) {
        for (const Row& row : rows) {
            SimOptions options;
            options.scenario = scenario;
            Run r;
            r.name = std::string(scenario == SimScenario::NoPrompt ? "noprompt " : "garbage ") +
                     row.name;
            // Points into rows, which outlives every run.
            r.row = &row;
            r.sim = std::make_unique<CSimUnit>(options);
            ASSERT_TRUE(r.sim->Start()) << r.name;
            r.port = QString::fromStdString(r.sim->DevicePath());
            // The row's arguments, then the port and a 100 ms interval.
            r.args = row.args + QStringList{"--port", r.port, "--interval", "100"};
            r.cli = std::make_unique<QProcess>();
            // Every process is started before any is finished, so the six runs wait out their
            // polls at the same time.
            StartCli(*r.cli, r.args);
            runs.push_back(std::move(r));
        }
    }
    for (Run& r : runs) {
        SCOPED_TRACE(r.name);
        const CliRun run = FinishCli(*r.cli, r.args);
        EXPECT_EQ(run.exitCode, 6);
        // Only the start is compared. The --json and check forms may add more after it.
        EXPECT_TRUE(run.err.startsWith("vkr-cli: " + r.port.toUtf8() + r.row->why))
            << run.err.toStdString();
        EXPECT_TRUE(run.out.contains("no reply")) << run.out.toStdString();
        ExpectPrefixed(run.err);
    }
}

// The table view must show cleaned values, with no trace of "\r". parse must give the same clean
// values and decoded words unless --raw asks for the stored ones.
TEST(CliOutput, ValuesAreCleanUnlessAskedForRaw) {
    CSimUnit sim;
    ASSERT_TRUE(sim.Start());
    const CliRun table =
        Cli({"diag", "--port", QString::fromStdString(sim.DevicePath()), "--interval",
             kAnsweredPeriod});
    EXPECT_EQ(table.exitCode, 0) << table.err.toStdString();
    // Each name is padded to 17 characters: "dslLinkState" is 12 plus 5 spaces, and "unit" is 4
    // plus 13. The leading and trailing "\n" make each one a whole line.
    for (const char* line :
         {"\nunit             VKR-SIM\n", "\ndslLinkState     Up\n", "\ndslDataRate      5760\n"}) {
        EXPECT_TRUE(table.out.contains(line)) << line << table.out.toStdString();
    }
    // "\\r" is a backslash followed by r, so an escaped carriage return must not appear either.
    EXPECT_FALSE(table.out.contains("\\r")) << table.out.toStdString();

    // parse gives what diag --json gives; --raw what the parser stored.
    const QByteArray capture = QByteArray::fromStdString(WorkedExampleWithPrompt());
    const auto clean = JsonLines(Cli({"parse"}, capture).out);
    const auto raw = JsonLines(Cli({"parse", "--raw"}, capture).out);
    ASSERT_EQ(clean.size(), 1u);
    ASSERT_EQ(raw.size(), 1u);
    EXPECT_EQ(clean[0]["unit"].toString(), "TYPE-1");
    EXPECT_EQ(raw[0]["unit"].toString(), "TYPE-1\r");
    // The decoded words appear only in the clean form.
    EXPECT_TRUE(clean[0].contains("ethLinkStatusText"));
    EXPECT_FALSE(raw[0].contains("ethLinkStatusText"));
}

// Each row fixes the exit code and the whole of standard error, and standard output must stay
// empty. The unknown names near a real one get a "did you mean" suggestion; "--verbose", near
// nothing, points to --help instead.
TEST(CliMessages, SayWhatFailedWhyAndWhatToDo) {
    QTemporaryDir dir;
    struct Row {
        QStringList args;
        int exitCode;
        QByteArray err; // the whole of standard error
    };
    const Row rows[] = {
        {{"check", "--port", "3", "--env", "0", "--length", "3000"},
         2,
         "vkr-cli: check needs --cable: the cable's diameter, 0 to 5\n"},
        {{"reach", "--cable", "0", "--env", "0"},
         2,
         "vkr-cli: reach needs --length or --rate: give either\n"},
        {{"parse", dir.path()},
         1,
         "vkr-cli: " + dir.path().toUtf8() +
             ": cannot be read: Is a directory\n"
             "vkr-cli: parse reads a capture file, or standard input when FILE is absent or "
             "'-'.\n"},
        {{"diag", "--prot", "3"},
         2,
         "vkr-cli: diag: unknown option '--prot'; did you mean --port?\n"},
        {{"find", "--devcie", "x"},
         2,
         "vkr-cli: find: unknown option '--devcie'; did you mean --device?\n"},
        {{"monitor", "--port", "1", "--verbose"},
         2,
         "vkr-cli: monitor: unknown option '--verbose'; 'vkr-cli monitor --help' lists them\n"},
        {{"daig", "--port", "3"}, 2, "vkr-cli: unknown command 'daig'; did you mean diag?\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args.join(' ').toStdString());
        const CliRun run = Cli(row.args);
        EXPECT_EQ(run.exitCode, row.exitCode);
        EXPECT_EQ(run.err, row.err);
        EXPECT_EQ(run.out, "");
    }
}

// diag and check accept --device as well as --port, and find accepts --port as well as --device.
// Each form must reach the unit.
TEST(CliOptions, PortAndDeviceNameThePortInEveryCommand) {
    CSimUnit sim;
    ASSERT_TRUE(sim.Start());
    const QString device = QString::fromStdString(sim.DevicePath());
    const QStringList check{"check", "--cable", "0", "--env", "0", "--length", "3000"};
    const QStringList fast{"--interval", kAnsweredPeriod};
    struct Row {
        QStringList args;
        const char* out; // found in standard output
    };
    const Row rows[] = {
        {QStringList{"diag", "--device", device, "--json"} + fast, "\"unit\":\"VKR-SIM\""},
        {check + QStringList{"--device", device, "--json"} + fast, "\"dslDataRate\":\"5760\""},
        {{"find", "--port", device}, "\tunit\tVKR-SIM\t"},
        {{"find", "--device", device}, "\tunit\tVKR-SIM\t"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args.join(' ').toStdString());
        const CliRun run = Cli(row.args);
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        EXPECT_TRUE(run.out.contains(row.out)) << run.out.toStdString();
    }
}

// Qt's SQL library only recommends its SQLite driver, so a system can lack it;
// every command that opens a recording then names the package that has it.
TEST(CliMessages, WithoutTheSqliteDriverTheyNameItsPackage) {
    // A copy of vkr-cli in a folder of its own, so the qt.conf beside it applies only to this
    // copy.
    QTemporaryDir dir;
    // vkr-cli beside a qt.conf that sends Qt for its plugins to an empty folder.
    const QString cli = dir.filePath("vkr-cli");
    ASSERT_TRUE(QFile::copy(VKR_CLI_PATH, cli));
    ASSERT_TRUE(QDir(dir.path()).mkdir("no-plugins"));
    QFile conf(dir.filePath("qt.conf"));
    ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
    // Qt reads qt.conf beside the program, and the Plugins path points at an empty folder, so no
    // SQL driver plugin can load.
    conf.write("[Paths]\nPlugins=" + QFile::encodeName(dir.filePath("no-plugins")) + "\n");
    conf.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // QT_PLUGIN_PATH would add plugin folders back. HOME and XDG_CONFIG_HOME keep the user's own
    // settings out of the run.
    env.remove("QT_PLUGIN_PATH");
    env.insert("HOME", dir.path());
    env.insert("XDG_CONFIG_HOME", dir.path());
    // As far as a reader looks before opening the database: the SQLite header.
    const QString old = dir.filePath("old.vkr");
    QFile header(old);
    ASSERT_TRUE(header.open(QIODevice::WriteOnly));
    // The string constructor with 16 takes the 15 characters and their NUL. Then 16 + 84 = 100
    // bytes: the length of a SQLite database header, with the magic string in front.
    header.write(QByteArray("SQLite format 3", 16) + QByteArray(84, '\0'));
    header.close();
    CSimUnit sim;
    ASSERT_TRUE(sim.Start());
    const QString fresh = dir.filePath("new.vkr");
    const QStringList rows[] = {
        {"record", "--port", QString::fromStdString(sim.DevicePath()), "--out", fresh},
        {"export", old, "--csv"},
        {"report", old, "-o", dir.filePath("report.html")},
    };
    for (const QStringList& args : rows) {
        SCOPED_TRACE(args.join(' ').toStdString());
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(cli, args);
        // Each command must exit 1 normally, name the package and not pass on Qt's "Driver not
        // loaded". Nothing may reach standard output.
        ASSERT_TRUE(process.waitForFinished(30000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 1);
        const QByteArray err = process.readAllStandardError();
        EXPECT_TRUE(err.contains("install the package libqt6sql6-sqlite")) << err.toStdString();
        EXPECT_FALSE(err.contains("Driver not loaded")) << err.toStdString();
        EXPECT_TRUE(process.readAllStandardOutput().isEmpty());
    }
    // record must not leave the new recording behind when it cannot use it.
    EXPECT_FALSE(QFileInfo::exists(fresh)) << "a recording that cannot be kept is left behind";
}
