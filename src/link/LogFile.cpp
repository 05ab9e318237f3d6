#include "LogFile.h"

bool CLogFile::Open(const QString& path) {
    Close();
    file.setFileName(path);
    // Unbuffered: every write goes straight to the system.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered);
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
