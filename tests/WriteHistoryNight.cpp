// Writes the History window tests' night once per build, through the
// recorder's own writer: 21,600 commits cost about a second, which every one
// of those tests would otherwise pay before it starts. Each test copies it.
#include "HistoryNight.h"
#include "RecordingOnDisk.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    // Written beside the target and renamed over it: a build stopped halfway
    // leaves no half-written night behind.
    const QString partial = path + ".partial";
    for (const char* suffix : {"", "-wal", "-shm"})
        QFile::remove(partial + suffix);
    const record::Recording all = history_night::All();
    const record::Recording shown = history_night::Shown(all);
    record::Writer writer;
    QString error;
    if (!writer.Open(partial, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    if (!WriteTicks(writer, all, 0, shown.ticks.size(), 0, shown.events.size())) {
        std::fprintf(stderr, "%s: writing failed\n", qPrintable(partial));
        return 1;
    }
    writer.Close();
    QFile::remove(path);
    if (!QFile::rename(partial, path)) {
        std::fprintf(stderr, "%s: cannot rename to %s\n", qPrintable(partial), qPrintable(path));
        return 1;
    }
    return 0;
}
