// A small name/value table and string helpers that stand in, in the common layer's tests,
// for the ones a web-log program supplies.
#ifndef LOGVANE_COMMON_TEST_TABLE_H_
#define LOGVANE_COMMON_TEST_TABLE_H_

#include <vector>

#include "logvane/common/program.h"

struct HItem {
  HItem* next;
  char* name;
  unsigned count;
  void* value;
};

struct HTab {
  std::vector<HItem*> buckets;
  unsigned count;
  int last_bucket;
};

// What the tests' open-visits data point at: LListCountVisit raises visits.
struct TestDomain {
  unsigned visits;
};

namespace lvtest {
// A table of bucket_count buckets; KillTestTable frees items, names and values.
HTab* NewTestTable(unsigned bucket_count);
void KillTestTable(HTab* table);
}  // namespace lvtest

#endif  // LOGVANE_COMMON_TEST_TABLE_H_
