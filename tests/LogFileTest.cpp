#include "LogFile.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <thread>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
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

namespace {

// What a log path can be made to point at, built in a scratch folder.
enum class Made { Nothing, File, EmptyFile, SymlinkToFile, DanglingSymlink, Fifo, Socket, Folder };

void Make(const QTemporaryDir& dir, const QString& path, Made what) {
    const QByteArray name = QFile::encodeName(path);
    switch (what) {
    case Made::Nothing:
        break;
    case Made::File:
        WriteFile(path, "precious\n");
        break;
    case Made::EmptyFile:
        WriteFile(path, "");
        break;
    case Made::SymlinkToFile:
        WriteFile(dir.filePath("target"), "precious\n");
        ASSERT_EQ(::symlink(QFile::encodeName(dir.filePath("target")).constData(), name), 0);
        break;
    case Made::DanglingSymlink:
        ASSERT_EQ(::symlink(QFile::encodeName(dir.filePath("target")).constData(), name), 0);
        break;
    case Made::Fifo:
        ASSERT_EQ(::mkfifo(name.constData(), 0600), 0);
        break;
    case Made::Socket: {
        const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(s, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        ASSERT_LT(static_cast<std::size_t>(name.size()), sizeof address.sun_path);
        std::memcpy(address.sun_path, name.constData(), static_cast<std::size_t>(name.size()));
        ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(s);
        break;
    }
    case Made::Folder:
        ASSERT_TRUE(QDir(dir.path()).mkdir("log.txt"));
        break;
    }
}

} // namespace

// Every kind of path a log may be pointed at, and what is left of it: a
// refused target keeps every byte, a dangling link creates nothing.
TEST(LogTarget, TakesOnlyRegularFilesItWasAskedFor) {
    struct Case {
        const char* name;
        Made made;
        LogOpenMode mode;
        LogRefusal refusal;
        const char* reason; // part of the refusal's text
        QByteArray after;   // what a file at the log path reads afterwards
    };
    const Case cases[] = {
        {"new file", Made::Nothing, LogOpenMode::New, LogRefusal::None, "", "line\n"},
        {"empty file, new", Made::EmptyFile, LogOpenMode::New, LogRefusal::None, "", "line\n"},
        {"file, new", Made::File, LogOpenMode::New, LogRefusal::NotEmpty, "holds 9 bytes",
         "precious\n"},
        {"file, replace", Made::File, LogOpenMode::Replace, LogRefusal::None, "", "line\n"},
        {"file, append", Made::File, LogOpenMode::Append, LogRefusal::None, "", "precious\nline\n"},
        {"symlink to a file", Made::SymlinkToFile, LogOpenMode::Replace, LogRefusal::NotRegular,
         "is a symbolic link", "precious\n"},
        {"symlink, append", Made::SymlinkToFile, LogOpenMode::Append, LogRefusal::NotRegular,
         "is a symbolic link", "precious\n"},
        {"dangling symlink", Made::DanglingSymlink, LogOpenMode::Replace, LogRefusal::NotRegular,
         "is a symbolic link", ""},
        {"fifo", Made::Fifo, LogOpenMode::Append, LogRefusal::NotRegular, "is a FIFO", ""},
        {"socket", Made::Socket, LogOpenMode::Replace, LogRefusal::NotRegular, "is a socket", ""},
        {"folder", Made::Folder, LogOpenMode::Replace, LogRefusal::NotRegular, "is a directory",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath("log.txt");
        Make(dir, path, c.made);
        {
            // A target looked at and dropped changes nothing either.
            const LogTarget probe = OpenLogTarget(path, c.mode);
            EXPECT_EQ(probe.Refusal(), c.refusal);
            EXPECT_EQ(probe.Ok(), c.refusal == LogRefusal::None);
        }
        CLogFile log;
        const bool opened = log.Open(path, c.mode);
        EXPECT_EQ(opened, c.refusal == LogRefusal::None) << log.Error().toStdString();
        if (opened)
            EXPECT_TRUE(log.WriteLine("line\n"));
        else
            EXPECT_TRUE(log.Error().contains(c.reason)) << log.Error().toStdString();
        log.Close();
        // Still what it was; only files are read back (a FIFO would block the read).
        struct stat st {};
        const bool there = ::lstat(QFile::encodeName(path).constData(), &st) == 0;
        switch (c.made) {
        case Made::Fifo:
            EXPECT_TRUE(there && S_ISFIFO(st.st_mode));
            break;
        case Made::Socket:
            EXPECT_TRUE(there && S_ISSOCK(st.st_mode));
            break;
        case Made::Folder:
            EXPECT_TRUE(there && S_ISDIR(st.st_mode));
            break;
        case Made::SymlinkToFile:
        case Made::DanglingSymlink:
            EXPECT_TRUE(there && S_ISLNK(st.st_mode));
            break;
        default:
            EXPECT_EQ(Contents(path), c.after);
        }
        if (c.made == Made::SymlinkToFile) {
            EXPECT_EQ(Contents(dir.filePath("target")), "precious\n");
        }
        if (c.made == Made::DanglingSymlink) {
            EXPECT_FALSE(QFileInfo::exists(dir.filePath("target")));
        }
    }
}

// The look before the open cannot stand for the open: the name may turn into
// a link in between. Another thread swaps the name between a plain file and
// a link to a precious one while targets are opened; whatever each open
// finds, it never takes the file behind the link.
TEST(LogTarget, ALinkSwappedInAfterTheLookIsNotFollowed) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray name = QFile::encodeName(dir.filePath("log.txt"));
    const QByteArray plain = QFile::encodeName(dir.filePath("plain"));
    const QByteArray precious = QFile::encodeName(dir.filePath("target"));
    const QByteArray linkTmp = QFile::encodeName(dir.filePath("link.tmp"));
    const QByteArray plainTmp = QFile::encodeName(dir.filePath("plain.tmp"));
    WriteFile(dir.filePath("plain"), "");
    WriteFile(dir.filePath("target"), "precious\n");
    struct stat st {};
    ASSERT_EQ(::stat(plain.constData(), &st), 0);
    const LogFileId plainId{quint64(st.st_dev), quint64(st.st_ino)};
    ASSERT_EQ(::stat(precious.constData(), &st), 0);
    const LogFileId preciousId{quint64(st.st_dev), quint64(st.st_ino)};
    ASSERT_EQ(::link(plain.constData(), name.constData()), 0);

    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        // Each rename puts the other kind at the name at once: it never goes missing.
        while (!stop.load()) {
            if (::symlink(precious.constData(), linkTmp.constData()) == 0)
                ::rename(linkTmp.constData(), name.constData());
            if (::link(plain.constData(), plainTmp.constData()) == 0)
                ::rename(plainTmp.constData(), name.constData());
        }
    });
    int followed = 0;
    int opened = 0;
    for (int i = 0; i < 20000 && followed == 0; ++i) {
        const LogTarget target = OpenLogTarget(QString::fromLocal8Bit(name), LogOpenMode::Append);
        if (!target.Ok())
            continue;
        ++opened;
        if (target.Id() == preciousId)
            ++followed;
        else
            EXPECT_EQ(target.Id(), plainId);
    }
    stop = true;
    swapper.join();
    EXPECT_EQ(followed, 0) << "an open went through the link to the file behind it";
    EXPECT_GT(opened, 0);
}

