#pragma once

#include <QString>

#include <functional>

class CCom;
class CHeadlessLink;
struct ConnectResult;

// What the commands that connect share: how they connect, what they say about
// the link on standard error and how they stop.

// A connect that did not reach a unit, in the window's words ("No VKR unit
// found!", or "Unable to open COM-port..." with the device and the system's
// reason), then what to do. The result is the exit code (4 or 3).
int ReportConnectFailure(const ConnectResult& result);

// Asks `link` to connect to port `number`, polling every `periodMs`, and
// calls `identified` once the unit answered. A port that does not open or a
// unit that does not answer is reported and ends the event loop with its exit
// code. Only the first identification counts; later ones (a reconnect) are
// the command's own business. With `waitForUnit` (--reconnect) a unit that
// does not answer is waited for, as after a drop, instead.
void ConnectOrExit(CHeadlessLink& link, int number, int periodMs, std::function<void()> identified,
                   bool waitForUnit = false);

// With --reconnect a command keeps its session after a drop: says what the
// session does meanwhile (waiting for the unit on `where`, the unit back,
// another unit answering).
void ReportReconnects(CCom& com, const QString& where);

// Says the link dropped and what to do: for a command that `canWait`, that
// --reconnect waits for the unit instead.
void ReportLinkDropped(const QString& command, bool canWait);

// SIGINT and SIGTERM end the event loop with exit code 0, so the command's
// own clean-up after exec() runs: logs closed, the port released.
void QuitOnStopSignals();
