#pragma once

#include "TimeAxis.h"

#include <QString>
#include <QStringList>
#include <optional>

// The History window's range as words a technician types or picks, read
// against the recording: "last hour" and "last night" count back from its
// newest time, a time of day alone means that time on its last day. Local
// time, as the window shows it.
namespace history {

// The window's own text for a range: "<from> to <to>", each as the window
// writes times ("2026-12-15 08:00:01 UTC+01:00"). ParseViewRange reads it back.
QString RangeText(TimeRange range);

// The picks the window offers, each a text ParseViewRange reads.
QStringList RangePresets();

// What `text` asks to see of a recording spanning `bounds` while `current`
// is on screen, cut to the recording:
//   "whole" (or "whole recording", "all")
//   "last hour", "last day", "last week", "last 30 min", "last 6 hours", "last 2 days"
//   "last night" (18:00 to 08:00), "last night 22:00-06:00", "18:00-08:00":
//       the latest such night (or stretch of the day) that began by the
//       recording's newest time
//   "<from> to <to>" (or with "–" between): dates and times as ISO 8601 or as
//       the window writes them, a time of day alone on the recording's last day
//   "<time>" alone: the view keeps its span and centres there
// nullopt with the reason in *why when the text means nothing here.
std::optional<TimeRange> ParseViewRange(const QString& text, TimeRange bounds, TimeRange current,
                                        QString* why);

} // namespace history
