#include "AppSettings.h"

#include "CCom.h"

#include <QSettings>

namespace settings {

namespace {

int ReadInt(QSettings& store, const char* key, int fallback) {
    bool ok = false;
    const int value = store.value(key, fallback).toInt(&ok);
    return ok ? value : fallback;
}

} // namespace

void Load(QSettings& store, CCom& com) {
    com.tooltipSetting = ReadInt(store, kTooltip, kTooltipDefault);
    com.searchPortsSetting = ReadInt(store, kSearchPorts, kSearchPortsDefault);
    const int ports = ReadInt(store, kNumberOfPorts, kNumberOfPortsDefault);
    com.numberOfPortsSetting =
        ports >= kNumberOfPortsMin && ports <= kNumberOfPortsMax ? ports : kNumberOfPortsDefault;
}

void Save(QSettings& store, const CCom& com) {
    store.setValue(kTooltip, com.tooltipSetting);
    store.setValue(kSearchPorts, com.searchPortsSetting);
    store.setValue(kNumberOfPorts, com.numberOfPortsSetting);
    store.sync();
}

} // namespace settings
