// Test helper: runs the scanner and parser over one statement the way the analysis does.
#ifndef SCRS_SQLTEST_H
#define SCRS_SQLTEST_H

#include <string>
#include <vector>

#include "scrs/parstree.h"
#include "scrs/scrslex.h"
#include "scrs/scrspars.h"

namespace scrs_testing {

struct Parsed {
  int result = -1;      // scsql_parse's answer
  int kind = -1;        // root kind on success
  std::string text;     // regenerated statement on success
  std::string parsed;   // g_yyParsed, "(null)" when none
  std::string message;  // g_yyErrMsg, "(null)" when none
};

inline void StartInput(const std::string &statement) {
  static std::string copy;
  copy = statement;
  st_free();
  start_save();
  scsql_clear_error();
  scsql_restart();
  g_yyin = copy.data();
  g_yyin_ptr = copy.data();
  g_yyin_end = copy.data() + copy.size();
}

// Parses statement, expands the tree and releases it again.
inline Parsed ParseSql(const std::string &statement) {
  StartInput(statement);
  Parsed out;
  out.result = scsql_parse();
  scsql_restart();
  if (out.result == 0) {
    out.kind = g_pstr->kind;
    pt_Expand(g_pstr);
    out.text = g_pstr->text;
    tr_close(&g_pstr, pt_nodeDestroy);
  }
  out.parsed = g_yyParsed != nullptr ? g_yyParsed : "(null)";
  out.message = g_yyErrMsg != nullptr ? g_yyErrMsg : "(null)";
  scsql_clear_error();
  st_free();
  return out;
}

}  // namespace scrs_testing

#endif
