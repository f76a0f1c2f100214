// Named scalar types of the wire protocol and their memory widths.
#ifndef SHARE_TYPES_H
#define SHARE_TYPES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Every one of these travels as one 4-byte XDR unit, whatever its width here.
typedef int8_t sgn8;
typedef uint8_t uns8;
typedef int16_t sgn16;
typedef uint16_t uns16;
typedef int32_t sgn32;
typedef uint32_t uns32;
typedef float flt32;
typedef double flt64;

typedef int32_t errcode_t;    // 0 success, else a row of the error table (share/errors.h)
typedef int32_t ctype_t;      // data-set C type code (share/dataset.h)
typedef int32_t sqltype_t;    // SQL type number, ODBC numbering
typedef int16_t dbtype_t;     // native database type code
typedef uint32_t precision_t; // precision or length
typedef uint16_t scale_t;
typedef int16_t indicator_t;  // -1 NULL, 0 value present
typedef int32_t nullable_t;
typedef uint32_t handle_t;    // tag ^ (serial << 16 | slot), see share/handle.h

#ifdef __cplusplus
}
#endif

#endif
