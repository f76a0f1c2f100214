// The functions and the counter that every web-log program supplies to the common layer.
//
// The common layer is shared by programs that keep different hash tables (the analyzer's
// large table, the compact table of the chart generator, the whois tool and the publisher)
// and that clean up in their own way. It therefore calls these by name and each program
// defines them once, in the program or in a library it links:
//   - the analyzer gets the table, string and visit-count functions from logvane_report and
//     defines memUsed, CleanUp and CreateTmpFile itself;
//   - tests link logvane_testsupport for memUsed, CleanUp and CreateTmpFile.
#ifndef LOGVANE_COMMON_PROGRAM_H_
#define LOGVANE_COMMON_PROGRAM_H_

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

struct HTab;
struct HItem;

// Bytes allocated by the program so far; every allocation of the common code adds to it and
// nothing is ever subtracted.
extern unsigned long memUsed;

// Releases the program's tables and closes its temporary files; aborted is 1 when the run
// is ending through a fatal error (temporary files are then removed). Must tolerate tables
// and files that are missing or half built, since a fatal error may come from anywhere.
void CleanUp(int aborted);

// Opens the run's temporary file with the given extension (".err", ".log", ...) for
// writing, or answers null. The caller closes the stream.
FILE* CreateTmpFile(const char* extension);

// The item for name, added with count 1 when missing, else with its count raised by 1.
// Note the order: name first.
struct HItem* HInstall(const char* name, struct HTab* table);

// The item for name, or null.
struct HItem* HLookUp(struct HTab* table, const char* name);

// Where an item of a settings table keeps its one value (a string owned by the item).
void** HItemValueSlot(struct HItem* item);

// A counted copy of text (null for null); adds the bytes to memUsed.
char* StrDup(const char* text);

// Byte comparison ignoring letter case: 0 equal, 1 when a sorts after b, -1 before.
int stricmp(const char* a, const char* b);

// Adds one visit to the referring-domain record that an open-visits list node points at
// (called by UpdateLList when a new visit to that domain opens).
void LListCountVisit(void* data);

#ifdef __cplusplus
}
#endif

#endif  // LOGVANE_COMMON_PROGRAM_H_
