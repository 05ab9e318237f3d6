/*
 * Turns a record::Summary and retention events into the text the History window shows.
 * SummaryLineText builds one line from parts joined by a middle dot, with Share and Range
 * formatting each part. NewestRetention picks the details that RetentionText then phrases.
 */
#include "ViewSummary.h"

#include "TimeText.h"

namespace history {

namespace {

// Converts a fraction to a percentage with one decimal, e.g. 0.9734 gives "97.3 %".
QString Share(double share) {
    return QString::number(share * 100, 'f', 1) + " %";
}

// A missing min or max means no samples while DSL was up. Ends that round alike show once, e.g.
// 6.02 and 6.04 at one decimal give "6.0 dB"; otherwise an en dash joins them, as in "5.2–7.8 dB".
QString Range(const record::Stats& stats, int decimals, const char* unit) {
    if (!stats.min || !stats.max)
        return "none while DSL was up";
    const QString low = QString::number(*stats.min, 'f', decimals);
    const QString high = QString::number(*stats.max, 'f', decimals);
    return (low == high ? low : low + QChar(0x2013) + high) + " " + unit;
}

} // namespace

QString SummaryLineText(const record::Summary& s) {
    // Without a span or any covered time the shares would describe nothing, so a fixed sentence
    // stands in.
    if (!s.facts.span || s.coveredMs <= 0)
        return "Nothing was recorded in this range.";
    QStringList parts;
    parts << "Unit answered " + Share(s.answeredShare.value_or(0));
    parts << "DSL up " + Share(s.dslUpShare.value_or(0));
    const std::size_t outages = s.facts.outages.size();
    if (outages == 0)
        parts << "no outage";
    else
        parts << QString("%1 %2, %3 in all, longest %4")
                     .arg(outages)
                     .arg(outages == 1 ? "outage" : "outages")
                     .arg(QString::fromStdString(LengthText(s.outageMs)))
                     .arg(QString::fromStdString(LengthText(s.longestOutageMs)));
    // The rate per hour is added only when it is known and at least one resync happened.
    parts << QString("%1 %2").arg(s.resyncs).arg(s.resyncs == 1 ? "resync" : "resyncs") +
                 (s.resyncsPerHour && s.resyncs > 0
                      ? " (" + QString::number(*s.resyncsPerHour, 'f', 1) + " per hour)"
                      : QString());
    parts << "noise margin " + Range(s.noiseMarginDb, 1, "dB");
    parts << "data rate " + Range(s.dataRateKbps, 0, "kbit/s");
    if (s.facts.units.size() > 1)
        parts << QString("%1 units").arg(s.facts.units.size());
    return parts.join(QStringLiteral(" \u00b7 "));
}

std::optional<std::string> NewestRetention(const std::vector<record::Event>& events) {
    // The newest by time; of two at one time, the later written.
    const record::Event* newest = nullptr;
    for (const record::Event& e : events)
        if (e.kind == record::kind::kRetention && (!newest || e.timeMs >= newest->timeMs))
            newest = &e;
    return newest ? std::optional<std::string>(newest->details) : std::nullopt;
}

QString RetentionText(const std::optional<std::string>& details) {
    if (!details)
        return {};
    QString words = QString::fromStdString(*details).trimmed();
    if (words.isEmpty())
        words = "ticks kept for a limited time";
    // Never empty here, since blank details were replaced above, so the first letter can always be
    // raised.
    words[0] = words[0].toUpper();
    return words + "; the recorder deleted older ticks.";
}

} // namespace history
