#pragma once

#include <QSettings>
#include <memory>

// The persisted settings, section "Settings", in the store of the
// organisation "Zelmoran" and the program's name: the three integers the
// window always had, the reconnect switch and the last port that answered.
namespace settings {

inline constexpr const char* kOrganization = "Zelmoran";
// The store the window reads and writes; the command line reads it too.
inline constexpr const char* kToolName = "vkr-tool";

inline constexpr const char* kTooltip = "Settings/Tooltip";
inline constexpr const char* kSearchPorts = "Settings/SearchPorts";
inline constexpr const char* kNumberOfPorts = "Settings/NumberOfPorts";
inline constexpr const char* kAutoReconnect = "Settings/AutoReconnect";
inline constexpr const char* kLastPort = "Settings/LastPort";
// The recording the window resumes at start; absent unless the user asked.
inline constexpr const char* kRecordFile = "Settings/RecordFile";
// The window's alert command: a program and its arguments as one line
// (quotes group words; no shell), run for each alert as `--on-alert` runs
// it. Absent or empty: none. The limits are those of vkr-alerts.conf.
inline constexpr const char* kAlertCommand = "Alerts/Command";

inline constexpr int kTooltipDefault = 1;
inline constexpr int kSearchPortsDefault = 1;
inline constexpr int kNumberOfPortsDefault = 31;
// Off: the window behaves as it always did until the user asks.
inline constexpr int kAutoReconnectDefault = 0;
// "NumberOfPorts" is taken only in this range (ports 1 to N+1 are then
// considered); anything else, also a non-number, reads as the default.
inline constexpr int kNumberOfPortsMin = 1;
inline constexpr int kNumberOfPortsMax = 256;

// The values as the window and the command line use them.
struct Values {
    int tooltip = kTooltipDefault;
    int searchPorts = kSearchPortsDefault;
    int numberOfPorts = kNumberOfPortsDefault;
    int autoReconnect = kAutoReconnectDefault; // 1: wait for the unit after a drop
    QString lastPort; // the device of the last port a unit answered on; "" none
};

// The one store both programs read: the window's, whatever the program.
std::unique_ptr<QSettings> OpenStore();
// The stored values, or their defaults. A "NumberOfPorts" out of its range
// reads as its default, so Save writes a sane value back.
Values Load(QSettings& store);
void Save(QSettings& store, const Values& values);

} // namespace settings
