// The Oracle benchmarks' shared data: a stand-in database BENCH with user clerk and a table of
// generated rows of five columns, inserted as one array.
#ifndef AGENTS_ORACLE_ORA_BENCH_DATA_H
#define AGENTS_ORACLE_ORA_BENCH_DATA_H

#include <stdint.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/oci/oci.h"

namespace orabench {

constexpr int kRows = 100000;
constexpr char kSelect[] = "SELECT id, amount, name, code, note FROM t";

// Makes the database in the stand-in home (an existing folder, which stays the home) and sets
// ORACLE_SID for it; false when a step fails.
inline bool MakeDatabase(const std::string &home) {
  oci_set_home(home.c_str());
  setenv("ORACLE_SID", "BENCH", 1);
  if (oci_create_database("BENCH") != 0 || oci_create_user("BENCH", "clerk", "pass-7") != 0) return false;
  OciLogonArea lda;
  OciHostArea hda;
  if (orlon(&lda, &hda, "clerk", -1, "pass-7", -1, 0) != 0) return false;
  OciCursorArea cda;
  oopen(&cda, &lda, nullptr, -1, 20, nullptr, -1);
  oparse(&cda, "CREATE TABLE t (id NUMBER(9), amount NUMBER(10,2), name VARCHAR2(20), "
               "code CHAR(4), note VARCHAR2(30))",
         -1, 1, 1);
  oexec(&cda);
  oparse(&cda, "INSERT INTO t VALUES (:1, :2, :3, :4, :5)", -1, 1, 1);
  std::vector<int32_t> ids(kRows);
  std::vector<double> amounts(kRows);
  std::vector<char> names(kRows * 20), codes(kRows * 4), notes(kRows * 30);
  for (int i = 0; i < kRows; ++i) {
    ids[i] = i;
    amounts[i] = i * 1.25;
    std::snprintf(&names[i * 20], 20, "name %d", i);
    std::memcpy(&codes[i * 4], "ABCD", 4);
    std::snprintf(&notes[i * 30], 30, "a note about row %d", i);
  }
  obndrn(&cda, 1, ids.data(), 4, 3, 0, nullptr, nullptr, -1, -1);
  obndrn(&cda, 2, amounts.data(), 8, 4, 0, nullptr, nullptr, -1, -1);
  obndrn(&cda, 3, names.data(), 20, 5, 0, nullptr, nullptr, -1, -1);
  obndrn(&cda, 4, codes.data(), 4, 96, 0, nullptr, nullptr, -1, -1);
  obndrn(&cda, 5, notes.data(), 30, 5, 0, nullptr, nullptr, -1, -1);
  bool inserted = oexn(&cda, kRows, 0) == 0;
  if (inserted) ocom(&lda);
  oclose(&cda);
  ologof(&lda);
  return inserted;
}

}  // namespace orabench

#endif
