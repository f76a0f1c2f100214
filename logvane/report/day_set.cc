// A visitor's days as a sorted run of distances in 7-bit groups.
#include "logvane/report/day_set.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "logvane/common/error_output.h"
#include "logvane/common/program.h"

struct DaySet {
  uint32_t count;     // days in the set
  uint32_t last;      // the latest day, so that a later one is appended without reading
  uint32_t size;      // bytes used after the header
  uint32_t capacity;  // bytes allocated after the header
};

namespace {

constexpr uint32_t kFirstCapacity = 8;

uint8_t* Bytes(DaySet* set) { return reinterpret_cast<uint8_t*>(set + 1); }
const uint8_t* Bytes(const DaySet* set) { return reinterpret_cast<const uint8_t*>(set + 1); }

// Makes room for more bytes; the set may move.
DaySet* Reserve(DaySet* set, uint32_t more) {
  const uint32_t used = set != nullptr ? set->size : 0;
  const uint32_t had = set != nullptr ? set->capacity : 0;
  if (used + more <= had) return set;
  uint32_t capacity = std::max(kFirstCapacity, had + had / 2);
  if (capacity < used + more) capacity = used + more;
  DaySet* grown = static_cast<DaySet*>(realloc(set, sizeof(DaySet) + capacity));
  if (grown == nullptr) ExitWithError(LV_OUT_OF_MEMORY "%u bytes for a visitor's days", capacity);
  if (set == nullptr) {
    memset(grown, 0, sizeof(DaySet));
    memUsed += sizeof(DaySet);
  }
  memUsed += capacity - had;
  grown->capacity = capacity;
  return grown;
}

void Put(DaySet** set, uint32_t distance) {
  uint8_t group[5];
  uint32_t n = 0;
  do {
    group[n] = static_cast<uint8_t>(distance & 0x7f);
    distance >>= 7;
    if (distance != 0) group[n] |= 0x80;
    ++n;
  } while (distance != 0);
  *set = Reserve(*set, n);
  memcpy(Bytes(*set) + (*set)->size, group, n);
  (*set)->size += n;
}

std::vector<uint32_t> Days(const DaySet* set) {
  std::vector<uint32_t> days;
  if (set == nullptr) return days;
  days.reserve(set->count);
  const uint8_t* p = Bytes(set);
  const uint8_t* end = p + set->size;
  uint32_t day = 0;
  while (p < end) {
    uint32_t distance = 0;
    for (int shift = 0; p < end; shift += 7) {
      const uint8_t byte = *p++;
      distance |= static_cast<uint32_t>(byte & 0x7f) << shift;
      if ((byte & 0x80) == 0) break;
    }
    day += distance;
    days.push_back(day);
  }
  return days;
}

// Writes days (ascending, distinct) over *set, which keeps its allocation when it fits.
void Rewrite(DaySet** set, const std::vector<uint32_t>& days) {
  if (*set != nullptr) {
    (*set)->size = 0;
    (*set)->count = 0;
  }
  uint32_t previous = 0;
  for (uint32_t day : days) {
    Put(set, day - previous);
    previous = day;
  }
  if (*set != nullptr) {
    (*set)->count = static_cast<uint32_t>(days.size());
    (*set)->last = previous;
  }
}

}  // namespace

extern "C" int DaySetAdd(DaySet** set, uint32_t day) {
  if (set == nullptr) ExitWithError(LV_BAD_ARGUMENT "DaySetAdd");
  if (*set == nullptr || (*set)->count == 0 || day > (*set)->last) {
    const uint32_t previous = *set != nullptr && (*set)->count != 0 ? (*set)->last : 0;
    Put(set, day - previous);
    ++(*set)->count;
    (*set)->last = day;
    return 1;
  }
  if (day == (*set)->last) return 0;
  // An earlier day: logs read out of order. Rare enough to rewrite the set.
  std::vector<uint32_t> days = Days(*set);
  auto at = std::lower_bound(days.begin(), days.end(), day);
  if (at != days.end() && *at == day) return 0;
  days.insert(at, day);
  Rewrite(set, days);
  return 1;
}

extern "C" int DaySetHas(const DaySet* set, uint32_t day) {
  if (set == nullptr || set->count == 0 || day > set->last) return 0;
  if (day == set->last) return 1;
  const std::vector<uint32_t> days = Days(set);
  return std::binary_search(days.begin(), days.end(), day) ? 1 : 0;
}

extern "C" void DaySetMerge(DaySet** into, DaySet* from) {
  if (into == nullptr) ExitWithError(LV_BAD_ARGUMENT "DaySetMerge");
  if (from == nullptr || from == *into) return;
  if (*into == nullptr) {
    *into = from;
    return;
  }
  const std::vector<uint32_t> mine = Days(*into), theirs = Days(from);
  std::vector<uint32_t> both;
  both.reserve(mine.size() + theirs.size());
  std::set_union(mine.begin(), mine.end(), theirs.begin(), theirs.end(), std::back_inserter(both));
  Rewrite(into, both);
  DaySetFree(from);
}

extern "C" uint32_t DaySetCount(const DaySet* set) { return set != nullptr ? set->count : 0; }

extern "C" void DaySetForEach(const DaySet* set, void (*visit)(uint32_t day, void* context),
                              void* context) {
  if (visit == nullptr) return;
  for (uint32_t day : Days(set)) visit(day, context);
}

extern "C" void DaySetFree(DaySet* set) { free(set); }
