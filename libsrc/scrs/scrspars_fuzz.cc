// Fuzzes scanner, parser and regeneration: a statement that parses is written out as text that
// parses again and is written out the same way.
#include <stdint.h>
#include <stdlib.h>
#include <strings.h>

#include <string>

#include "scrs/sqltest.h"
#include "scrs/st.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string statement(reinterpret_cast<const char *>(data), size);
  // The analysis and its tagging run over the same text: they must not crash or leak.
  {
    std::string text = statement.substr(0, statement.find('\0'));
    SqlAnalysis record;
    SCR_Init(&record);
    if (SCR_AnalyseSQL(&record, text.c_str()) == 0 && record.kind == 61) {
      if (SCR_TagWhereClause(&record) != 0 || SCR_TagOrderByClause(&record) != 0 ||
          SCR_TagSelectList(&record) != 0) {
        abort();
      }
      if (std::string(record.tree->text).find(SCR_MARKER) == std::string::npos) abort();
    }
    SCR_Destroy(&record);
  }
  scrs_testing::Parsed first = scrs_testing::ParseSql(statement);
  // Another statement is kept as one opaque word and has no text of its own.
  if (first.result != 0 || first.kind == 0) return 0;
  scrs_testing::Parsed second = scrs_testing::ParseSql(first.text);
  if (second.result != 0) abort();
  // A name that the symbol table folds may take the case of a word that the regeneration wrote
  // earlier (COUNT (*) before a later count( a )), so one pass may change letter case only.
  if (second.text.size() != first.text.size() || strcasecmp(second.text.c_str(), first.text.c_str()) != 0) abort();
  if (second.kind != first.kind) abort();
  scrs_testing::Parsed third = scrs_testing::ParseSql(second.text);
  if (third.result != 0 || third.text != second.text) abort();
  return 0;
}
