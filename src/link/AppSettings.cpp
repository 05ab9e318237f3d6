/*
 * Maps Values to and from the user-scope, native-format store that OpenStore opens. Load reads
 * each key with its own default, and Save writes them all back and syncs.
 */
#include "AppSettings.h"

#include <QSettings>

namespace settings {

namespace {

// A stored value that is not a number fails toInt, so "abc" reads as the fallback.
int ReadInt(QSettings& store, const char* key, int fallback) {
    bool ok = false;
    const int value = store.value(key, fallback).toInt(&ok);
    return ok ? value : fallback;
}

} // namespace

std::unique_ptr<QSettings> OpenStore() {
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, kOrganization,
                                       kToolName);
}

Values Load(QSettings& store) {
    Values v;
    v.tooltip = ReadInt(store, kTooltip, kTooltipDefault);
    v.searchPorts = ReadInt(store, kSearchPorts, kSearchPortsDefault);
    const int ports = ReadInt(store, kNumberOfPorts, kNumberOfPortsDefault);
    v.numberOfPorts =
        ports >= kNumberOfPortsMin && ports <= kNumberOfPortsMax ? ports : kNumberOfPortsDefault;
    // Any value other than 1, such as 2, reads as off.
    v.autoReconnect = ReadInt(store, kAutoReconnect, kAutoReconnectDefault) == 1 ? 1 : 0;
    v.lastPort = store.value(kLastPort).toString();
    return v;
}

void Save(QSettings& store, const Values& v) {
    store.setValue(kTooltip, v.tooltip);
    store.setValue(kSearchPorts, v.searchPorts);
    store.setValue(kNumberOfPorts, v.numberOfPorts);
    store.setValue(kAutoReconnect, v.autoReconnect);
    // An empty port leaves the stored one in place.
    if (!v.lastPort.isEmpty())
        store.setValue(kLastPort, v.lastPort);
    store.sync();
}

} // namespace settings
