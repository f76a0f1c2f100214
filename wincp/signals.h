// The layer's POSIX signals: handlers, masks and delivery of raised signals (SIGPIPE in practice).
#pragma once
#include <cstdint>

namespace wincp {

constexpr int kSignalCount = 33;  // numbers 0 to 32
constexpr int kSigInt = 2;
constexpr int kSigPipe = 13;

using SignalHandler = void (*)(int);
// The two special handlers; any other value is a function to call.
SignalHandler signal_default();
SignalHandler signal_ignore();

// Installs a handler and the mask blocked while it runs; answers the previous handler, or none for a
// bad number (error 1).
SignalHandler signal(int number, SignalHandler handler, std::uint64_t mask = 0);
// Replaces the blocked set (one bit per signal) and answers the old one; delivers what it unblocked.
std::uint64_t set_blocked_signals(std::uint64_t mask);
// Marks the signal pending and delivers every pending signal that is not blocked; -1 with error 1
// for a number outside 0..32.
int raise(int number);

// How a default handler ends the process (status 256 plus the signal number); tests may replace it.
using ProcessEnd = void (*)(int status);
extern ProcessEnd signal_process_end;

// Back to the state at start: every handler the default, nothing pending or blocked.
void reset_signals();

}  // namespace wincp
