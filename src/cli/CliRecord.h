#pragma once

#include "UnitStatus.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>

// How the command line prints records.
namespace cli {

// The seventeen fields under their names, each exactly as stored (Latin-1).
QJsonObject RecordJson(const UnitStatus& s);
// The same fields without the one CR a line may leave at a value's end, and
// beside the Ethernet and LFF codes the Ethernet page's words for them:
// ethLinkStatusText, ethSpeedText (Mbit/s), ethDuplexText, lffEnabledText,
// lffActiveText.
QJsonObject DiagJson(const UnitStatus& s);
QByteArray JsonLine(const QJsonObject& object);
// Two columns, the values as DiagJson cleans them, any other line end shown
// as \r or \n, then as people read a unit's text (TextForPeople).
QByteArray RecordTable(const UnitStatus& s);

} // namespace cli
