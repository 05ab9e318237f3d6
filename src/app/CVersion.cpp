/*
 * Builds the version line from fixed product text, the configured version, and the compiler's
 * build date and time.
 */
#include "CVersion.h"

#include "BuildConfig.h"

CVersion::CVersion() : versionText(Format(__DATE__, __TIME__)) {}

QString CVersion::Format(const char* buildDate, const char* buildTime) {
    return QString::asprintf("%s %s %s (%s %s)", "Zelmoran VKR-Tool", "6180-2247",
                             buildconfig::kVersion, buildDate, buildTime);
}
