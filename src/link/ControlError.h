#pragma once

#include <string_view>

// Where a failure of the serial transport happened, as far as failures differ.
enum class ControlOp {
    SelectPort, // choosing the port number
    Open,
    Close,
    Settings, // line settings and starting to receive
    OutCount, // asking how much output still waits
    Output,
    Input, // the open port stopped delivering: read error, device gone
    Event, // the open port reported something else that went wrong
};

// What a failed operation means for the link.
enum class ControlFailure {
    OpenFailed, // the port did not open: nothing to undo
    Ignore,     // the link goes on as if it had worked
    LinkLost,   // the device is gone: the link drops
};

// The one place that decides what a failure of the transport means.
constexpr ControlFailure MeaningOf(ControlOp op) {
    switch (op) {
    case ControlOp::SelectPort:
    case ControlOp::Open:
        return ControlFailure::OpenFailed;
    case ControlOp::OutCount:
    case ControlOp::Output:
    case ControlOp::Input:
        return ControlFailure::LinkLost;
    case ControlOp::Close:    // closing a port that already failed
    case ControlOp::Settings: // the driver keeps its previous settings
    case ControlOp::Event:    // the bytes still flow, or Input fails too
        return ControlFailure::Ignore;
    }
    return ControlFailure::LinkLost;
}