TEST(LogTarget, DevicesAreRefusedWithoutBeingOpened) {
    // /dev/full takes a seek and fails every write: as a log it only misleads.
    for (const char* device : {"/dev/null", "/dev/full"}) {
        SCOPED_TRACE(device);
        if (!QFileInfo::exists(device))
            continue;
        for (LogOpenMode mode : {LogOpenMode::Replace, LogOpenMode::Append}) {
            const LogTarget target = OpenLogTarget(device, mode);
            EXPECT_FALSE(target.Ok());
            EXPECT_EQ(target.Refusal(), LogRefusal::NotRegular);
            EXPECT_EQ(target.Reason(), "is a character device");
        }
    }
}

// A file of the kernel's /proc looks regular and, to root, opens for writing;
// only its writes fail. It is refused at once, in every mode, with what it
// is, not with the words of a failed seek.
TEST(LogTarget, KernelFilesAreRefusedWithWhatTheyAre) {
    const char* const status = "/proc/self/status";
    if (!QFileInfo::exists(status))
        GTEST_SKIP() << "no /proc here";
    for (LogOpenMode mode : {LogOpenMode::Replace, LogOpenMode::Append, LogOpenMode::New}) {
        SCOPED_TRACE(static_cast<int>(mode));
        const LogTarget target = OpenLogTarget(status, mode);
        EXPECT_FALSE(target.Ok());
        EXPECT_EQ(target.Refusal(), LogRefusal::NotRegular);
        EXPECT_EQ(target.Reason().toStdString(),
                  "is a file of the kernel's proc file system, not one on a disk");
        CLogFile log;
        EXPECT_FALSE(log.Open(status, mode));
        EXPECT_EQ(log.Error().toStdString(), target.Reason().toStdString());
    }
}

TEST(LogTarget, NothingIsEmptiedOrLeftBehindUntilAdopted) {
    QTemporaryDir dir;
    const QString kept = dir.filePath("kept.txt");
    WriteFile(kept, "precious\n");
    const QString fresh = dir.filePath("fresh.txt");
    {
        LogTarget replace = OpenLogTarget(kept, LogOpenMode::Replace);
        ASSERT_TRUE(replace.Ok());
        EXPECT_EQ(replace.Size(), 9);
        LogTarget created = OpenLogTarget(fresh, LogOpenMode::New);
        ASSERT_TRUE(created.Ok());
        EXPECT_TRUE(created.Created());
        // Another name for the same file has the same identity.
        const LogTarget again = OpenLogTarget(dir.path() + "/./kept.txt", LogOpenMode::Append);
        EXPECT_EQ(again.Id(), replace.Id());
        EXPECT_FALSE(again.Id() == created.Id());
    }
    EXPECT_EQ(Contents(kept), "precious\n");
    EXPECT_FALSE(QFileInfo::exists(fresh));

    LogTarget replace = OpenLogTarget(kept, LogOpenMode::Replace);
    const int fd = replace.Adopt();
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(Contents(kept), "");
}
