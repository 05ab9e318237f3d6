/*
 * Chooses discovery services at build time; only non-Windows builds use the port table.
 */
#include "SystemOsServices.h"

#include "PosixOsServices.h"
#include "WinOsServices.h"

std::unique_ptr<COsServices> MakeSystemOsServices([[maybe_unused]] const CPortTable& table) {
#ifdef _WIN32
    return std::make_unique<CWinOsServices>();
#else
    return std::make_unique<CPosixOsServices>(table);
#endif
}
