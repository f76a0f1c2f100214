// Fetch-chain benchmark support: the same bulk read and the same prepared look-ups driven through
// either path (the client library, or unixODBC in process), so one program can time both.
#ifndef AGENTS_ODBC_ODBC_FETCH_BENCH_H
#define AGENTS_ODBC_ODBC_FETCH_BENCH_H

#include <stdint.h>

#include <functional>
#include <string>

namespace fetchbench {

const int kNameSize = 32;

// One row as the application's bound columns hold it.
struct Row {
  int32_t id;
  int32_t v;
  double x;
  char name[kNameSize];
  char note[kNameSize];
};

// Bytes of the wide rows' text column, and the buffer it is read into.
const int kWideValue = 10240;
const int kWideSize = kWideValue + 1;

// Folds a text into a running checksum.
inline uint64_t MixText(uint64_t sum, const char *text, long length) {
  for (long i = 0; i < length; ++i) sum = sum * 131u + static_cast<unsigned char>(text[i]);
  return sum * 1000003u + static_cast<uint64_t>(length);
}

// Folds a row into a running checksum; both paths must arrive at the same value.
inline uint64_t Mix(uint64_t sum, const Row &r) {
  sum = sum * 1000003u + static_cast<uint32_t>(r.id);
  sum = sum * 1000003u + static_cast<uint32_t>(r.v);
  sum = sum * 1000003u + static_cast<uint64_t>(r.x * 4);
  for (const char *p = r.name; *p != '\0'; ++p) sum = sum * 131u + static_cast<unsigned char>(*p);
  for (const char *p = r.note; *p != '\0'; ++p) sum = sum * 131u + static_cast<unsigned char>(*p);
  return sum;
}

// One path's connection with one statement; every operation returns false on failure with the
// reason in *error.
struct Path {
  std::function<bool(const std::string &dsn, std::string *error)> connect;
  // Executes the select (five columns as Row has them), binds every column, and fetches row by
  // row to the end: *rows and *checksum get what was read.
  std::function<bool(const std::string &select, long *rows, uint64_t *checksum, std::string *error)> bulk;
  // Prepares a single-row look-up with one integer parameter and binds its two result columns
  // (v, name) into the Row's fields.
  std::function<bool(const std::string &select, std::string *error)> prepare;
  // Executes the prepared look-up for one id, fetches its row and closes the cursor; the row's
  // checksum is folded into *checksum.
  std::function<bool(int32_t id, uint64_t *checksum, std::string *error)> lookup;
  // Executes the select (one text column of at most kWideSize - 1 bytes), binds it as text, and
  // fetches row by row to the end: *rows and *checksum (every byte of every value) get what was
  // read.
  std::function<bool(const std::string &select, long *rows, uint64_t *checksum, std::string *error)> wide;
  std::function<void()> disconnect;
};

// The in-process path: unixODBC's driver manager with the data source's driver.
Path DirectPath();
// The chain: the client library, the broker stand-in, odbc_agent.
Path ChainPath();

}  // namespace fetchbench

#endif
