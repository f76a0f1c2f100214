// Typed getters over a loaded INI image: a value's text in place, or read as a number.
#ifndef UTIL_CFG_GET_H
#define UTIL_CFG_GET_H

#include "util/cfg.h"

QOR_BEGIN_DECLS

// Finds the key of the section (names ignoring case); 0 with *value pointing at the value text
// inside the image (no copy, valid until the image changes), or -1 when the key is missing.
int QOR_Cfg_getstring(cfg_file *handle, const char *section, const char *key, const char **value);

// The key's value read as an integer: leading white space, an optional sign, then "0x"/"0X" and
// hexadecimal digits or decimal digits, stopping at the first other character (an empty value
// reads 0). 0 with the number, or -1 when the key is missing.
int QOR_Cfg_getlong(cfg_file *handle, const char *section, const char *key, long *number);

// QOR_Cfg_getlong narrowed to 16 bits; 0 or -1.
int QOR_Cfg_getshort(cfg_file *handle, const char *section, const char *key, short *number);

QOR_END_DECLS

#endif
