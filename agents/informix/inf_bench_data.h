// The Informix benchmarks' shared data: a stand-in database of generated rows and the stand-in's
// own OPEN/FETCH loop over it with a descriptor.
#ifndef AGENTS_INFORMIX_INF_BENCH_DATA_H
#define AGENTS_INFORMIX_INF_BENCH_DATA_H

#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "platform/esql/esql.h"
#include "platform/esql/esql_fixture.h"
#include "process_util.h"

namespace infbench {

constexpr int kRows = 100000;
constexpr char kSelect[] = "SELECT id, name, price, qty, note FROM bench";

// Makes the stand-in database "bench" in dir (which becomes QOR_ESQL_DIR) with kRows rows of five
// columns; false on failure.
inline bool MakeDatabase(const std::string &dir) {
  setenv(ESQL_DIR_VARIABLE, dir.c_str(), 1);
  if (esql_fixture_create_database("bench", 0) != 0) return false;
  std::string out;
  std::string sql = "CREATE TABLE bench (id INTEGER, name VARCHAR(20), price FLOAT, qty INTEGER, note VARCHAR(20));"
                    "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < " +
                    std::to_string(kRows) +
                    ") INSERT INTO bench SELECT i, printf('name-%012d', i), i * 0.25, i % 97, 'note' FROM c;";
  return proc::Run("sqlite3 '" + dir + "/bench.db' \"" + sql + "\"", &out) == 0;
}

// One pass of the stand-in's loop over kSelect on the open database; the rows fetched.
inline long StandInReadAll() {
  struct sqlda *da = nullptr;
  esql_prepare("S1", kSelect);
  esql_describe("S1", &da);
  esql_declare("C1", "S1");
  esql_open("C1", nullptr);
  int32_t id = 0, qty = 0;
  double price = 0;
  char name[24], note[24];
  short ind[5];
  void *data[5] = {&id, name, &price, &qty, note};
  short types[5] = {CLONGTYPE, CSTRINGTYPE, CDOUBLETYPE, CLONGTYPE, CSTRINGTYPE};
  int lengths[5] = {4, sizeof name, 8, 4, sizeof note};
  for (int i = 0; i < 5; i++) {
    da->sqlvar[i].sqltype = types[i];
    da->sqlvar[i].sqllen = lengths[i];
    da->sqlvar[i].sqldata = static_cast<char *>(data[i]);
    da->sqlvar[i].sqlind = &ind[i];
  }
  long rows = 0;
  while (esql_fetch("C1", da) == 0) rows++;
  esql_close("C1");
  esql_free("C1");
  esql_free("S1");
  free(da->sqlvar);
  free(da);
  return rows;
}

}  // namespace infbench

#endif
