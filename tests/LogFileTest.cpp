#include "LogFile.h"
#include "TestFiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {} // namespace

TEST(LogFile, OpenModes) {
    struct Case {
        const char* name;
        LogOpenMode mode;
        bool exists;
        QByteArray after;
    };
    const Case cases[] = {
        {"replace empties", LogOpenMode::Replace, true, "line\r\n"},
        {"append keeps", LogOpenMode::Append, true, "old\r\nline\r\n"},
        {"replace creates", LogOpenMode::Replace, false, "line\r\n"},
        {"append creates", LogOpenMode::Append, false, "line\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath("log.txt");
        if (c.exists)
            WriteFile(path, "old\r\n");
        CLogFile log;
        ASSERT_TRUE(log.Open(path, c.mode));
        EXPECT_TRUE(log.WriteLine("line\r\n"));
        log.Close();
        EXPECT_EQ(Contents(path), c.after);
    }
}

TEST(LogFile, ALineCutShortByTheDiskIsTakenBackWhole) {
    struct Case {
        const char* name;
        LogOpenMode mode;
        QByteArray before;
    };
    const Case cases[] = {
        {"replace", LogOpenMode::Replace, ""},
        {"append", LogOpenMode::Append, "0123456789\r\n"},
    };
    const std::string line = "2026-12-15 08:00:00, UP, OK\r\n"; // 29 bytes
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath("log.txt");
        WriteFile(path, c.before);
        // The file may grow to the first line and half of the second: the
        // system then writes the second line short, as on a full disk.
        const rlim_t limit = rlim_t(c.before.size()) + line.size() + line.size() / 2;
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit r{};
            getrlimit(RLIMIT_FSIZE, &r);
            r.rlim_cur = limit;
            setrlimit(RLIMIT_FSIZE, &r);
            CLogFile log;
            int status = 0;
            if (!log.Open(path, c.mode))
                status |= 1;
            if (!log.WriteLine(line))
                status |= 2;
            if (log.WriteLine(line)) // cut short
                status |= 4;
            if (log.WriteLine(line)) // nothing fits now
                status |= 8;
            _exit(status);
        }
        int status = -1;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1 open failed, 2 first line failed, 4 short line "
                                             "reported written, 8 line past the limit reported";
        EXPECT_EQ(Contents(path), c.before + QByteArray::fromStdString(line));
    }
}
