// Tests of the key statement builders and the key parameter data set.
#include <stdlib.h>
#include <string.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scrs/scs.h"

namespace {

// Owns one KeySet for the length of a test. The constructor fills it with the given key columns
// and table count, and the destructor gives it back through KS_Destroy. Pass it by reference, as
// Build does: a copy would hold the same pointer and both destructors would destroy it.
struct Keys {
  KeySet *keyset = nullptr;
  Keys(std::vector<KeyColDesc> columns, int tables = 1) {
    EXPECT_EQ(KS_Create(&keyset), 0);
    keyset->key_columns = alist_Alloc(sizeof(KeyColDesc));
    for (auto &c : columns) alist_Add(keyset->key_columns, &c);
    // The table count decides whether names get qualified: with 1 the tests expect a plain column
    // name, with 3 a prefixed one.
    keyset->table_count = static_cast<uns8>(tables);
  }
  ~Keys() { KS_Destroy(&keyset); }
};

// Zeroes the whole descriptor first, so fields not named here are 0. An empty correlation or owner
// stands for one that was not given.
KeyColDesc Col(const char *name, const char *table = "t", const char *corr = "", const char *owner = "") {
  KeyColDesc d;
  memset(&d, 0, sizeof d);
  snprintf(d.column, sizeof d.column, "%s", name);
  snprintf(d.table, sizeof d.table, "%s", table);
  snprintf(d.correlation, sizeof d.correlation, "%s", corr);
  snprintf(d.owner, sizeof d.owner, "%s", owner);
  d.sqltype = 4;
  return d;
}

// Regeneration spaces the statement its own way; runs of blanks count as one.
std::string Squeeze(const std::string &text) {
  std::string out;
  for (char c : text) {
    // A blank is dropped at the start of the text or after another blank, so "  a   b" becomes "a
    // b". Blanks inside quoted literals are squeezed as well; expected texts must allow for that.
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
    out += c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Analyses the SQL, runs one builder on the record and returns the squeezed text. A which of 0
// replaces the select list, 1 adds the key condition and any other value extends ORDER BY; rows
// matters for 1 alone. A builder that fails yields its code as text, such as "rc=15", so failures
// can be compared like statements.
std::string Build(const char *sql, const Keys &keys, int which, int rows = 2) {
  SqlAnalysis record;
  SCR_Init(&record);
  EXPECT_EQ(SCR_AnalyseSQL(&record, sql), 0) << sql;
  int rc = which == 0 ? KS_KeySelectStmtBld(&record, keys.keyset)
         : which == 1 ? KS_WhereClauseExtend(&record, keys.keyset, rows)
                      : KS_OrderByClauseExtend(&record, keys.keyset);
  // The text is copied into a std::string before SCR_Destroy, so the result does not depend on the
  // record.
  std::string out = rc == 0 && record.parsed_text != nullptr ? record.parsed_text : "rc=" + std::to_string(rc);
  SCR_Destroy(&record);
  return Squeeze(out);
}

// Build's default of two rows gives two groups joined by OR. The key condition comes before the
// statement's own, so the key markers precede the marker of x > ?. The brackets are needed because
// AND binds tighter than OR.
TEST(Builders, KeySelectWhereAndOrderBy) {
  Keys keys({Col("a"), Col("b")});
  struct Case {
    const char *sql;
    int which;
    const char *want;
  } cases[] = {
      {"SELECT x, y FROM t", 0, "SELECT a, b FROM t"},
      {"SELECT x FROM t", 1, "SELECT x FROM t WHERE ( a = ? AND b = ? OR a = ? AND b = ? )"},
      {"SELECT x FROM t WHERE x > ?", 1,
       "SELECT x FROM t WHERE ( a = ? AND b = ? OR a = ? AND b = ? ) AND ( x > ? )"},
      {"SELECT x FROM t ORDER BY x", 2, "SELECT x FROM t ORDER BY x , a, b"},
      {"SELECT x FROM t", 2, "SELECT x FROM t ORDER BY a, b"},
  };
  for (const Case &c : cases) EXPECT_EQ(Build(c.sql, keys, c.which), c.want) << c.sql;
  // A condition for zero rows cannot be built and is refused with 15.
  EXPECT_EQ(Build("SELECT x FROM t", keys, 1, 0), "rc=15");
}

// One key column asks for several rows with an IN list (one marker per row, in row order) and
// for one row with a plain comparison; the statement's own condition still follows.
TEST(Builders, OneKeyColumnTakesAnInList) {
  Keys keys({Col("k")});
  EXPECT_EQ(Build("SELECT x FROM t WHERE x > ?", keys, 1, 3),
            "SELECT x FROM t WHERE ( k IN ( ?, ?, ? ) ) AND ( x > ? )");
  EXPECT_EQ(Build("SELECT x FROM t", keys, 1, 1), "SELECT x FROM t WHERE ( k = ? )");
  // What the engine analyses again (the row select) must stay within the subset.
  SqlAnalysis record;
  SCR_Init(&record);
  EXPECT_EQ(SCR_AnalyseSQL(&record, "SELECT x FROM t WHERE ( k IN ( ?, ?, ? ) ) AND ( x > ? ) ORDER BY k"), 0);
  SCR_Destroy(&record);
}

TEST(Builders, LiteralsHoldingMarkerBytesStayUntouched) {
  // The statement's own literal holds the marker bytes and a template mark; the splice happens in
  // the tree, so neither is taken for the place of the new text.
  Keys keys({Col("k")});
  // Each hex escape ends at a backslash or a quote, neither of which is a hex digit. A digit or a
  // letter from a to f right after one would be read as part of it.
  std::string sql = "SELECT x FROM t WHERE x = '\x01\x01\x01' OR x = '\xFF\x01\x01'";
  std::string out = Build(sql.c_str(), keys, 1, 1);
  EXPECT_EQ(out, "SELECT x FROM t WHERE ( k = ? ) AND ( x = '\x01\x01\x01' OR x = '\xFF\x01\x01' )");
  out = Build("SELECT x FROM t WHERE x = '\x01\x01\x01'", keys, 0);
  EXPECT_EQ(out, "SELECT k FROM t WHERE x = '\x01\x01\x01'");
}

// With three tables the prefix is the correlation name if there is one, else owner and table, else
// the table alone. With one table the column stays bare even though it has a correlation name. The
// caller frees each returned name.
TEST(Builders, TwoTablesQualifyEveryKeyColumn) {
  Keys keys({Col("id", "t", "x"), Col("id", "u", "", "own"), Col("n", "v")}, 3);
  for (u32 i = 0; i < 3; ++i) {
    char *q = ks_QualifyCol(keys.keyset, static_cast<KeyColDesc *>(alist_At(keys.keyset->key_columns, i)));
    EXPECT_STREQ(q, i == 0 ? "x.id" : i == 1 ? "own.u.id" : "v.n");
    free(q);
  }
  Keys one({Col("id", "t", "x")});
  char *q = ks_QualifyCol(one.keyset, static_cast<KeyColDesc *>(alist_At(one.keyset->key_columns, 0)));
  EXPECT_STREQ(q, "id");
  free(q);
}

// Builds a key set with a four-byte integer column and a 16-byte text column. The caller releases
// it with Drop.
Dataset *KeyRows(const std::vector<std::pair<std::optional<int>, std::optional<std::string>>> &rows) {
  auto *set = static_cast<Dataset *>(calloc(1, sizeof(Dataset)));
  Dataset_Init(set, 2);
  set->columns_in_use = 2;
  set->columns[0].ctype = 5;
  set->columns[0].element_length = 4;
  set->columns[1].ctype = 17;
  set->columns[1].element_length = 16;
  // Type and width must be in place first, because Coldata_Init is told just the column and the
  // row count.
  Coldata_Init(&set->columns[0], static_cast<unsigned>(rows.size()));
  Coldata_Init(&set->columns[1], static_cast<unsigned>(rows.size()));
  set->rows_allocated = set->rows_in_use = static_cast<uns16>(rows.size());
  for (unsigned r = 0; r < rows.size(); ++r) {
    // A nullopt leaves the indicator as Coldata_Init set it, and the null test below relies on
    // that reading as NULL.
    if (rows[r].first) {
      sgn32 v = *rows[r].first;
      memcpy(Dataset_Cell(&set->columns[0], r), &v, 4);
      set->columns[0].indicators[r] = 0;
    }
    if (rows[r].second) {
      snprintf(reinterpret_cast<char *>(Dataset_Cell(&set->columns[1], r)), 16, "%s", rows[r].second->c_str());
      set->columns[1].indicators[r] = 0;
    }
  }
  return set;
}

// Dataset_Done releases the contents; the struct itself came from calloc and needs its own free.
void Drop(Dataset *set) {
  Dataset_Done(set);
  free(set);
}

TEST(KeyParams, GroupsPerRowAndTheLastKeyRepeats) {
  Dataset *keys = KeyRows({{1, "a"}, {2, "bb"}, {3, "ccc"}});
  Dataset *out = nullptr;
  // Starts at row index 1 and asks for three groups. The rows used are 1, 2 and again 2, and three
  // groups of two columns give six columns in a single row.
  ASSERT_EQ(KS_KeyParamDsetBld(keys, 1, 3, &out, 0, 0, 0, nullptr, nullptr), 0);
  ASSERT_EQ(out->columns_in_use, 6);
  EXPECT_EQ(out->rows_in_use, 1);
  sgn32 v;
  memcpy(&v, Dataset_Cell(&out->columns[0], 0), 4);
  EXPECT_EQ(v, 2);
  EXPECT_STREQ(reinterpret_cast<char *>(Dataset_Cell(&out->columns[1], 0)), "bb");
  // The width is fitted to the value: two characters of "bb" and the terminator.
  EXPECT_EQ(out->columns[1].element_length, 3u);
  // Column 4 is the first column of the third group, 2 * 2 + 0.
  memcpy(&v, Dataset_Cell(&out->columns[4], 0), 4);
  EXPECT_EQ(v, 3);  // third group repeats the last key
  EXPECT_STREQ(reinterpret_cast<char *>(Dataset_Cell(&out->columns[5], 0)), "ccc");
  Drop(out);
  // out still holds the address of the dropped set here, so the null check below proves that the
  // failing call cleared it.
  EXPECT_EQ(KS_KeyParamDsetBld(keys, 0, 0, &out, 0, 0, 0, nullptr, nullptr), 15);
  EXPECT_EQ(out, nullptr);
  Drop(keys);
}

TEST(KeyParams, NullCheckLeavesNullColumnsOut) {
  Dataset *keys = KeyRows({{std::nullopt, "a"}, {2, "b"}});
  Dataset *out = nullptr;
  uns16 count = 0;
  uns16 *flags = nullptr;
  // Row 0 has NULL in its first column, so the result keeps just the text column. flags has an
  // entry per key column, with 1 for the one left out, and the caller frees it.
  ASSERT_EQ(KS_KeyParamDsetBld(keys, 0, 1, &out, 1, 0, 1, &count, &flags), 0);
  EXPECT_EQ(count, 1);
  ASSERT_NE(flags, nullptr);
  EXPECT_EQ(flags[0], 1);
  EXPECT_EQ(flags[1], 0);
  ASSERT_EQ(out->columns_in_use, 1);
  EXPECT_EQ(out->columns[0].ctype, 17);
  free(flags);
  Drop(out);
  Drop(keys);
}

}  // namespace
