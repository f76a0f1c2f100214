// Handle tables: registration, constant-time validation and release of 32-bit object handles.
#include "share/handle.h"

#include <stdlib.h>
#include <string.h>

#include "share/errors.h"

namespace {

// Keeps object pointers in a growing slot array and names each registration by slot index and
// serial, XORed with the table's tag. Registration takes the lowest free slot; validation undoes
// the XOR and compares serials; release zeroes the slot's serial, so the old handle stops
// matching. All state lives in the caller's HandleTable and nothing here locks, so threads sharing
// a table must serialize their calls.
constexpr unsigned kGrowth = 5;
constexpr unsigned kMaxSlots = 65535; // the slot index must fit the handle's low 16 bits

}  // namespace

extern "C" {

void HandleDone(HandleTable *table) {
  if (table == nullptr) return;
  free(table->slots);
  memset(table, 0, sizeof *table);
}

int HandleInit(HandleTable *table, uns32 tag) {
  if (table == nullptr) return QOR_ERR_GENERAL;
  // Frees the old slot array, so the record must be zeroed or already in use as a table, never
  // uninitialized memory.
  HandleDone(table);
  table->slots = static_cast<HandleSlot *>(calloc(kGrowth, sizeof(HandleSlot)));
  if (table->slots == nullptr) return QOR_ERR_NO_MEMORY;
  table->capacity = kGrowth;
  table->free_count = kGrowth;
  table->tag = tag;
  return QOR_OK;
}

int HandleRegister(HandleTable *table, handle_t *handle, void *object) {
  if (table == nullptr || handle == nullptr) return QOR_ERR_GENERAL;
  unsigned index = table->scan_from;
  if (table->free_count > 0) {
    while (index < table->capacity && table->slots[index].serial != 0) index++;
    if (index == table->capacity) return QOR_ERR_GENERAL; // free count out of step with slots
  } else {
    unsigned old_capacity = table->capacity;
    unsigned new_capacity = old_capacity + kGrowth;
    // Checked before anything changes: 65530 slots can still grow to 65535, but the next step
    // would need 65540.
    if (new_capacity > kMaxSlots) return QOR_ERR_NO_MEMORY;
    HandleSlot *slots = static_cast<HandleSlot *>(calloc(new_capacity, sizeof(HandleSlot)));
    if (slots == nullptr) return QOR_ERR_NO_MEMORY;
    if (old_capacity > 0) memcpy(slots, table->slots, old_capacity * sizeof(HandleSlot));
    free(table->slots);
    table->slots = slots;
    table->capacity = static_cast<uns16>(new_capacity);
    table->free_count = kGrowth;
    // All old slots are taken, so the first new one is the lowest free slot.
    index = old_capacity;
  }
  table->serial = static_cast<uns16>(table->serial + 1);
  // Serial 0 marks a free slot, so the count wraps from 65535 to 1.
  if (table->serial == 0) table->serial = 1;
  table->slots[index].serial = table->serial;
  table->slots[index].object = object;
  table->free_count--;
  table->scan_from = index + 1;
  *handle = table->tag ^ ((static_cast<uns32>(table->serial) << 16) | index);
  return QOR_OK;
}

void *HandleValidate(const HandleTable *table, handle_t handle) {
  if (table == nullptr) return nullptr;
  uns32 plain = handle ^ table->tag;
  uns32 index = plain & 0xFFFFu;
  uns16 serial = static_cast<uns16>(plain >> 16);
  if (index >= table->capacity || serial == 0) return nullptr;
  const HandleSlot &slot = table->slots[index];
  return slot.serial == serial ? slot.object : nullptr;
}

void HandleUnregister(HandleTable *table, handle_t handle) {
  if (table == nullptr) return;
  uns32 plain = handle ^ table->tag;
  uns32 index = plain & 0xFFFFu;
  uns16 serial = static_cast<uns16>(plain >> 16);
  // A second release of the same handle ends here; otherwise free_count would count the slot
  // twice.
  if (index >= table->capacity || serial == 0 || table->slots[index].serial != serial) return;
  table->slots[index].serial = 0;
  table->slots[index].object = nullptr;
  table->free_count++;
  // Keeps scan_from at or below the lowest free slot.
  if (index < table->scan_from) table->scan_from = index;
}

}  // extern "C"
