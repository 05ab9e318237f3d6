#pragma once

#include "OsServices.h"

#include <memory>

class CPortTable;

// Discovery services of the system this runs on: Windows answers itself,
// elsewhere the port table answers.
std::unique_ptr<COsServices> MakeSystemOsServices(const CPortTable& table);
