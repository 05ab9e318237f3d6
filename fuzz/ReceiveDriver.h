#pragma once

#include <cstddef>
#include <cstdint>

// Plays one fuzz input against the link's receive side: the same controller,
// receive path and poll tick the program runs, over an in-memory serial
// control, with both trend logs on. Every input starts from a session that
// has just identified its unit. The input is a list of moves; each starts
// with one byte whose low three bits choose it:
//   0-2  arrive:  next byte L, then L bytes come in one receive notification
//   3    tick:    a second of simulated time passes: one poll tick
//   4    failure: as arrive, but the control's input call throws; then the
//                 link connects again
//   5    flood:   next byte N; the last arrived bytes, repeated to N KiB (at
//                 most 96; cut after the 128th prompt in them), come in one
//                 notification (passes the buffer's cap)
//   6    rounds:  next byte N; 2N times the last arrived bytes come and a
//                 tick follows (reaches the histories' cap)
//   7    other:   next byte L, then L bytes wait in the control while a
//                 notification that is not a receive event is raised
// An input stops early once it has made a minute of ticks past the
// histories' cap, twice as many replies, or twice the receive buffer's cap in
// bytes for the receive path to look through. Every tick's complete reply is
// read and scraped as the monitor does: no NaN, infinity or control character
// may leave the typed reading or reach the exposition. A broken invariant
// prints what broke and aborts, which the fuzzer and the benchmark both report.
void RunReceiveInput(const std::uint8_t* data, std::size_t size);
