#include "LogFile.h"

bool CLogFile::Open(const QString& path, LogOpenMode mode) {
    Close();
    file.setFileName(path);
    const QIODevice::OpenMode keep =
        mode == LogOpenMode::Append ? QIODevice::Append : QIODevice::Truncate;
    // Unbuffered: every write goes straight to the system.
    return file.open(QIODevice::WriteOnly | keep | QIODevice::Unbuffered);
}

void CLogFile::Close() {
    if (file.isOpen())
        file.close();
}

bool CLogFile::WriteLine(std::string_view line) {
    if (!file.isOpen())
        return false;
    const qint64 written = file.write(line.data(), static_cast<qint64>(line.size()));
    return written == static_cast<qint64>(line.size());
}
