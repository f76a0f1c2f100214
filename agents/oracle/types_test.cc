// Tests of the Oracle driver's type tables: describe, catalogue and procedure mappings, dates.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "agents/oracle/oracle_sql.h"

namespace {

TEST(OracleTypes, CtypeToDbType) {
  // Ctype 1 is tried with each flag alone and with none. The row for ctype 12 sets both flags to
  // show that they do not give an unmapped ctype an answer.
  struct Row { ctype_t ctype; int long_flag, string_flag; sgn16 expected; } rows[] = {
      {1, 1, 0, 96}, {1, 0, 1, 5}, {1, 0, 0, 96}, {2, 0, 0, 3}, {5, 1, 0, 3}, {6, 0, 0, 68},
      {8, 0, 0, 68}, {9, 0, 0, 4}, {10, 0, 0, 4}, {13, 0, 0, 12}, {14, 0, 0, 24},
      {15, 1, 0, 94}, {15, 0, 0, 96}, {16, 1, 0, 95}, {16, 0, 0, 24}, {17, 0, 0, 5},
      {19, 0, 0, 9}, {20, 0, 0, 94}, {22, 0, 0, 15}, {23, 0, 0, 95}, {11, 0, 0, -9999},
      {12, 1, 1, -9999}, {18, 0, 0, -9999}, {21, 0, 0, -9999}, {99, 0, 0, -9999}};
  for (const Row &r : rows) {
    EXPECT_EQ(CtypeToDbType(r.ctype, r.long_flag, r.string_flag), r.expected) << r.ctype;
  }
}

// The fallback 68 differs from every mapped result, so a number that misses its row cannot pass by
// chance. The call with 64 shows that dflt itself comes back and not a constant.
TEST(OracleTypes, MapErrNarrowsFirst) {
  EXPECT_EQ(MapErr(0, 68), 0);
  EXPECT_EQ(MapErr(903, 68), 10);
  EXPECT_EQ(MapErr(942, 68), 10);
  EXPECT_EQ(MapErr(904, 68), 14);
  EXPECT_EQ(MapErr(955, 68), 9);
  EXPECT_EQ(MapErr(1430, 68), 13);
  EXPECT_EQ(MapErr(1476, 68), 61);
  EXPECT_EQ(MapErr(1, 64), 64);
  // 66478 has 942 in its low 16 bits and is therefore mapped.
  EXPECT_EQ(MapErr(65536 + 942, 68), 10);
  // 33710 becomes -31826 as a signed 16-bit number, which has no row.
  EXPECT_EQ(MapErr(32768 + 942, 68), 68);
}

// One described column and what must come out: the fields up to jetfix are inputs, the rest are
// expected results. precision_out and transfer are separate because padding affects only the
// second, as in row V with 10 and 16.
struct DescribeCase {
  const char *name;
  sgn16 type;
  sgn16 precision;
  sgn16 scale;
  sgn32 display;
  int jetfix;
  sqltype_t sqltype;
  ctype_t ctype;
  uns32 precision_out;
  uns32 transfer;
};

// Several columns appear with jetfix off and on, such as N10, which gives sqltype 3 and then 8.
// F49 and F126 lie on either side of the 51-bit limit, N39 is just past the 38 digits jetfix
// covers, and Z shows a display size of 0 counted as 1.
TEST(OracleTypes, DescribeMapping) {
  const DescribeCase cases[] = {
      {"V", 1, 0, 0, 10, 0, 12, 19, 10, 16},
      {"N5", 2, 5, 0, 6, 0, 4, 5, 5, 4},
      {"N2", 2, 2, 0, 3, 0, -6, 3, 2, 1},
      {"N4", 2, 4, 0, 5, 0, 5, 4, 4, 2},
      {"N10", 2, 10, 0, 11, 0, 3, 19, 10, 16},
      {"N10", 2, 10, 0, 11, 1, 8, 10, 15, 8},
      {"N", 2, 0, 0, 40, 0, 3, 19, 0, 40},
      {"N", 2, 0, 0, 40, 1, 8, 10, 15, 8},
      {"COUNT(*)", 2, 0, 0, 40, 0, 4, 5, 10, 4},
      {"N39", 2, 39, 0, 40, 1, 3, 19, 39, 40},
      {"N72", 2, 7, 2, 9, 0, 3, 19, 7, 16},
      {"N72", 2, 7, 2, 9, 1, 8, 10, 15, 8},
      {"F126", 2, 126, -127, 22, 0, 3, 19, 38, 24},
      {"F49", 2, 49, -127, 22, 0, 8, 10, 15, 8},
      {"L", 8, 0, 0, 0, 0, -1, 15, 2147483646, 0},
      {"R", 11, 0, 0, 18, 0, 1, 1, 18, 18},
      {"D", 12, 0, 0, 75, 0, 11, 13, 19, 16},
      {"RAW", 23, 0, 0, 20, 0, -3, 22, 20, 16},
      {"C", 96, 0, 0, 5, 0, 1, 1, 5, 5},
      {"LR", 24, 0, 0, 0, 0, -4, 16, 2147483646, 0},
      {"Z", 96, 0, 0, 0, 0, 1, 1, 1, 1},
  };
  for (const DescribeCase &c : cases) {
    // The display size fills two fields of the record, and the final 1 allows nulls, which the
    // nullable check below relies on.
    OraDescribed d{c.name, static_cast<int>(std::strlen(c.name)), c.type, c.display,
                   c.display, c.precision, c.scale, 1};
    // The record starts uninitialised, so the name comparison holds only if the function clears or
    // terminates the name itself.
    Coldesc out;
    OraDescribeToColdesc(&d, c.jetfix, &out);
    SCOPED_TRACE(std::string(c.name) + " jetfix " + std::to_string(c.jetfix));
    EXPECT_EQ(out.sqltype, c.sqltype);
    EXPECT_EQ(out.ctype, c.ctype);
    EXPECT_EQ(out.precision, c.precision_out);
    EXPECT_EQ(out.transfer_length, c.transfer);
    EXPECT_STREQ(out.name, c.name);
    EXPECT_EQ(out.nullable, 1);
    EXPECT_EQ(out.dbtype, c.type);
  }
}

// Precision, length and scale go in by pointer. Scale has no expected counterpart because it must
// come back unchanged.
struct PatchCase {
  const char *type_name;
  uns32 precision, length;
  uns16 scale;
  int jetfix;
  sgn16 sqltype;
  uns32 precision_out, length_out;
};

TEST(OracleTypes, PatchColumnInformation) {
  // The NUMBER rows step through the limits: precision 2, 3, 5, 10 and 20 give types -6, 5, 4, 8
  // and 3 at scale 0 without jetfix. Scale 0xFFFF must count as nonzero, and NUMBERS must fall to
  // the default type 1.
  const PatchCase cases[] = {
      {"VARCHAR2", 0, 30, 0, 0, 12, 30, 30},
      {"CHAR", 0, 5, 0, 0, 1, 5, 5},
      {"NUMBER", 5, 22, 0, 0, 4, 5, 4},
      {"NUMBER", 10, 22, 0, 0, 8, 10, 8},
      {"NUMBER", 20, 22, 2, 0, 3, 20, 22},
      {"NUMBER", 0, 22, 0, 0, 3, 38, 38},
      {"NUMBER", 0, 22, 0, 1, 8, 15, 8},
      {"NUMBER", 2, 22, 0, 0, -6, 2, 1},
      {"NUMBER", 3, 22, 0, 0, 5, 3, 2},
      {"NUMBER", 20, 22, 0, 1, 8, 20, 8},
      {"NUMBER", 20, 22, 0, 0, 3, 20, 22},
      {"NUMBER", 10, 22, 2, 1, 8, 10, 8},
      {"NUMBER", 7, 22, 0xFFFF, 0, 3, 7, 22},
      {"FLOAT", 126, 22, 0, 0, 12, 38, 22},
      {"FLOAT", 50, 22, 0, 0, 8, 16, 8},
      {"FLOAT", 126, 22, 0, 1, 8, 38, 8},
      {"DATE", 0, 7, 0, 0, 11, 19, 16},
      {"LONG", 0, 0, 0, 0, -1, 0, 0},
      {"RAW", 0, 16, 0, 0, -3, 16, 16},
      {"LONG RAW", 0, 0, 0, 0, -4, 0, 0},
      {"ROWID", 0, 18, 0, 0, 1, 18, 18},
      {"NUMBERS", 0, 9, 0, 0, 1, 9, 9},
  };
  for (const PatchCase &c : cases) {
    // Builds the length-prefixed form the function reads, with no terminator. The longest names
    // here have 8 characters, so 10 of the 32 bytes are used at most.
    unsigned char name[32];
    uns16 n = static_cast<uns16>(std::strlen(c.type_name));
    std::memcpy(name, &n, 2);
    std::memcpy(name + 2, c.type_name, n);
    // No row expects 0, so a type the function failed to set would show.
    sgn16 sqltype = 0;
    uns32 precision = c.precision, length = c.length;
    uns16 scale = c.scale;
    PatchColumnInformation(&sqltype, name, &precision, &length, &scale, c.jetfix);
    SCOPED_TRACE(std::string(c.type_name) + " " + std::to_string(c.precision));
    EXPECT_EQ(sqltype, c.sqltype);
    EXPECT_EQ(precision, c.precision_out);
    EXPECT_EQ(length, c.length_out);
    EXPECT_EQ(scale, c.scale);
  }
}

TEST(OracleTypes, BuildColdesc) {
  // The fields from position to size are arguments; those from name on are expected. The third row
  // has position 0 with mode 0 and must still be named *O, and its missing precision must turn
  // into 15 with scale 4.
  struct Row {
    uns16 position, mode, type;
    uns32 precision;
    uns16 scale;
    uns32 size;
    const char *name;
    sqltype_t sqltype;
    ctype_t ctype;
    uns32 precision_out, display, transfer;
    scale_t scale_out;
    nullable_t nullable;
  } rows[] = {
      {1, 0, 1, 0, 0, 30, "*I", 12, 19, 30, 30, 30, 0, 2},
      {1, 0, 1, 0, 0, 0, "*I", 12, 19, 255, 255, 255, 0, 2},
      {0, 0, 2, 0, 0, 22, "*O", 3, 19, 15, 22, 22, 4, 2},
      {0, 0, 2, 9, 2, 22, "*O", 8, 10, 9, 22, 8, 2, 2},
      {2, 1, 2, 5, 0, 22, "*O", 4, 5, 5, 22, 4, 0, 2},
      {2, 2, 2, 2, 0, 22, "*B", -6, 3, 2, 22, 1, 0, 2},
      {2, 2, 2, 4, 0, 22, "*B", 5, 4, 4, 22, 2, 0, 2},
      {2, 2, 2, 15, 0, 22, "*B", 8, 10, 15, 22, 8, 0, 2},
      {2, 2, 2, 20, 0, 22, "*B", 3, 19, 20, 22, 22, 0, 2},
      {2, 2, 2, 20, 3, 22, "*B", 3, 19, 20, 22, 22, 3, 2},
      {3, 0, 8, 0, 0, 0, "*I", -1, 19, 65500, 65500, 65500, 0, 1},
      {3, 0, 11, 0, 0, 0, "*I", 1, 1, 18, 18, 18, 0, 0},
      {3, 1, 12, 0, 0, 7, "*O", 11, 13, 16, 19, 12, 0, 2},
      {3, 0, 23, 0, 0, 10, "*I", -3, 22, 10, 10, 10, 0, 1},
      {3, 0, 96, 0, 0, 4, "*I", 1, 1, 4, 4, 4, 0, 2},
      {3, 0, 24, 0, 0, 0, "*I", -4, 22, 65500, 131000, 65500, 0, 1},
      {3, 7, 1, 0, 0, 3, "", 12, 19, 3, 3, 3, 0, 2},
  };
  for (const Row &r : rows) {
    Coldesc c;
    // The row with mode 7 expects an empty name, and BuildColdesc writes none for that mode, so
    // the record has to be cleared here.
    std::memset(&c, 0, sizeof c);
    BuildColdesc(&c, r.position, r.mode, r.type, r.precision, r.scale, r.size);
    SCOPED_TRACE(std::to_string(r.type) + "/" + std::to_string(r.mode));
    EXPECT_STREQ(c.name, r.name);
    EXPECT_EQ(c.sqltype, r.sqltype);
    EXPECT_EQ(c.ctype, r.ctype);
    EXPECT_EQ(c.precision, r.precision_out);
    EXPECT_EQ(c.display_size, r.display);
    EXPECT_EQ(c.transfer_length, r.transfer);
    EXPECT_EQ(c.scale, r.scale_out);
    EXPECT_EQ(c.nullable, r.nullable);
    EXPECT_EQ(c.dbtype, r.type);
  }
}

TEST(OracleTypes, OracleDatesBothWays) {
  unsigned char d[7];
  OraCDate date{1996, 1, 31};
  CDateToOradate(d, &date);
  // 1996 splits into 19 + 100 and 96 + 100; month and day are stored as they are, and the three
  // ones are midnight.
  const unsigned char expected_date[7] = {119, 196, 1, 31, 1, 1, 1};
  EXPECT_EQ(std::memcmp(d, expected_date, 7), 0);
  OraCTime time{8, 5, 0};
  CTimeToOradate(d, &time);
  // 08:05:00 is stored as 9, 6, 1 behind the fixed date.
  const unsigned char expected_time[7] = {119, 196, 1, 1, 9, 6, 1};
  EXPECT_EQ(std::memcmp(d, expected_time, 7), 0);
  // Steps of 7 run from year 1 to 9997 and so pass through every century byte. 29 February is used
  // in each year, leap or not, because the conversions do no calendar check.
  for (unsigned year = 1; year <= 9999; year += 7) {
    // The fraction 999 goes in, but the seven bytes cannot carry it, so 0 is expected back.
    OraCTimestamp stamp{static_cast<uns16>(year), 2, 29, 23, 59, 58, 999};
    CTimestampToOradate(d, &stamp);
    TimestampCell cell;
    OradateToTimestamp(&cell, d);
    // ASSERT ends the test at the first wrong year instead of reporting hundreds of them.
    ASSERT_EQ(cell.year, static_cast<sgn16>(year));
    EXPECT_EQ(cell.month, 2);
    EXPECT_EQ(cell.day, 29);
    EXPECT_EQ(cell.hour, 23);
    EXPECT_EQ(cell.minute, 59);
    EXPECT_EQ(cell.second, 58);
    EXPECT_EQ(cell.fraction, 0u);
  }
}

TEST(OracleTypes, TemplatesAreMarkedAsWritten) {
  const SqlTemplate *all[] = {
      _sql_SQLTables, _sql_SQLTablesEnumQualifier, _sql_SQLTablesEnumOwner,
      _sql_SQLTablesEnumType, _sql_SQLColumns, _sql_SQLStatistics, _sql_SQLPrimaryKeys,
      _sql_SQLForeignKeys, _sql_SQLSpecialColumns, _sql_SQLProcedures,
      _sql_SQLProcedureColumns, _sql_SQLTablePrivileges, _sql_SQLColumnPrivileges,
      _sql_SQLIntPrimaryKeys, _sql_SQLIntForeignKeys, _sql_SQLIntSpecialColumns,
      _sql_SQLIntProcedures, _sql_SQLIntProceduresNoCount, _sql_SQLIntProcedureColumns};
  // The first character of each template must be a blank.
  for (const SqlTemplate *t : all) EXPECT_EQ(t[0], ' ');
  // The last five bytes are a three-byte marker, starting with \377, and two blanks.
  EXPECT_EQ(std::string(_sql_SQLSpecialColumns).substr(std::strlen(_sql_SQLSpecialColumns) - 5),
            "\377\005\001  ");
  // Markers are compared byte for byte within the SQL around them. None of their bytes is zero, so
  // strstr can search for them as ordinary text.
  EXPECT_NE(std::strstr(_sql_SQLTables, "ESCAPE '\\' AND \377\004\002 OWNER = '\377\001\002'"),
            nullptr);
  EXPECT_NE(std::strstr(_sql_SQLIntProceduresNoCount, "CORVANE$SQL_PROCS_NOCOUNT"), nullptr);
  EXPECT_NE(std::strstr(_sql_SQLColumns, "decode(\377\001\005, 1,decode"), nullptr);
}

}  // namespace
