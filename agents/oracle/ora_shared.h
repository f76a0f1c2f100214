// Driver routines the Oracle and Informix drivers share, with the interface they keep when they
// join the agents' common library: running a catalogue template on a cursor and serving a
// type-information result from a driver's static rows.
#ifndef AGENTS_ORACLE_ORA_SHARED_H
#define AGENTS_ORACLE_ORA_SHARED_H

#include <stdint.h>

#include "driver.h"
#include "odc/sqltemplate.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef errcode_t (*PrepareFunction)(handle_t cursor, const char *text);
typedef errcode_t (*ExecuteFunction)(handle_t cursor);

// Expands the template with the arguments (quoted by the caller), prepares the text with prepare
// and, when that succeeds, executes it. The first failure is the answer (16 out of memory).
errcode_t PrepareView(handle_t cursor, const SqlTemplate *tmpl, char **args, int count,
                      PrepareFunction prepare, ExecuteFunction execute);

// The NULL mark of a type row: -10 in a number field, the pointer value -10 in a text field.
#define TI_NULL_NUMBER (-10)
#define TI_NULL_TEXT ((const char *)(intptr_t)-10)

typedef struct TypeInfoRow {
  const char *type_name;
  sgn16 data_type;
  sgn32 precision;
  const char *literal_prefix;
  const char *literal_suffix;
  const char *create_params;
  sgn16 nullable, case_sensitive, searchable, unsigned_attribute, money, auto_increment;
  const char *local_type_name;
  sgn16 minimum_scale, maximum_scale;
} TypeInfoRow;

// The driver's row chooser: the next row of the cursor's result, or NULL at the end.
typedef const TypeInfoRow *(*TypeInfoNext)(void *cursor);

// Fills set with up to rows rows from next, shaped by the 15 column descriptions. 0 rows wanted
// gives an empty set. 0, or the data set's allocation failure.
errcode_t TypeInfoFetch(const Coldesc *columns, uns16 rows, Dataset *set, TypeInfoNext next,
                        void *cursor);
// One cell: the NULL mark sets the indicator to -1; a text is cut to its column, a number is
// stored as 16 or 32 bits by the column's C type.
void VcolChr(Dataset *set, unsigned row, unsigned column, const char *text);
void VcolNum(Dataset *set, unsigned row, unsigned column, sgn32 number);

#ifdef __cplusplus
}
#endif

#endif
