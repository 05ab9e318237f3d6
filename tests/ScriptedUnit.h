#pragma once

#include "SimUnit.h"

#include <atomic>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

// A unit on a pseudo-terminal that answers its Nth DIAG with the Nth line of
// a script, so that two programs polling two such units see the same replies
// in the same order. The test holds the device side for the unit's life.
class CScriptedUnit {
  public:
    explicit CScriptedUnit(std::vector<SimLine> script) : script(std::move(script)) {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(master, 0);
        grantpt(master);
        unlockpt(master);
        path = ptsname(master);
        slave = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios tio{};
        tcgetattr(slave, &tio);
        cfmakeraw(&tio);
        tcsetattr(slave, TCSANOW, &tio);
        thread = std::thread([this] { Run(); });
    }
    ~CScriptedUnit() {
        stopping = true;
        thread.join();
        close(slave);
        close(master);
    }
    const std::string& DevicePath() const { return path; }

  private:
    void Run() {
        std::string pending;
        std::size_t next = 0;
        while (!stopping) {
            pollfd fd{master, POLLIN, 0};
            if (poll(&fd, 1, 50) <= 0 || !(fd.revents & POLLIN))
                continue;
            char buffer[256];
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0)
                continue;
            pending.append(buffer, std::size_t(n));
            for (std::size_t cr; (cr = pending.find('\r')) != std::string::npos;) {
                const std::string command = pending.substr(0, cr);
                pending.erase(0, cr + 1);
                std::string answer = "\r\nVKR>";
                if (command.find("ID") != std::string::npos &&
                    command.find("DIAG") == std::string::npos)
                    answer = BuildIdReply();
                else if (command.find("DIAG") != std::string::npos)
                    answer = BuildDiagReply(script[next++ % script.size()]);
                [[maybe_unused]] const auto w = write(master, answer.data(), answer.size());
            }
        }
    }

    std::vector<SimLine> script;
    std::string path;
    int master = -1, slave = -1;
    std::atomic<bool> stopping{false};
    std::thread thread;
};
