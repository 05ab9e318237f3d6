#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

// A process a test killed leaves the serial library's lock file behind
// (/run/lock/LCK..pts_3, its pid on the first line). Another test's unit may
// get the same pseudo-terminal later, under a sandbox that cannot see that the
// pid is gone: the port would read as held. Removes the locks naming `pid`.
inline void RemoveLocksOf(qint64 pid) {
    const QDir locks("/run/lock");
    for (const QString& name : locks.entryList({"LCK..*"}, QDir::Files)) {
        QFile file(locks.filePath(name));
        if (file.open(QIODevice::ReadOnly) && file.readLine().trimmed().toLongLong() == pid) {
            file.close();
            file.remove();
        }
    }
}

// Whole-file reads and writes for tests that check what landed on disk.

inline QByteArray Contents(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

inline void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// While alive, no file of this process grows past `bytes` (writes beyond fail
// with EFBIG instead of a signal): a disk that is full, on a regular file.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &previous);
        rlimit limited = previous;
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, previousHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    rlimit previous{};
    void (*previousHandler)(int) = nullptr;
};
