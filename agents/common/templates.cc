// Driver operations whose answer is the same in every database driver: ExecuteN, MoreResults,
// copies of column and parameter descriptions, and the conversion table.
#include <stdlib.h>
#include <string.h>

#include "agents/common/agent_common.h"

extern "C" {

errcode_t AC_ExecuteN(const void *record) {
  return record == nullptr ? QOR_ERR_INVALID_ARGUMENT : QOR_ERR_NOT_CAPABLE;
}

errcode_t AC_MoreResults(const void *record) {
  return record == nullptr ? QOR_ERR_INVALID_ARGUMENT : QOR_ERR_NO_MORE_RESULTS;
}

errcode_t AC_CopyDescriptions(const Coldesc *source, uns16 count, uns16 *out_count, Coldesc **out) {
  if (out_count != nullptr) *out_count = count;
  if (out == nullptr) return QOR_OK;
  *out = nullptr;
  Coldesc *copy = AllocColdesc(count);
  if (copy == nullptr) return QOR_ERR_NO_MEMORY;
  for (unsigned i = 0; i < count && source != nullptr; i++) {
    copy[i] = source[i];
    // The receiver releases the copy with the XDR routine, which frees every text it finds.
    for (int t = 0; t < 4; t++) {
      if (source[i].aux_text[t] == nullptr) continue;
      copy[i].aux_text[t] = strdup(source[i].aux_text[t]);
      if (copy[i].aux_text[t] == nullptr) {
        for (unsigned k = 0; k <= i; k++)
          for (int u = 0; u < 4; u++)
            if (k < i || u < t) free(copy[k].aux_text[u]);
        free(copy);
        return QOR_ERR_NO_MEMORY;
      }
    }
  }
  *out = copy;
  return QOR_OK;
}

errcode_t AC_GetOpTable(const void *connection, OpTable *table, const ParameterConversion *rows,
                        uns32 count) {
  if (connection == nullptr || table == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  if (table->kind != 1) return QOR_ERR_NOT_CAPABLE;
  table->count = count;
  // The rows stay the driver's: the dispatcher hands them out without releasing them.
  table->rows = const_cast<ParameterConversion *>(rows);
  return QOR_OK;
}

}  // extern "C"
