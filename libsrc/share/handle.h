// Handle tables: objects named across a process or network boundary by tag ^ (serial << 16 | slot).
#ifndef SHARE_HANDLE_H
#define SHARE_HANDLE_H

#include <stddef.h>

#include "share/types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct HandleSlot {
  uns16 serial; // 0: the slot is free
  void *object;
} HandleSlot;

// A table may be a static record with only `tag` set; it gets slots at its first registration.
typedef struct HandleTable {
  uns32 tag;
  uns16 serial;     // last serial handed out; never 0 for a registered object
  uns16 capacity;   // number of slots, at most 65535
  sgn32 free_count; // wide enough for a full table of free slots
  HandleSlot *slots;
  uns32 scan_from; // no free slot lies below this index; keeps registration from rescanning
} HandleTable;

// Initializer of a static table that starts with only its tag set.
#define HANDLE_TABLE_INIT(tag) {(tag), 0, 0, 0, NULL, 0}

// Tag words of the tables of this system.
#define QOR_TAG_SERVERS 0x0DBCAAAAu     // srvHandles of each agent driver
#define QOR_TAG_CONNECTIONS 0x0DBCBBBBu // conHandles of each agent driver
#define QOR_TAG_CURSORS 0x0DBCCCCCu     // crsHandles of each agent driver
#define QOR_TAG_ENVIRONMENTS 0x0DBC0001u
#define QOR_TAG_CLIENT_CONNECTIONS 0x0DBC0002u
#define QOR_TAG_STATEMENTS 0x0DBC0003u
#define QOR_TAG_REMOTE_OBJECTS 0x0DBC0000u // hdlArray of the client's RPC driver

// Drops whatever the table held, then gives it 5 free slots and the tag. 0, or 16 out of memory.
int HandleInit(HandleTable *table, uns32 tag);
// Frees the slot array and zeroes the whole record, tag included.
void HandleDone(HandleTable *table);
// Registers object and answers its handle: 0, or 16 when out of memory or when the table would
// grow past 65535 slots (nothing changed in either case).
int HandleRegister(HandleTable *table, handle_t *handle, void *object);
// The object named by handle, or NULL for a stale, foreign or out-of-range handle. Constant time.
void *HandleValidate(const HandleTable *table, handle_t handle);
// Frees the slot of a valid handle; any other handle is ignored. The object stays the caller's.
void HandleUnregister(HandleTable *table, handle_t handle);

#ifdef __cplusplus
}
#endif

#endif
