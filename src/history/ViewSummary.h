#pragma once

#include "Summary.h"

#include <QString>
#include <QStringList>

namespace history {

// The summary of the visible range in one line, for above the chart: the
// share of the time the unit answered and DSL was up, outages, resyncs and
// the ranges of the noise margin and data rate while DSL was up.
QString SummaryLineText(const record::Summary& summary);

} // namespace history
