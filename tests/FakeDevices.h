#pragma once

#include "DeviceAccess.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// The system's devices with scripted answers where a test needs them: an
// open refused as for a user without rights, a console entry, a group name.
// Everything not scripted goes to the real system, and every open is noted.
class CScriptedDevices final : public CDeviceSystem {
  public:
    std::map<std::string, int> openErrors; // path -> errno of open(2)
    std::map<std::string, std::string> groups;
    std::map<std::string, std::string> texts; // system files, e.g. /proc/consoles
    int lockError = 0;                        // errno of every lock; 0: ask the system
    std::atomic<unsigned long> bytesRead{0};  // by every Read so far

    std::vector<std::string> Opened() const {
        std::lock_guard lock(mutex);
        return opened;
    }

    int Open(const std::string& path, int& error) override {
        {
            std::lock_guard lock(mutex);
            opened.push_back(path);
        }
        if (auto it = openErrors.find(path); it != openErrors.end()) {
            error = it->second;
            return -1;
        }
        return real.Open(path, error);
    }
    int CheckTerminal(int fd) override { return real.CheckTerminal(fd); }
    int LockExclusive(int fd) override { return lockError ? lockError : real.LockExclusive(fd); }
    void SetExclusiveMode(int fd, bool on) override { real.SetExclusiveMode(fd, on); }
    void Close(int fd) override { real.Close(fd); }
    bool ConfigureLine(int fd) override { return real.ConfigureLine(fd); }
    long Write(int fd, const char* data, unsigned long size) override {
        return real.Write(fd, data, size);
    }
    long Read(int fd, char* data, unsigned long size) override {
        const long n = real.Read(fd, data, size);
        if (n > 0)
            bytesRead += static_cast<unsigned long>(n);
        return n;
    }
    std::string GroupOf(const std::string& path) override {
        auto it = groups.find(path);
        return it != groups.end() ? it->second : real.GroupOf(path);
    }
    bool Exists(const std::string& path) override { return real.Exists(path); }
    std::string ReadText(const std::string& path) override {
        auto it = texts.find(path);
        return it != texts.end() ? it->second : std::string();
    }

  private:
    CDeviceSystem& real = SystemDevices();
    mutable std::mutex mutex;
    std::vector<std::string> opened;
};
