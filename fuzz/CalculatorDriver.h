#pragma once

#include <cstddef>
#include <cstdint>

// Plays one fuzz input against the reach calculator's field conversion, the
// one the calculator page runs on every edit. Bit 1 of byte 0 chooses the
// field ('R' the rate, 'L' the length), bytes 1-3 the cable, the environment
// and the mode (each taken modulo its count, so digits read as themselves),
// the rest is the field's text. A broken invariant prints what broke and aborts.
void RunCalculatorInput(const std::uint8_t* data, std::size_t size);
