// vkr-cli record keeps its user informed while the unit is away: on a
// terminal its status line moves on every second and says for how long and
// why the unit has not answered; on standard error a return is announced
// only after a loss.
#include "EventLoop.h"
#include "SimBehindLink.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

TEST(RecordStatus, TheLineCountsTheTimeTheUnitIsAway) {
    // Standard output on a terminal the test holds: the status line is drawn.
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    QByteArray screen;
    const auto read = [&] {
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::read(master, buffer, sizeof buffer)) > 0)
            screen.append(buffer, n);
    };

    QTemporaryDir dir;
    const std::string link = dir.filePath("unit").toStdString();
    auto unit = PlugBehind(link, "SN-1", 3); // gone after three polls, not back
    QProcess record;
    record.setChildProcessModifier([slave] { ::dup2(slave, STDOUT_FILENO); });
    record.start(VKR_CLI_PATH, {"record", "--port", QString::fromStdString(link), "--out",
                                dir.filePath("rec.vkr"), "--interval", "200", "--reconnect"});
    // Away for some seconds: no tick, no event, and still the line moves on.
    const QRegularExpression away(R"(unit away 0:00:(\d\d) \((dropped|no_reply|waiting)\))");
    const auto longestAway = [&] {
        int longest = -1;
        for (auto it = away.globalMatch(QString::fromUtf8(screen)); it.hasNext();)
            longest = std::max(longest, it.next().captured(1).toInt());
        return longest;
    };
    EXPECT_TRUE(WaitFor(
        [&] {
            read();
            return longestAway() >= 3 || record.state() == QProcess::NotRunning;
        },
        kPatientMs))
        << screen.toStdString();
    // Every second from 1 to 3 was shown: the line advanced while nothing came.
    const QString shown = QString::fromUtf8(screen);
    for (const char* second : {"unit away 0:00:01", "unit away 0:00:02", "unit away 0:00:03"}) {
        SCOPED_TRACE(second);
        EXPECT_TRUE(shown.contains(second)) << screen.toStdString();
    }
    // While away the last margin is no news.
    const qsizetype firstAway = shown.indexOf("unit away");
    ASSERT_GE(firstAway, 0);
    const qsizetype lineEnd = shown.indexOf('\r', firstAway);
    EXPECT_FALSE(shown.mid(firstAway, lineEnd - firstAway).contains("SNM"));
    record.terminate();
    EXPECT_TRUE(record.waitForFinished(kPatientMs));
    EXPECT_EQ(record.exitCode(), 0) << record.readAllStandardError().toStdString();
    ::close(slave);
    ::close(master);
}

TEST(RecordStatus, AReturnIsAnnouncedOnlyAfterALoss) {
    QTemporaryDir dir;
    const std::string link = dir.filePath("unit").toStdString();
    auto first = PlugBehind(link, "SN-1", 4);
    QProcess record;
    record.start(VKR_CLI_PATH, {"record", "--port", QString::fromStdString(link), "--out",
                                dir.filePath("rec.vkr"), "--interval", "100", "--reconnect"});
    QByteArray err;
    const auto errHas = [&](const QByteArray& text) {
        return WaitFor(
            [&] {
                err += record.readAllStandardError();
                return err.contains(text) || record.state() == QProcess::NotRunning;
            },
            kPatientMs) &&
               err.contains(text);
    };
    const QByteArray where = QByteArray::fromStdString(link);
    ASSERT_TRUE(errHas("the link dropped; waiting for the unit on " + where)) << err.toStdString();
    // The first connect was no return.
    EXPECT_FALSE(err.contains("answers")) << err.toStdString();
    auto second = PlugBehind(link, "SN-1");
    EXPECT_TRUE(errHas("vkr-cli: the unit answers again on " + where + "\n")) << err.toStdString();
    EXPECT_EQ(err.count("answers again"), 1);
    record.terminate();
    EXPECT_TRUE(record.waitForFinished(kPatientMs));
    EXPECT_EQ(record.exitCode(), 0);
}
