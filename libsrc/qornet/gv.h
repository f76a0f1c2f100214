// Global settings: a fixed table of numbered values loaded once from the middleware's INI file.
#ifndef QOR_QORNET_GV_H_
#define QOR_QORNET_GV_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Ids: the high byte is the group (0x01 [Protocol TCP], 0x10 [Communications], 0x20 the client
// library's section), the low byte the key number.
#define GV_UDP_DEVICE 0x0102
#define GV_TCP_DEVICE 0x0101
#define GV_ICMP_DEVICE 0x0105
#define GV_BROKER_PORT 0x0103
#define GV_IP_ADDRESS 0x0104
#define GV_PORT_LOW 0x0106
#define GV_PORT_HIGH 0x0107
#define GV_RECEIVE_TIMEOUT 0x1001
#define GV_RETRY_TIMEOUT 0x1002
#define GV_BROKER_TIMEOUT 0x1003
#define GV_SEND_SIZE 0x1004
#define GV_RECEIVE_SIZE 0x1005
#define GV_SHOW_ERRORS 0x1008
#define GV_DATA_ENCRYPTION 0x1009
// The record scrambler's constants (same values in every process that talks to another).
#define GV_SCRAMBLE_MULTIPLIER 0x100A
#define GV_SCRAMBLE_ADDEND 0x100B
#define GV_SCRAMBLE_MODULUS 0x100C
#define GV_SCRAMBLE_MASK 0x100D
#define GV_INI_FILE 0x2003
#define GV_SHOW_LOAD_UNLOAD 0x2002
#define GV_DEBUG_FILE 0x2001

// gv_kind
#define GV_KIND_STRING 1
#define GV_KIND_NUMBER 2
#define GV_KIND_BOOLEAN 3

// gv_result: what gv_get_value delivers.
#define GV_RESULT_TEXT 1     // char **: a new copy (free()), NULL when there is no text
#define GV_RESULT_INTEGER 2  // an integer of length 1, 2 or 4 bytes
#define GV_RESULT_BUFFER 4   // a copy into the caller's buffer of the given length

typedef struct cfgent {
  uint16_t gv_id;
  const char *section;
  const char *key;
  int gv_kind;
  const char *default_text;  // NULL = no default
  char *loaded_text;         // NULL = not in the file; owned by the table
} cfgent;

// The table, ended by a row whose id is 0.
extern cfgent cfgents[];

// Loads every row from the INI file; a file that cannot be read changes nothing. Values the file
// lacks are forgotten. Always 0.
int gv_init(const char *file_name);
// Frees every loaded text.
void gv_done(void);
// The value of id as result_type asks: 0, or -1 for a NULL destination, an unknown result type,
// an integer length other than 1, 2 or 4, or a buffer length below 1. An unknown id is a string
// with no text.
int gv_get_value(int id, void *destination, int result_type, int length);

#ifdef __cplusplus
}
#endif

#endif  // QOR_QORNET_GV_H_
