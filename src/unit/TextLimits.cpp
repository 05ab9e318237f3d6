#include "TextLimits.h"

QString CutUnitText(QString text, bool* cut) {
    if (text.size() <= kUnitTextLimit)
        return text;
    // A surrogate pair is one character: never split it.
    qsizetype keep = kUnitTextLimit;
    if (text[keep - 1].isHighSurrogate())
        --keep;
    text.truncate(keep);
    text += QChar(kCutMark);
    if (cut)
        *cut = true;
    return text;
}

std::string CutUnitBytes(std::string bytes, bool* cut) {
    if (bytes.size() <= std::size_t(kUnitTextLimit))
        return bytes;
    bytes.resize(std::size_t(kUnitTextLimit));
    bytes += kCutMarkLatin1;
    if (cut)
        *cut = true;
    return bytes;
}
