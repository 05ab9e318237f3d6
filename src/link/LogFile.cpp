/*
 * Writes trend log lines through a descriptor adopted from a LogTarget, and the named Open only
 * builds that target with OpenLogTarget. Once the open succeeds, the QFile owns the descriptor and
 * closes it.
 */
#include "LogFile.h"

#include <unistd.h>

bool CLogFile::Open(const QString& name, LogOpenMode mode) {
    return Open(OpenLogTarget(name, mode));
}

bool CLogFile::Open(LogTarget target) {
    // A file already open is closed first, and path and id are kept even when this open then
    // fails.
    Close();
    path = target.Path();
    id = target.Id();
    const LogOpenMode mode = target.Mode();
    const int fd = target.Adopt();
    if (fd < 0) {
        error = target.Reason();
        return false;
    }
    // Unbuffered: every write goes straight to the system.
    QIODevice::OpenMode how = QIODevice::WriteOnly | QIODevice::Unbuffered;
    if (mode == LogOpenMode::Append)
        how |= QIODevice::Append;
    if (!file.open(fd, how, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        error = file.errorString();
        return false;
    }
    error.clear();
    return true;
}

void CLogFile::Close() {
    if (file.isOpen())
        file.close();
}

bool CLogFile::WriteLine(std::string_view line) {
    if (!file.isOpen())
        return false;
    // The size before the write is where a partial line gets cut back to.
    const qint64 start = file.size();
    const qint64 written = file.write(line.data(), static_cast<qint64>(line.size()));
    if (written == static_cast<qint64>(line.size()))
        return true;
    // A full disk or a size limit took only part of the line.
    if (written > 0)
        file.resize(start);
    return false;
}
