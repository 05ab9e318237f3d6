#pragma once

#include <QSettings>

class CCom;

// The three persisted integers, section "Settings", in the store of the
// organisation "Zelmoran" and the program's name.
namespace settings {

inline constexpr const char* kOrganization = "Zelmoran";
// The store the window reads and writes; the command line reads it too.
inline constexpr const char* kToolName = "vkr-tool";

inline constexpr const char* kTooltip = "Settings/Tooltip";
inline constexpr const char* kSearchPorts = "Settings/SearchPorts";
inline constexpr const char* kNumberOfPorts = "Settings/NumberOfPorts";

inline constexpr int kTooltipDefault = 1;
inline constexpr int kSearchPortsDefault = 1;
inline constexpr int kNumberOfPortsDefault = 31;
// "NumberOfPorts" is taken only in this range (ports 1 to N+1 are then
// considered); anything else, also a non-number, reads as the default.
inline constexpr int kNumberOfPortsMin = 1;
inline constexpr int kNumberOfPortsMax = 256;

// Copies the stored values, or their defaults, into the link controller.
// A "NumberOfPorts" out of its range reads as its default, so Save writes
// a sane value back.
void Load(QSettings& store, CCom& com);
// Writes the controller's copies back.
void Save(QSettings& store, const CCom& com);

} // namespace settings
