#pragma once

#include <cstdint>
#include <string>

// Link flags word: always assigned whole, read bit by bit.
inline constexpr std::uint32_t LINK_NO_PORT = 0;
inline constexpr std::uint32_t LINK_OPEN_FAILED = 0x100;
inline constexpr std::uint32_t LINK_OFFLINE = 0x200;
inline constexpr std::uint32_t LINK_PORT_OPEN = 0x800;
inline constexpr std::uint32_t LINK_ONLINE = 0x1000;

// Serial line settings of the one link. The link controller fills in the
// defaults; the record itself starts empty.
class CConnection {
  public:
    virtual ~CConnection() = default;

    std::uint32_t flags = 0;
    std::string port;
    std::string baudRate;
    std::string parity;
    std::string dataBits;
    std::string stopBits;

    // "baud,P,data,stop" as the serial control takes it.
    std::string SettingsString() const;
};
