#pragma once

#include "LogTarget.h"

#include <QFile>
#include <QString>
#include <string_view>

// A trend log: each line written in one write and handed to the system at
// once, so a crash loses no sample already taken.
class CLogFile {
  public:
    // Opens `path` by the rules of OpenLogTarget. false with Error() set.
    bool Open(const QString& path, LogOpenMode mode = LogOpenMode::Replace);
    // Takes a target already opened (and checked by the caller); empties it
    // first in Replace mode.
    bool Open(LogTarget target);
    void Close();
    bool IsOpen() const { return file.isOpen(); }
    QString Path() const { return path; }
    // The open file's identity; meaningful while IsOpen.
    LogFileId Id() const { return id; }
    // Why the last Open failed: what the path is or what the system said.
    const QString& Error() const { return error; }
    // false when the line did not reach the file whole; a part that did is
    // cut off again, so a reader never finds half a line.
    bool WriteLine(std::string_view line);

  private:
    QFile file;
    QString path;
    LogFileId id;
    QString error;
};
