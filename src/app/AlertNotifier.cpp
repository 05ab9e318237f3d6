/*
 * Turns a fired or resolved alert into a desktop notice and sends it, without waiting, to the
 * freedesktop notification service on the session bus. NoticeOf builds the summary and the body;
 * CDBusNotifier::Notify connects to the bus at the first notice, sends the call and counts answers
 * still owed. Any failure goes to Unheard, which logs a single line the first time and then stays
 * silent.
 */
#include "AlertNotifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QLoggingCategory>
#include <QVariantMap>

namespace {

Q_LOGGING_CATEGORY(lcNotify, "vkr.notify")

// The value in the unit its rule measures.
QString Measure(record::AlertName name, double v) {
    // Each rule's value gets its own unit and precision: 6.37 for LowMargin shows as "6.4 dB", and
    // 3.0 for Flapping as "3".
    switch (name) {
    case record::AlertName::Unreachable:
    case record::AlertName::DslDown:
        return QString::number(v, 'f', 1) + " s";
    case record::AlertName::Flapping:
        return QString::number(v, 'f', 0);
    case record::AlertName::LowMargin:
        return QString::number(v, 'f', 1) + " dB";
    case record::AlertName::LowRate:
        return QString::number(v, 'f', 1) + " kbit/s";
    }
    // Reached only for a value outside the listed names; it prints the bare number with no unit.
    return QString::number(v);
}

} // namespace

AlertNotice NoticeOf(const record::Alert& alert, const QString& port, const QString& serial) {
    AlertNotice notice;
    notice.firing = alert.firing;
    notice.summary = QStringLiteral("VKR-Tool: %1 %2")
                         .arg(QLatin1String(record::AlertWord(alert.name)),
                              alert.firing ? QStringLiteral("firing") : QStringLiteral("resolved"));
    QStringList lines{QString::fromStdString(alert.details)};
    // An empty port shows as "?"; the serial is added only when it is known.
    QString where = QStringLiteral("Port ") + (port.isEmpty() ? QStringLiteral("?") : port);
    if (!serial.isEmpty())
        where += QStringLiteral(", serial ") + serial;
    lines << where;
    lines << QStringLiteral("Value %1, threshold %2")
                 .arg(Measure(alert.name, alert.value), Measure(alert.name, alert.threshold));
    notice.body = lines.join('\n');
    return notice;
}

CDBusNotifier::CDBusNotifier(std::optional<QDBusConnection> b, QObject* parent)
    : QObject(parent), bus(std::move(b)) {}

void CDBusNotifier::Unheard(const QString& why) {
    // told is never reset, so only the first reason is logged for this object's lifetime.
    if (told)
        return;
    told = true;
    qCInfo(lcNotify, "no desktop notifications: %s", qPrintable(why));
}

void CDBusNotifier::Notify(const AlertNotice& notice) {
    // Once set, bus is kept; if it is disconnected, every later notice stops at the check below.
    if (!bus)
        bus = QDBusConnection::sessionBus();
    if (!bus->isConnected()) {
        Unheard(QStringLiteral("no session bus"));
        return;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                       QString::fromLatin1(kService), QStringLiteral("Notify"));
    QVariantMap hints;
    // A line that went bad stays on screen until seen; good news may pass.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(notice.firing ? 2 : 1));
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("com.zelmoran.vkrtool"));
    // These are the Notify arguments in the order the specification sets: app name, replaces-id 0
    // (a new notice), icon, summary, body, no actions, hints, and -1 to let the server choose the
    // timeout.
    call << QStringLiteral("VKR-Tool") << 0u << QStringLiteral("vkr-tool") << notice.summary
         << notice.body << QStringList() << hints << -1;
    // A service that is not there answers at once with an error; one
    // that hangs is given up on by the bus's own time-out. Neither waits here.
    auto* watcher = new QDBusPendingCallWatcher(bus->asyncCall(call), this);
    // pending counts calls sent but not yet answered; the finished handler below lowers it again.
    ++pending;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        --pending;
        const QDBusPendingReply<uint> reply = *w;
        if (reply.isError())
            Unheard(reply.error().message());
        // deleteLater is used because the watcher is still emitting the signal that runs this
        // handler.
        w->deleteLater();
    });
}
