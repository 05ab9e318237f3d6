#pragma once

#include <QFile>
#include <QString>
#include <string_view>

// A trend log: created or emptied on open, each line written in one write
// and handed to the system at once, so a crash loses no sample already taken.
class CLogFile {
  public:
    bool Open(const QString& path);
    void Close();
    bool IsOpen() const { return file.isOpen(); }
    QString Path() const { return file.fileName(); }
    // false when the line did not reach the file whole.
    bool WriteLine(std::string_view line);

  private:
    QFile file;
};
