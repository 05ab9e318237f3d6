#pragma once

#include <QFile>
#include <QString>
#include <string_view>

enum class LogOpenMode {
    Replace, // created or emptied
    Append,  // created or appended to
};

// A trend log: each line written in one write and handed to the system at
// once, so a crash loses no sample already taken.
class CLogFile {
  public:
    bool Open(const QString& path, LogOpenMode mode = LogOpenMode::Replace);
    void Close();
    bool IsOpen() const { return file.isOpen(); }
    QString Path() const { return file.fileName(); }
    // false when the line did not reach the file whole; a part that did is
    // cut off again, so a reader never finds half a line.
    bool WriteLine(std::string_view line);

  private:
    QFile file;
};
