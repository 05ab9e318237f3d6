#pragma once

#include <QString>
#include <QtGlobal>

enum class LogOpenMode {
    Replace, // created or emptied
    Append,  // created or appended to
    New,     // created, or an existing empty file; one with content is refused
};

// A file as the system knows it, whatever name led to it.
struct LogFileId {
    quint64 device = 0;
    quint64 inode = 0;
    bool operator==(const LogFileId&) const = default;
};

// Why a path was not taken as a log.
enum class LogRefusal {
    None,
    NotRegular, // a link, FIFO, socket, device or directory
    NotEmpty,   // New asked for, the file has content
    SameFile,   // the file another log of ours already writes
    CannotOpen, // the system said no (missing folder, permissions, ...)
};

// An open descriptor for a log file, or the reason there is none. Nothing has
// been emptied yet: Replace takes effect when a log adopts the target, so a
// caller opening several can check them all (and their identity) first.
// A file this target created and nobody adopted is removed again on
// destruction, so a refused run leaves no trace.
class LogTarget {
  public:
    LogTarget() = default;
    LogTarget(LogTarget&& other) noexcept;
    LogTarget& operator=(LogTarget&& other) noexcept;
    LogTarget(const LogTarget&) = delete;
    LogTarget& operator=(const LogTarget&) = delete;
    ~LogTarget();

    bool Ok() const { return fd >= 0; }
    const QString& Path() const { return path; }
    LogOpenMode Mode() const { return mode; }
    LogRefusal Refusal() const { return refusal; }
    // What the path is or what went wrong, e.g. "is a symbolic link"; empty
    // when Ok. Callers put the path and their own name for the log before it.
    const QString& Reason() const { return reason; }
    LogFileId Id() const { return id; }
    qint64 Size() const { return size; }
    bool Created() const { return created; }

    // Turns an open target into a refusal (e.g. it is another log's file).
    void Refuse(LogRefusal why, const QString& text);
    // Empties the file when the mode is Replace; false with a reason if that
    // fails. Then hands the descriptor over: the caller closes it.
    int Adopt();

  private:
    friend LogTarget OpenLogTarget(const QString& path, LogOpenMode mode);
    void Drop();

    int fd = -1;
    QString path;
    LogOpenMode mode = LogOpenMode::New;
    LogRefusal refusal = LogRefusal::None;
    QString reason;
    LogFileId id;
    qint64 size = 0;
    bool created = false;
};

// Opens `path` for writing a log. Only a regular file is taken: a symbolic
// link at the last component is not followed, a FIFO or device is never
// waited on (checked before opening, and again on the open descriptor), and
// an existing file with content is refused in New mode. A file of the
// kernel's own file systems (/proc, /sys, ...) is no log either. A missing file is
// created (in the mode's folder rules: the folder must exist).
LogTarget OpenLogTarget(const QString& path, LogOpenMode mode);
