#include "NearestWord.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace {

// Edits from one name to the other, a swap of two neighbours counting as one:
// the typing slips "--prot" and "daig" are one step from what was meant.
qsizetype EditDistance(const QString& a, const QString& b) {
    const auto width = static_cast<std::size_t>(b.size()) + 1;
    std::vector<qsizetype> d((static_cast<std::size_t>(a.size()) + 1) * width);
    auto at = [&](qsizetype i, qsizetype j) -> qsizetype& {
        return d[static_cast<std::size_t>(i) * width + static_cast<std::size_t>(j)];
    };
    for (qsizetype i = 0; i <= a.size(); ++i)
        at(i, 0) = i;
    for (qsizetype j = 0; j <= b.size(); ++j)
        at(0, j) = j;
    for (qsizetype i = 1; i <= a.size(); ++i) {
        for (qsizetype j = 1; j <= b.size(); ++j) {
            at(i, j) = std::min({at(i - 1, j) + 1, at(i, j - 1) + 1,
                                 at(i - 1, j - 1) + (a[i - 1] == b[j - 1] ? 0 : 1)});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                at(i, j) = std::min(at(i, j), at(i - 2, j - 2) + 1);
        }
    }
    return at(a.size(), b.size());
}

} // namespace

QString NearestWord(const QString& unknown, const QStringList& known) {
    QString best;
    qsizetype bestDistance = 0;
    for (const QString& name : known) {
        // A prefix of a longer name ("--inter") means that name.
        const qsizetype distance = name.startsWith(unknown) ? 0 : EditDistance(unknown, name);
        if (best.isEmpty() || distance < bestDistance) {
            best = name;
            bestDistance = distance;
        }
    }
    // More than a third of the name wrong is another word, not a typo.
    return !best.isEmpty() && bestDistance * 3 <= std::max<qsizetype>(best.size(), 3) ? best
                                                                                      : QString();
}
