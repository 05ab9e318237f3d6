/*
 * Implements the parse command. It reads a captured byte stream from a file or standard input in
 * fixed-size pieces and passes each piece to one CReceivePath. It prints one JSON line for each
 * reply the receive path completes. --chunk sets the piece size, checked against 1 to kMaxChunk,
 * and --raw switches the output from DiagJson to RecordJson. A file that cannot be opened, or a
 * read error, ends the run with kExitFailure; otherwise it returns 0.
 */
#include "Commands.h"

#include "CliRecord.h"
#include "ReceivePath.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

using namespace cli;

namespace {

// Bytes per receive notification when parse is not told.
constexpr qsizetype kDefaultChunk = 4096;
// Upper bound of --chunk, 1 MiB; it also bounds the single buffer allocated for reading.
constexpr qsizetype kMaxChunk = 1024 * 1024;

} // namespace

int ParseCommand(const QStringList& args, Context&) {
    QCommandLineParser parser;
    const QCommandLineOption chunk("chunk",
                                   QString("Bytes per receive notification, 1 to %1 (default %2).")
                                       .arg(kMaxChunk)
                                       .arg(kDefaultChunk),
                                   "N");
    const QCommandLineOption raw(
        "raw", "The fields exactly as the parser stores them, line ends and all, without the "
               "Ethernet page's words.");
    parser.addPositionalArgument("FILE", "The capture; standard input when absent or '-'.",
                                 "[FILE]");
    int exitCode = 0;
    if (!ParseOptions(parser, "parse", args,
                      "Feeds a captured byte stream to the receive path and prints one JSON "
                      "object per completed reply, with the values diag --json gives. Exit 1: "
                      "the file cannot be read.",
                      {chunk, raw}, exitCode, 1))
        return exitCode;
    qsizetype size = kDefaultChunk;
    if (parser.isSet(chunk)) {
        bool ok = false;
        size = parser.value(chunk).toLongLong(&ok);
        if (!ok || size < 1 || size > kMaxChunk)
            return UsageError(QString("--chunk takes a whole number, 1 to %1, not '%2'")
                                  .arg(kMaxChunk)
                                  .arg(parser.value(chunk)));
    }
    const QString name =
        parser.positionalArguments().isEmpty() ? QString() : parser.positionalArguments().first();
    const QString shownName = name.isEmpty() || name == "-" ? QString("standard input") : name;
    const QString readHint = "parse reads a capture file, or standard input when FILE is absent "
                             "or '-'.";
    // Owns only a file opened here; while reading standard input the pointer stays null, so fclose
    // is never called on stdin.
    std::unique_ptr<FILE, int (*)(FILE*)> file(nullptr, &std::fclose);
    FILE* in = stdin;
    if (!name.isEmpty() && name != "-") {
        file.reset(std::fopen(QFile::encodeName(name).constData(), "rb"));
        if (!file) {
            Fail(name, "cannot be read: " + QString::fromLocal8Bit(std::strerror(errno)), readHint);
            return kExitFailure;
        }
        in = file.get();
    }

    const bool asStored = parser.isSet(raw);
    CReceivePath receiver;
    // One piece at a time, so memory stays flat however long the capture.
    std::string piece(static_cast<std::size_t>(size), '\0');
    for (;;) {
        // Cleared before each read so that after the loop errno belongs to the failing read, not
        // to an earlier call; the message leaves it out when it is still zero.
        errno = 0;
        const std::size_t got = std::fread(piece.data(), 1, piece.size(), in);
        // Zero bytes means either the end of input or an error; ferror after the loop tells which.
        if (got == 0)
            break;
        // A received NUL ends the text of that read, as on the line.
        const std::size_t nul = std::string_view(piece.data(), got).find('\0');
        // With no NUL, find returns npos and min keeps all got bytes; e.g. got 10 with a NUL at
        // index 4 passes only the first 4 bytes.
        for (const UnitStatus& reply : receiver.Receive(piece.substr(0, std::min(got, nul))))
            Out(JsonLine(asStored ? RecordJson(reply) : DiagJson(reply)));
    }
    if (std::ferror(in)) {
        // A folder opens, and tells what it is only when read.
        Fail(shownName,
             "cannot be read" +
                 (errno ? ": " + QString::fromLocal8Bit(std::strerror(errno)) : QString()),
             readHint);
        return kExitFailure;
    }
    return 0;
}
