#include "LogFile.h"

bool CLogFile::Open(const QString& path, LogOpenMode mode) {
    Close();
    file.setFileName(path);
    // Unbuffered: every write goes straight to the system.
    const QIODevice::OpenMode how = mode == LogOpenMode::Append
                                        ? QIODevice::WriteOnly | QIODevice::Append
                                        : QIODevice::WriteOnly | QIODevice::Truncate;
    return file.open(how | QIODevice::Unbuffered);
}

void CLogFile::Close() {
    if (file.isOpen())
        file.close();
}

bool CLogFile::WriteLine(std::string_view line) {
    if (!file.isOpen())
        return false;
    const qint64 start = file.size();
    const qint64 written = file.write(line.data(), static_cast<qint64>(line.size()));
    if (written == static_cast<qint64>(line.size()))
        return true;
    // A full disk or a size limit took only part of the line.
    if (written > 0)
        file.resize(start);
    return false;
}
