// INI configuration files: a handle holding the file's text, its entries, and change detection.
#ifndef UTIL_CFG_H
#define UTIL_CFG_H

#include <time.h>

#include "qorport.h"

QOR_BEGIN_DECLS

// Which texts of an entry the entry owns (freed with it); the others point into the image.
#define CFG_OWN_SECTION 0x8000
#define CFG_OWN_KEY 0x4000
#define CFG_OWN_VALUE 0x2000
#define CFG_OWN_COMMENT 0x1000

// One line of the file: a section (section set), a key entry (key and value), a continuation
// (value only) or a comment line (comment only); any kind may carry a comment.
typedef struct cfg_entry {
  char *section;
  char *key;
  char *value;
  char *comment;
  u16 owned;
} cfg_entry;

// Bits of cfg_file.state; its low 4 bits are the kind of the current entry.
#define CFG_LOADED 0x8000
#define CFG_AT_END 0x4000
#define CFG_KIND_MASK 0x000f
#define CFG_KIND_SECTION 1
#define CFG_KIND_VALUE 2
#define CFG_KIND_CONTINUATION 3

typedef struct cfg_file {
  char *path;               // owned copy
  int modified;             // set by every successful edit, cleared by commit
  char *image;              // the file's bytes plus a terminator; parsing splits it in place
  long size;                // of the file when read
  struct timespec mtime;    // modification time of the file when read
  unsigned char digest[16]; // MD5 of the content last read or written
  int entry_count;
  int entry_capacity;
  cfg_entry *entries;       // in file order
  int cursor;               // index of the next entry for QOR_Cfg_nextentry
  const char *cur_section;  // where the last QOR_Cfg_nextentry or QOR_Cfg_find stopped
  const char *cur_key;
  const char *cur_value;
  u16 state;                // CFG_LOADED, CFG_AT_END, current kind
} cfg_file;

// The kind of the current entry: CFG_KIND_SECTION, CFG_KIND_VALUE, CFG_KIND_CONTINUATION or 0.
#define QOR_CFG_KIND(cfg) ((cfg)->state & CFG_KIND_MASK)

// QOR_Cfg_init2 without creation.
int QOR_Cfg_init(cfg_file **handle, const char *path);
// Opens and loads path (creating it empty first when create is set and it is missing); 0, or -1
// with *handle none when the file cannot be read or parsed.
int QOR_Cfg_init2(cfg_file **handle, const char *path, int create);
// Frees everything without writing; none is accepted. Answers 0.
int QOR_Cfg_done(cfg_file *handle);
// Frees image, entries and owned texts and zeroes every field but the path. Answers 0.
int QOR_Cfg_freeimage(cfg_file *handle);
// 1 when the file changed on disk and was reloaded, 0 when unchanged (size and time first, then the
// MD5 of the bytes), -1 on failure. Unsaved edits are dropped first.
int QOR_Cfg_refresh(cfg_file *handle);
// Appends one entry; with copy set each given text is copied and owned. The new entry, or none.
cfg_entry *QOR_Cfg_storeentry(cfg_file *handle, const char *section, const char *key,
                              const char *value, const char *comment, int copy);
// Cursor to the first entry; 0, or -1 when not loaded.
int QOR_Cfg_rewind(cfg_file *handle);
// Steps to the next section, key or continuation entry (comment lines are skipped) and sets the
// current kind, section, key and value; 0, or -1 at the end or when not loaded.
int QOR_Cfg_nextentry(cfg_file *handle);
// Positions on a section (key none) or on a key of it, names compared ignoring case; 0 or -1.
int QOR_Cfg_find(cfg_file *handle, const char *section, const char *key);
// key none deletes the section, value none deletes the key, else sets the value (adding the key at
// the section's end, or the section at the file's end); deleting a key takes its continuation
// lines along. 0, or -1 when not loaded, no section, or a text that would be read back as other
// lines: a value QOR_Cfg_value_problem finds fault with; an empty section name or one with ']' or a
// line end; an empty key, one with '=' or a line end, or one that begins with white space, '[' or ';'.
// A new value reads back exactly from its line: when it leaves a quote open, the line's comment
// would be read as part of it, so the comment moves to a comment line of its own above the key.
int QOR_Cfg_write(cfg_file *handle, const char *section, const char *key, const char *value);
// Why value would not read back as written (a line end; a blank at its start or end; a ';' after a
// blank or at its start, outside quotes, which starts a comment), or none when it would.
const char *QOR_Cfg_value_problem(const char *value);
// Writes a modified file in the normalised layout through a temporary file renamed over it; 0
// (also when nothing changed), or -1 with the edits kept and the old file untouched.
int QOR_Cfg_commit(cfg_file *handle);

QOR_END_DECLS

#endif
