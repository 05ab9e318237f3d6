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
