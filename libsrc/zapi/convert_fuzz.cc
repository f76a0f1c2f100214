// Fuzz target of the number parsers and the character and binary converters: any bytes, any
// target, any buffer length, nothing read or written outside the cell and the buffer.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "zapi/convert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  const int32_t targets[] = {SQL_C_CHAR,  SQL_C_LONG,   SQL_C_SHORT,     SQL_C_FLOAT,
                             SQL_C_DOUBLE, SQL_C_DATE,  SQL_C_TIME,      SQL_C_TIMESTAMP,
                             SQL_C_BINARY, SQL_C_BIT,   SQL_C_TINYINT,   SQL_C_SLONG,
                             SQL_C_SSHORT, SQL_C_ULONG, SQL_C_USHORT,    3};
  int32_t ctype = targets[data[0] % (sizeof targets / sizeof targets[0])];
  ZAPI_LEN buffer_length = data[1] % 40;
  data += 2;
  size -= 2;
  // Exactly the cell's bytes, so that any read past them is caught.
  std::vector<unsigned char> cell(data, data + size);
  std::vector<unsigned char> buffer(static_cast<size_t>(buffer_length) < 16 ? 16 : buffer_length);
  ZAPI_LEN pcb = 0;
  int32_t code = 0;
  const char *text = reinterpret_cast<const char *>(cell.data());
  uint32_t length = static_cast<uint32_t>(size);
  int64_t value = 0;
  CharToNumber(text, length, INT32_MIN, INT32_MAX, &value, &code);
  CharToNumber(text, length, 0, UINT32_MAX, &value, &code);
  double d = 0;
  CharToDecimal(text, length, &d, &code);
  ConvertCHARACTER(cell.data(), length, ctype, buffer.data(), buffer_length, &pcb, &code);
  ConvertBINARY(cell.data(), length, ctype, buffer.data(), buffer_length, &pcb, &code);
  uint32_t written = 0;
  ConvertBinaryToHex(cell.data(), length, buffer.data(), buffer_length, &pcb, &written, &code);
  return 0;
}
