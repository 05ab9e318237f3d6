/*
 * Turns one UnitStatus into the command line's output forms by walking kUnitStatusFields, the
 * table of field names and member pointers, so every form lists the same fields in the same order.
 * RecordJson copies the stored values; DiagJson uses ReadUnit's cleaned ones, and RecordTable
 * cleans its own.
 */
#include "CliRecord.h"

#include "DiagLogic.h"
#include "UnitReading.h"

#include <QJsonDocument>

namespace cli {

QJsonObject RecordJson(const UnitStatus& s) {
    QJsonObject object;
    for (const UnitStatusField& f : kUnitStatusFields) {
        // f.member is a pointer to a member of UnitStatus, so s.*f.member reads that field of this
        // record.
        const std::string& value = s.*f.member;
        object.insert(QLatin1String(f.name),
                      QString::fromLatin1(value.data(), static_cast<qsizetype>(value.size())));
    }
    return object;
}

QJsonObject DiagJson(const UnitStatus& s) {
    const UnitReading reading = ReadUnit(s);
    QJsonObject object;
    // reading.clean is indexed alongside kUnitStatusFields, so its entry i must belong to field i
    // of the table.
    for (std::size_t i = 0; i < kUnitStatusFields.size(); ++i) {
        // A field the unit did not send prints as the record has it.
        const std::string value = reading.clean[i].value_or("?");
        object.insert(QLatin1String(kUnitStatusFields[i].name),
                      QString::fromLatin1(value.data(), static_cast<qsizetype>(value.size())));
    }
    const EthWords words = TranslateEth(reading);
    const std::pair<const char*, const std::string*> decoded[] = {
        {"ethLinkStatusText", &words.linkState}, {"ethSpeedText", &words.dataRate},
        {"ethDuplexText", &words.duplex},        {"lffEnabledText", &words.lffEnabled},
        {"lffActiveText", &words.lffStatus},
    };
    for (const auto& [name, word] : decoded)
        object.insert(QLatin1String(name), QString::fromStdString(*word));
    return object;
}

QByteArray JsonLine(const QJsonObject& object) {
    // Compact output keeps each object on one line, and the newline ends it, giving one JSON
    // object per line.
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

QByteArray RecordTable(const UnitStatus& s) {
    QByteArray out;
    for (const UnitStatusField& f : kUnitStatusFields) {
        QByteArray value = QByteArray::fromStdString(s.*f.member);
        // Clean as in JSON: the unit's line end is no part of the value; what
        // else a garbled line holds stays visible.
        if (value.endsWith('\r'))
            value.chop(1);
        value.replace("\r", "\\r").replace("\n", "\\n");
        // Names are padded to 17 columns so the values line up.
        out += QByteArray(f.name).leftJustified(17, ' ') +
               QByteArray::fromStdString(TextForPeople(value.toStdString())) + '\n';
    }
    return out;
}

} // namespace cli
