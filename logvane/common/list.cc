// Allocation of the counted pointer arrays used for sorting and reporting.
#include "logvane/common/list.h"

#include <stdlib.h>

#include "logvane/common/error_output.h"
#include "logvane/common/program.h"

// Keeps a pointer list as two heap blocks, a header and a zeroed array, that are made and freed
// together; the things the pointers lead to are left to their owners.
extern "C" List* NewList(uint32_t n) {
  if (n == 0) return nullptr;
  List* list = static_cast<List*>(calloc(1, sizeof(List)));
  if (list == nullptr) {
    ExitWithError(LV_OUT_OF_MEMORY "%d bytes for a list in NewList", static_cast<int>(sizeof(List)));
  }
  memUsed += sizeof(List);
  // The slot beyond n stays null from calloc: n = 3 takes 4 pointers.
  size_t bytes = (static_cast<size_t>(n) + 1) * sizeof(void*);
  list->items = static_cast<void**>(calloc(static_cast<size_t>(n) + 1, sizeof(void*)));
  if (list->items == nullptr) {
    ExitWithError(LV_OUT_OF_MEMORY "%d bytes for %d ptrs in NewList", static_cast<int>(bytes),
                  static_cast<int>(n));
  }
  memUsed += bytes;
  list->n = n;
  return list;
}

extern "C" void KillList(List* list) {
  if (list == nullptr) return;
  free(list->items);
  free(list);
}
