// Benchmark support: the same narrow rows in a SQLite file, read straight through unixODBC and
// the SQLite ODBC driver, the reference the RPC driver's fetch is measured against.
#ifndef DRV_RPC_ODBC_REFERENCE_H
#define DRV_RPC_ODBC_REFERENCE_H

#include <string>

namespace odbc_reference {

// Creates table fruit(id INTEGER, name TEXT) with rows id 1..rows and name "fruit<id>".
bool MakeTable(const std::string &path, int rows);

// Connects through the driver manager, selects every row with bound columns and fetches them one
// by one. Answers the rows read, or -1 on failure (with the reason in *error).
long FetchAll(const std::string &path, std::string *error);

}  // namespace odbc_reference

#endif
