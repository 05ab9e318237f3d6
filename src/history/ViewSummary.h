#pragma once

#include "Summary.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <vector>

namespace history {

// The summary of the visible range in one line, for above the chart: the
// share of the time the unit answered and DSL was up, outages, resyncs and
// the ranges of the noise margin and data rate while DSL was up.
QString SummaryLineText(const record::Summary& summary);

// The details of the newest retention event among `events` (oldest first):
// how long the recorder kept ticks. nullopt when it kept them all.
std::optional<std::string> NewestRetention(const std::vector<record::Event>& events);

// What the window says of a recorder that deleted older ticks, from its
// retention event's details ("ticks kept for the last 30 days"); "" for none.
QString RetentionText(const std::optional<std::string>& details);

} // namespace history
