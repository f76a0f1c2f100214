// Console interrupts (Ctrl-C, Ctrl-Break, closing the console) as the layer's SIGINT, taken by the
// main thread at points where stopping leaves nothing half done.
#pragma once

namespace wincp {

// Installs the console handler (once per process). The handler only notes the interrupt; the main thread delivers it at
// its next check_console_interrupt. A main thread that reaches none within a short grace (it waits
// for an answer on standard input) is ended by the handler with the same status.
void install_console_interrupt();

// Whether an interrupt waits to be delivered: a copy stops, cleans up, then calls the check below.
bool console_interrupt_pending();

// Delivers a noted interrupt as SIGINT, whose default action ends the process with status 258.
void check_console_interrupt();

// What the installed handler does with one console event (tests call it from a thread of their own);
// true when the event was taken.
bool handle_console_event(unsigned long event);

}  // namespace wincp
