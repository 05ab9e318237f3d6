#include "LogTarget.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/vfs.h>
#endif

namespace {

QString SystemReason(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// What a non-regular file is, in the words a refusal uses.
QString WhatItIs(mode_t type) {
    if (S_ISLNK(type))
        return QStringLiteral("is a symbolic link");
    if (S_ISFIFO(type))
        return QStringLiteral("is a FIFO (named pipe)");
    if (S_ISSOCK(type))
        return QStringLiteral("is a socket");
    if (S_ISCHR(type))
        return QStringLiteral("is a character device");
    if (S_ISBLK(type))
        return QStringLiteral("is a block device");
    if (S_ISDIR(type))
        return QStringLiteral("is a directory");
    return QStringLiteral("is not a regular file");
}

#ifdef __linux__
// The kernel's own file systems show "files" that are no storage: a write to
// one fails (or changes the kernel), so none is a log. Their names, for the
// refusal; empty for any other file system.
QString KernelFileSystem(const struct statfs& fs) {
    static const struct {
        unsigned long magic;
        const char* name;
    } kKernel[] = {
        {0x9fa0, "proc"},          {0x62656572, "sysfs"},    {0x64626720, "debugfs"},
        {0x74726163, "tracefs"},   {0x73636673, "securityfs"}, {0x27e0eb, "cgroup"},
        {0x63677270, "cgroup2"},   {0x62656570, "configfs"}, {0xcafe4a11, "bpf"},
        {0x6165676c, "pstore"},    {0xde5e81e4, "efivarfs"},
    };
    for (const auto& kernel : kKernel)
        if (static_cast<unsigned long>(fs.f_type) == kernel.magic)
            return QStringLiteral("is a file of the kernel's %1 file system, not one on a disk")
                .arg(QLatin1String(kernel.name));
    return {};
}
#endif

LogFileId IdOf(const struct stat& st) {
    return {static_cast<quint64>(st.st_dev), static_cast<quint64>(st.st_ino)};
}

} // namespace

LogTarget::LogTarget(LogTarget&& other) noexcept {
    *this = std::move(other);
}

LogTarget& LogTarget::operator=(LogTarget&& other) noexcept {
    if (this != &other) {
        Drop();
        fd = std::exchange(other.fd, -1);
        path = std::move(other.path);
        mode = other.mode;
        refusal = other.refusal;
        reason = std::move(other.reason);
        id = other.id;
        size = other.size;
        created = std::exchange(other.created, false);
    }
    return *this;
}

LogTarget::~LogTarget() {
    Drop();
}

void LogTarget::Drop() {
    if (fd < 0)
        return;
    ::close(fd);
    fd = -1;
    // Only the file we made, and only if the name still leads to it.
    struct stat st {};
    if (created && ::lstat(QFile::encodeName(path).constData(), &st) == 0 && IdOf(st) == id &&
        st.st_size == 0)
        ::unlink(QFile::encodeName(path).constData());
    created = false;
}

void LogTarget::Refuse(LogRefusal why, const QString& text) {
    Drop();
    refusal = why;
    reason = text;
}

int LogTarget::Adopt() {
    if (fd < 0)
        return -1;
    if (mode == LogOpenMode::Replace && size > 0 && ::ftruncate(fd, 0) != 0) {
        Refuse(LogRefusal::CannotOpen, "cannot be emptied (" + SystemReason(errno) + ")");
        return -1;
    }
    created = false;
    return std::exchange(fd, -1);
}

LogTarget OpenLogTarget(const QString& path, LogOpenMode mode) {
    LogTarget target;
    target.path = path;
    target.mode = mode;
    const QByteArray name = QFile::encodeName(path);

    // Looked at first, so that a device or FIFO is never opened at all.
    struct stat st {};
    if (::lstat(name.constData(), &st) == 0 && !S_ISREG(st.st_mode)) {
        target.Refuse(LogRefusal::NotRegular, WhatItIs(st.st_mode));
        return target;
    }
#ifdef __linux__
    // Before the open too: as root the open succeeds and only writes fail,
    // otherwise the refusal would read as a missing permission.
    struct statfs fs {};
    if (::statfs(name.constData(), &fs) == 0)
        if (const QString kernel = KernelFileSystem(fs); !kernel.isEmpty()) {
            target.Refuse(LogRefusal::NotRegular, kernel);
            return target;
        }
#endif

    // The same rules again on the open itself: the name may have changed since.
    const int flags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC |
                      (mode == LogOpenMode::Append ? O_APPEND : 0);
    int fd = ::open(name.constData(), flags | O_CREAT | O_EXCL, 0666);
    bool created = fd >= 0;
    if (fd < 0 && errno == EEXIST)
        fd = ::open(name.constData(), flags);
    if (fd < 0) {
        const int error = errno;
        if (::lstat(name.constData(), &st) == 0 && !S_ISREG(st.st_mode))
            target.Refuse(LogRefusal::NotRegular, WhatItIs(st.st_mode));
        else
            target.Refuse(LogRefusal::CannotOpen,
                          "cannot be opened for writing (" + SystemReason(error) + ")");
        return target;
    }
    target.fd = fd;
    target.created = created;
    if (::fstat(fd, &st) != 0) {
        target.Refuse(LogRefusal::CannotOpen, "cannot be examined (" + SystemReason(errno) + ")");
        return target;
    }
    target.id = IdOf(st);
    if (!S_ISREG(st.st_mode)) {
        target.created = false;
        target.Refuse(LogRefusal::NotRegular, WhatItIs(st.st_mode));
        return target;
    }
#ifdef __linux__
    if (::fstatfs(fd, &fs) == 0)
        if (const QString kernel = KernelFileSystem(fs); !kernel.isEmpty()) {
            target.created = false;
            target.Refuse(LogRefusal::NotRegular, kernel);
            return target;
        }
#endif
    target.size = static_cast<qint64>(st.st_size);
    if (mode == LogOpenMode::New && target.size > 0) {
        target.Refuse(LogRefusal::NotEmpty,
                      QStringLiteral("already holds %1 bytes").arg(target.size));
        return target;
    }
    // Writes to a regular file do not block anyway; the flag was only for the open.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return target;
}
