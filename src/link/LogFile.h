#pragma once

#include <QFile>
#include <QString>
#include <string_view>

// How an existing log is treated on open: emptied, or kept and written after.
enum class LogOpenMode { Replace, Append };

// A trend log: created or emptied on open (or continued, when asked), each line
// written in one write and handed to the system at once, so a crash loses no
// sample already taken.
class CLogFile {
  public:
    bool Open(const QString& path, LogOpenMode mode = LogOpenMode::Replace);
    void Close();
    bool IsOpen() const { return file.isOpen(); }
    QString Path() const { return file.fileName(); }
    // false when the line did not reach the file whole.
    bool WriteLine(std::string_view line);

  private:
    QFile file;
};
