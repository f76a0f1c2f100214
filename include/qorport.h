/* Portable definitions shared by every middleware header: C linkage markers and fixed-width types. */
#ifndef QORPORT_H
#define QORPORT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define QOR_BEGIN_DECLS extern "C" {
#define QOR_END_DECLS }
#else
#define QOR_BEGIN_DECLS
#define QOR_END_DECLS
#endif

/* Wire and file formats are defined in these widths, whatever the host's int and long are. */
typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef int16_t i16;
typedef int32_t i32;

#endif
