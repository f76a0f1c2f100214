// A visitor's days as a sorted run of distances in 7-bit groups; one or two days (most
// visitors') are kept in the pointer itself, marked by its lowest bit, with no allocation.
#include "logvane/report/day_set.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "logvane/common/error_output.h"
#include "logvane/common/program.h"

// A set that does not fit inline: this header and its bytes in one allocation, whose size
// follows from the bytes used (Capacity), so that the header holds no more than these two.
struct DaySet {
  uint32_t last;  // the latest day, so that a later one is appended without reading
  uint32_t size;  // bytes used after the header; 0 only in an empty set
};

namespace {

constexpr uint32_t kFirstCapacity = 16;

// An inline set: bit 0 set; bits 1-31 the first day; bits 32-63 the distance to the second
// day, 0 when there is none.
static_assert(sizeof(uintptr_t) == 8, "inline day sets need 64-bit pointers");

bool IsInline(const DaySet* set) { return (reinterpret_cast<uintptr_t>(set) & 1u) != 0; }

uint32_t InlineFirst(const DaySet* set) {
  return static_cast<uint32_t>((reinterpret_cast<uintptr_t>(set) >> 1) & 0x7fffffffu);
}

uint32_t InlineGap(const DaySet* set) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(set) >> 32);
}

bool FitsInline(uint32_t first) { return first <= 0x7fffffffu; }

DaySet* MakeInline(uint32_t first, uint32_t gap) {
  return reinterpret_cast<DaySet*>((static_cast<uintptr_t>(gap) << 32) |
                                   (static_cast<uintptr_t>(first) << 1) | 1u);
}

// The bytes allocated after the header for a set using size bytes: 16, then half as much
// again each step, in multiples of 16 (with the 8-byte header, what allocators hand out whole).
uint64_t Capacity(uint64_t size) {
  uint64_t capacity = kFirstCapacity;
  while (capacity < size) capacity = (capacity + capacity / 2 + 15) / 16 * 16;
  return capacity;
}

uint8_t* Bytes(DaySet* set) { return reinterpret_cast<uint8_t*>(set + 1); }
const uint8_t* Bytes(const DaySet* set) { return reinterpret_cast<const uint8_t*>(set + 1); }

// Makes room for more bytes; the set may move.
DaySet* Reserve(DaySet* set, uint32_t more) {
  const uint64_t used = set != nullptr ? set->size : 0;
  const uint64_t had = set != nullptr ? Capacity(used) : 0;
  if (used + more <= had) return set;
  const uint64_t capacity = Capacity(used + more);
  if (capacity > UINT32_MAX) ExitWithError(LV_OUT_OF_MEMORY "a visitor's days");
  DaySet* grown = static_cast<DaySet*>(realloc(set, sizeof(DaySet) + capacity));
  if (grown == nullptr) {
    ExitWithError(LV_OUT_OF_MEMORY "%u bytes for a visitor's days",
                  static_cast<unsigned>(capacity));
  }
  if (set == nullptr) {
    memset(grown, 0, sizeof(DaySet));
    memUsed += sizeof(DaySet);
  }
  memUsed += capacity - had;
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
  if (IsInline(set)) {
    days.push_back(InlineFirst(set));
    if (InlineGap(set) != 0) days.push_back(InlineFirst(set) + InlineGap(set));
    return days;
  }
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

// Writes days (ascending, distinct) over *set, which keeps its allocation when it fits; one
// or two days that fit go inline.
void Rewrite(DaySet** set, const std::vector<uint32_t>& days) {
  if (*set != nullptr && IsInline(*set)) *set = nullptr;
  if (*set == nullptr && !days.empty() && days.size() <= 2 && FitsInline(days[0])) {
    *set = MakeInline(days[0], days.size() == 2 ? days[1] - days[0] : 0);
    return;
  }
  if (*set != nullptr) (*set)->size = 0;
  uint32_t previous = 0;
  for (uint32_t day : days) {
    Put(set, day - previous);
    previous = day;
  }
  if (*set != nullptr) (*set)->last = previous;
}

// Adds a day that does not simply follow the set's last one by writing the set anew: answers 1,
// or 0 when the day was there already.
int AddByRewrite(DaySet** set, uint32_t day) {
  std::vector<uint32_t> days = Days(*set);
  auto at = std::lower_bound(days.begin(), days.end(), day);
  if (at != days.end() && *at == day) return 0;
  days.insert(at, day);
  Rewrite(set, days);
  return 1;
}

}  // namespace

extern "C" int DaySetAdd(DaySet** set, uint32_t day) {
  if (set == nullptr) ExitWithError(LV_BAD_ARGUMENT "DaySetAdd");
  if (*set == nullptr && FitsInline(day)) {
    *set = MakeInline(day, 0);
    return 1;
  }
  if (*set != nullptr && IsInline(*set)) {
    const uint32_t first = InlineFirst(*set), gap = InlineGap(*set);
    if (gap == 0 && day > first) {
      *set = MakeInline(first, day - first);
      return 1;
    }
    return AddByRewrite(set, day);
  }
  if (*set == nullptr || (*set)->size == 0 || day > (*set)->last) {
    const uint32_t previous = *set != nullptr && (*set)->size != 0 ? (*set)->last : 0;
    Put(set, day - previous);
    (*set)->last = day;
    return 1;
  }
  if (day == (*set)->last) return 0;
  // An earlier day: logs read out of order. Rare enough to rewrite the set.
  return AddByRewrite(set, day);
}

extern "C" int DaySetHas(const DaySet* set, uint32_t day) {
  if (set == nullptr) return 0;
  if (IsInline(set)) {
    return day == InlineFirst(set) || (InlineGap(set) != 0 && day == InlineFirst(set) + InlineGap(set));
  }
  if (set->size == 0 || day > set->last) return 0;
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

extern "C" uint32_t DaySetLast(const DaySet* set) {
  if (set == nullptr) return 0;
  if (IsInline(set)) return InlineFirst(set) + InlineGap(set);
  return set->size != 0 ? set->last : 0;
}

extern "C" uint32_t DaySetCount(const DaySet* set) {
  if (set == nullptr) return 0;
  if (IsInline(set)) return InlineGap(set) != 0 ? 2 : 1;
  // Every day's distance ends in a byte without the high bit.
  uint32_t count = 0;
  for (uint32_t i = 0; i < set->size; ++i) count += (Bytes(set)[i] & 0x80) == 0 ? 1 : 0;
  return count;
}

extern "C" void DaySetForEach(const DaySet* set, void (*visit)(uint32_t day, void* context),
                              void* context) {
  if (visit == nullptr) return;
  for (uint32_t day : Days(set)) visit(day, context);
}

extern "C" void DaySetFree(DaySet* set) {
  if (set != nullptr && !IsInline(set)) free(set);
}
