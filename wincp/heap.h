// The layer's heap over the process heap: zero-filled blocks, and fatal heap trouble reported on
// standard error rather than in a window nobody may be there to close.
#pragma once
#include <cstddef>

namespace wincp {

// A zero-filled block, or none with the error number set (the system's error, 8 when it gives none);
// success sets the error number to 0.
void* malloc(std::size_t size);
// None behaves like malloc; the new part of a grown block is zero-filled.
void* realloc(void* block, std::size_t size);
// None does nothing. A block the heap refuses ends the process after a message on standard error.
void free(void* block);

// Status the process ends with after a fatal heap message.
constexpr unsigned kHeapFailureStatus = 1;

}  // namespace wincp
