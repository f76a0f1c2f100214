// The set of days on which one visitor was seen, kept small: the day stamps in ascending order,
// each as its distance from the one before in 7-bit groups, so that a visitor seen on many days
// costs about a byte a day; a visitor of one or two days costs nothing beyond the pointer,
// which then holds the days itself.
#ifndef LOGVANE_REPORT_DAY_SET_H_
#define LOGVANE_REPORT_DAY_SET_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DaySet DaySet;

// Adds day to *set (made when null): 1 when the day was not in it yet, else 0. A day later
// than every day of the set is appended at once; an earlier one rewrites the set. The bytes
// go to memUsed; no memory is fatal.
int DaySetAdd(DaySet** set, uint32_t day);
// 1 when day is in set (which may be null).
int DaySetHas(const DaySet* set, uint32_t day);
// Moves the days of from into *into (the union); from is freed and may be null.
void DaySetMerge(DaySet** into, DaySet* from);
// The latest day of set, 0 for null.
uint32_t DaySetLast(const DaySet* set);
// The number of days of set (0 for null).
uint32_t DaySetCount(const DaySet* set);
// Calls visit with every day of set, in ascending order.
void DaySetForEach(const DaySet* set, void (*visit)(uint32_t day, void* context), void* context);
// Frees set (null does nothing).
void DaySetFree(DaySet* set);

#ifdef __cplusplus
}
#endif

#endif  // LOGVANE_REPORT_DAY_SET_H_
