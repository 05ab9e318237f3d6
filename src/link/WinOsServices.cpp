/*
 * Wraps the Windows calls that port discovery uses: platform id, the DOS device name list, trial
 * opens of COM ports and the SerialComm device map in the registry. OpenDeviceMap,
 * ReadDeviceMapValue and CloseDeviceMap share one registry key, so values can be read only between
 * an open and a close.
 */
#include "WinOsServices.h"

#ifdef _WIN32

#include <windows.h>

#include <cstdio>
#include <vector>

bool CWinOsServices::GetPlatformId(int& platformId) {
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = sizeof info;
#pragma warning(suppress : 4996)
    if (!GetVersionExA(&info))
        return false;
    platformId = static_cast<int>(info.dwPlatformId);
    return true;
}

bool CWinOsServices::QueryDosDevices(std::vector<std::string>& names) {
    // With no name, QueryDosDeviceA fills the buffer with NUL-ended names and ends the list with
    // an empty one; the loop stops at that empty name or at the returned length.
    std::vector<char> buffer(65535);
    const DWORD length = QueryDosDeviceA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0)
        return false;
    names.clear();
    for (const char* p = buffer.data(); p < buffer.data() + length && *p;
         p += names.back().size() + 1)
        names.emplace_back(p);
    return true;
}

int CWinOsServices::ProbeComPort(int n) {
    char path[32];
    // Share mode 0 opens the port exclusively, so a port held elsewhere returns its error code; 0
    // means it opened and was closed again.
    std::snprintf(path, sizeof path, "\\\\.\\COM%d", n);
    HANDLE h =
        CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return static_cast<int>(GetLastError());
    CloseHandle(h);
    return 0;
}

bool CWinOsServices::OpenDeviceMap() {
    HKEY opened = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Hardware\\DeviceMap\\SerialComm", 0, KEY_READ,
                      &opened) != ERROR_SUCCESS)
        return false;
    key = opened;
    return true;
}

bool CWinOsServices::ReadDeviceMapValue(const std::string& name, std::string& data) {
    char buffer[kDeviceMapValueSize] = {};
    DWORD size = sizeof buffer;
    if (RegQueryValueExA(static_cast<HKEY>(key), name.c_str(), nullptr, nullptr,
                         reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS)
        return false;
    data.assign(buffer, sizeof buffer);
    return true;
}

void CWinOsServices::CloseDeviceMap() {
    if (key)
        RegCloseKey(static_cast<HKEY>(key));
    key = nullptr;
}

#endif
