// Pending and blocked sets with delivery in number order; the default action ends the process.
#include "wincp/signals.h"

#include <cstdlib>

#include "wincp/errnum.h"

namespace wincp {

// Holds a handler slot per signal and two bit sets, pending and blocked. raise sets a pending bit
// and set_blocked_signals replaces the blocked set; both then run deliver, which acts on the
// pending signals that are not blocked. A handler may call either of them, so deliver can run
// nested on the same shared sets.
ProcessEnd signal_process_end = [](int status) { std::_Exit(status); };

namespace {

void default_marker(int) {}
void ignore_marker(int) {}

struct Slot {
  SignalHandler handler = default_marker;
  std::uint64_t mask = 0;
};

Slot g_slots[kSignalCount];
std::uint64_t g_pending = 0;
std::uint64_t g_blocked = 0;

std::uint64_t bit(int number) { return std::uint64_t{1} << number; }

void deliver() {
  for (int number = 0; number < kSignalCount; ++number) {
    if (!(g_pending & bit(number)) || (g_blocked & bit(number))) continue;
    // Cleared before the handler runs, so a nested deliver does not run the same raise twice and a
    // new raise from inside the handler is kept.
    g_pending &= ~bit(number);
    SignalHandler handler = g_slots[number].handler;
    if (handler == ignore_marker) continue;
    if (handler == default_marker) {
      signal_process_end(256 + number);
      continue;  // only reached when a test replaced the process end
    }
    std::uint64_t saved = g_blocked;
    // The mask replaces the blocked set instead of adding to it: a signal can interrupt its own
    // handler unless its mask holds its own bit.
    g_blocked = g_slots[number].mask;
    handler(number);
    g_blocked = saved;
  }
}

}  // namespace

SignalHandler signal_default() { return default_marker; }
SignalHandler signal_ignore() { return ignore_marker; }

SignalHandler signal(int number, SignalHandler handler, std::uint64_t mask) {
  if (number < 0 || number >= kSignalCount || !handler) {
    set_error_number(kErrBadArgument);
    return nullptr;
  }
  SignalHandler old = g_slots[number].handler;
  g_slots[number].handler = handler;
  g_slots[number].mask = mask;
  return old;
}

std::uint64_t set_blocked_signals(std::uint64_t mask) {
  std::uint64_t old = g_blocked;
  g_blocked = mask;
  deliver();
  return old;
}

int raise(int number) {
  if (number < 0 || number >= kSignalCount) return fail_with(kErrBadArgument);
  g_pending |= bit(number);
  deliver();
  return 0;
}

void reset_signals() {
  for (auto& slot : g_slots) slot = Slot{};
  g_pending = 0;
  g_blocked = 0;
}

}  // namespace wincp
