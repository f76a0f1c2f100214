// The conversion of one data-set cell into an application buffer: one converter per source family,
// the number parsers behind them and the bounded copy every text and byte target goes through.
#ifndef ZAPI_CONVERT_H
#define ZAPI_CONVERT_H

#include <stdint.h>

#include "share/dataset.h"
#include "zapi.h"

extern "C" {

// Error rows the converters set.
enum {
  ZERR_RESTRICTED_TYPE = 49, // 07006
  ZERR_NOT_CAPABLE_C00 = 43, // S1C00
  ZERR_OUT_OF_RANGE = 58,    // 22003
  ZERR_BAD_NUMBER = 59,      // 22005
};

// Copies length bytes of source into buffer (terminated when asked). *out_length = length.
// 0 all copied; 1 cut to the buffer (code 19); -1 with code 58 when cutting is not allowed or the
// buffer length is 0. A negative buffer length is refused with code 21 (never copied).
int CopyDataOut(const void *source, uint32_t length, int terminate, int may_truncate,
                void *buffer, ZAPI_LEN buffer_length, ZAPI_LEN *out_length, int32_t *code);

// Parses a whole-number text (blanks, optional sign, digits, blanks) of length bytes into *value
// within [min, max]. 0, or -1 with code 59 (not a number) or 58 (out of range).
int CharToNumber(const char *text, uint32_t length, int64_t min, int64_t max, int64_t *value,
                 int32_t *code);
// Parses a decimal number (an optional leading "$", then what strtod reads, nothing after it) in
// the C locale. 0, or -1 with code 58 (513 bytes or more, or beyond a double) or 59.
int CharToDecimal(const char *text, uint32_t length, double *value, int32_t *code);
// Removes one trailing "." of a formatted number.
void LoseTrailingDP(char *text);

// The default C type of an SQL type.
int32_t SQLtypeToCtype(int32_t sqltype);
// Trace name of a C type.
const char *_get_type_string(int32_t ctype);

// The converters: (value, [signedness,] target C type, buffer, buffer length, &pcbValue, &code)
// -> 0, 1 (cut, code 19) or -1 (code set). pcbValue may be null.
int ConvertCHARACTER(const unsigned char *bytes, uint32_t length, int32_t ctype, void *buffer,
                     ZAPI_LEN buffer_length, ZAPI_LEN *pcbValue, int32_t *code);
int ConvertBINARY(const unsigned char *bytes, uint32_t length, int32_t ctype, void *buffer,
                  ZAPI_LEN buffer_length, ZAPI_LEN *pcbValue, int32_t *code);
int ConvertBYTE(uint8_t value, int is_signed, int32_t ctype, void *buffer, ZAPI_LEN buffer_length,
                ZAPI_LEN *pcbValue, int32_t *code);
int ConvertSHORT(uint16_t value, int is_signed, int32_t ctype, void *buffer,
                 ZAPI_LEN buffer_length, ZAPI_LEN *pcbValue, int32_t *code);
int ConvertLONG(uint32_t value, int is_signed, int32_t ctype, void *buffer, ZAPI_LEN buffer_length,
                ZAPI_LEN *pcbValue, int32_t *code);
int ConvertFLOAT(float value, int32_t ctype, void *buffer, ZAPI_LEN buffer_length,
                 ZAPI_LEN *pcbValue, int32_t *code);
int ConvertDOUBLE(double value, int32_t ctype, void *buffer, ZAPI_LEN buffer_length,
                  ZAPI_LEN *pcbValue, int32_t *code);
int ConvertDATE(const DateCell *value, int32_t ctype, void *buffer, ZAPI_LEN buffer_length,
                ZAPI_LEN *pcbValue, int32_t *code);
int ConvertTIME(const TimeCell *value, int32_t ctype, void *buffer, ZAPI_LEN buffer_length,
                ZAPI_LEN *pcbValue, int32_t *code);
int ConvertTIMESTAMP(const TimestampCell *value, int32_t scale, int32_t ctype, void *buffer,
                     ZAPI_LEN buffer_length, ZAPI_LEN *pcbValue, int32_t *code);

// Binary bytes as upper-case hexadecimal text: the whole bytes that fit with the terminator.
// *written receives the bytes consumed. 0 all, 1 cut (code 19), -1 (code 21, negative length).
int ConvertBinaryToHex(const unsigned char *bytes, uint32_t length, void *buffer,
                       ZAPI_LEN buffer_length, ZAPI_LEN *pcbValue, uint32_t *written,
                       int32_t *code);

} // extern "C"

#endif
