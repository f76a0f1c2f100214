// Scroll benchmark support: one keyset-driven cursor of rowset 100 over the benchmark table,
// driven through either path (the client library, or unixODBC in process) by the same phases.
#ifndef AGENTS_ODBC_ODBC_SCROLL_BENCH_H
#define AGENTS_ODBC_ODBC_SCROLL_BENCH_H

#include <stdint.h>

#include <functional>
#include <string>

namespace scrollbench {

const int kRowset = 100;
const int kNameSize = 32;

// The rowset as the cursor's column-wise bindings hold it: id, v and name of each row.
struct Rowset {
  int32_t id[kRowset];
  int32_t v[kRowset];
  char name[kRowset][kNameSize];
  uint16_t status[kRowset];
};

// One path's operations on its one cursor.
struct Cursor {
  // Options (keyset-driven, the concurrency, rowset 100), the statement, the bindings; false on
  // failure with the reason in *error.
  std::function<bool(const std::string &select, int concurrency, std::string *error)> open;
  // ExtendedFetch: rows fetched, 0 at the end (no data), -1 on failure.
  std::function<int(int type, long irow)> fetch;
  // SetPos UPDATE of one row of the rowset, sending its bound name only; true on success.
  std::function<bool(int row)> update;
  std::function<void()> close;
  // The concurrency the cursor holds after open.
  std::function<int()> concurrency;
  Rowset *rowset = nullptr;
};

// The in-process path: unixODBC's driver manager and the data source's own keyset cursor.
bool DirectCursor(const std::string &dsn, Cursor *cursor, std::string *error);
// The chain: the client library, the broker, the agent.
bool ChainCursor(const std::string &dsn, Cursor *cursor, std::string *error);

}  // namespace scrollbench

#endif
