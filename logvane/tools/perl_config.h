// Reader of the PerlConfig file ("$Name = 'value';" lines) into a table of variables, shared by
// the publisher and the whois tool.
#ifndef LOGVANE_TOOLS_PERL_CONFIG_H_
#define LOGVANE_TOOLS_PERL_CONFIG_H_

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

struct HTab;

// Parses one line: 1 with name and value filled (each of size bytes, cut to fit) when the line
// is a "$name = value;" pair, else 0. Quotes around the value are dropped.
int ParsePerlConfigLine(const char* line, char* name, char* value, size_t size);

// Reads every pair of stream (lines of at most line_max characters; longer ones are read in
// pieces) into table, a later pair replacing an earlier value of the same name. Values are
// heap strings owned by the items. Answers the number of pairs stored.
int ReadPerlConfigStream(FILE* stream, struct HTab* table, int line_max);

// Sets name to a copy of value in table, freeing the value it replaces.
void SetVariable(struct HTab* table, const char* name, const char* value);
// The value of name, or null when it is not defined.
const char* GetVariable(struct HTab* table, const char* name);
// A table free callback for values stored by SetVariable.
void FreeVariableValue(void* value);

#ifdef __cplusplus
}
#endif

#endif  // LOGVANE_TOOLS_PERL_CONFIG_H_
