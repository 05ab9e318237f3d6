#pragma once

#include <QString>

class CCom;
struct ConnectResult;

// What the commands that connect say about the link on standard error.

// A connect that did not reach a unit: "No VKR unit found!", or "Unable to
// open COM-port..." with the device and the system's reason on the lines
// after it. The result is the exit code (4 or 3).
int ReportConnectFailure(const ConnectResult& result);

// With --reconnect a command keeps its session after a drop: says what the
// session does meanwhile (waiting for the unit on `where`, the unit back,
// another unit answering).
void ReportReconnects(CCom& com, const QString& where);
