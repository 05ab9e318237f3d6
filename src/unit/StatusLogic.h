#pragma once

#include <string>

// What the status panel says about the link beyond its state word.
struct StatusView {
    int linkState = 0;        // 0 Offline, 1 Online, 2 Connecting, 3 Error
    bool waiting = false;     // the link dropped and the session waits for the unit
    std::string portEntry;    // the port list's text of the port, "USB:COM 2"
    std::string stableName;   // the port's /dev/serial/by-id name, "" when none
    std::string otherSerial;  // a different unit answered after a reconnect: its serial
    std::string formerSerial; // ... and the one before
    // What the port turned out to be while the link is open, said instead of
    // the state word ("the port echoes what is sent: ..."); "" when nothing.
    std::string portNote;
};

// "Status: " and the state's word; while waiting "Status: Waiting for unit on
// USB:COM 2 …"; while the link is up the port's stable name after it; a
// different unit after a reconnect is named. UTF-8.
std::string StatusLine(const StatusView& view);
