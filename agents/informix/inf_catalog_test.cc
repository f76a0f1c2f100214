// The Informix driver's catalogue calls over the stand-in's system tables, checked against the
// sqlite3 shell's view of the same file, and its type-information result.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>
#include <pwd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "agents/informix/inf_test_env.h"
#include "platform/esql/esql_fixture.h"
#include "testing/qor_files.h"

namespace inftest {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Gives the owner name the tests expect on objects they create, the login name of the effective
// user. The result is copied into a string before it is returned, because getpwuid hands back
// storage that a later call may overwrite.
std::string Me() {
  struct passwd *entry = getpwuid(geteuid());
  return entry != nullptr ? entry->pw_name : "unknown";
}

// Shared fixture: a test opens a database, runs a catalogue call on cur_, then reads that call's
// result with All and Names. Each call replaces the previous result on the same cursor, so rows
// have to be read before the next call is made.
class Catalogue : public InfTest {
 protected:
  // A failed ASSERT in here returns from OpenDb only, and the calling test carries on with
  // whatever handles it has.
  void OpenDb(int flags) {
    MakeDatabase("d", flags);
    ASSERT_EQ(Open("d", &con_), 0);
    cur_ = NewCursor(con_);
    // The order matters: customer must exist before its indexes, the view and the foreign key in
    // orders. The tests count on these objects: three tables, one view and thirteen customer
    // columns, so a change here shifts their expected numbers.
    for (const char *sql :
         {"CREATE TABLE customer (id INTEGER NOT NULL, name CHAR(10) NOT NULL, note VARCHAR(40), "
          "amount DECIMAL(8,2), born DATE, seen DATETIME YEAR TO FRACTION(5), pic BYTE, bio TEXT, "
          "f FLOAT, r SMALLFLOAT, s SMALLINT, m MONEY(6,2), sr SERIAL, PRIMARY KEY (id))",
          "CREATE UNIQUE INDEX b_name ON customer (name, note)", "CREATE UNIQUE INDEX c_idx ON customer (s)",
          "CREATE INDEX d_amount ON customer (amount)", "CREATE VIEW rich AS SELECT id FROM customer",
          "CREATE TABLE \"O'BRIEN\" (x INTEGER)",
          "CREATE TABLE orders (oid INTEGER, cid INTEGER REFERENCES customer (id))"}) {
      ASSERT_EQ(Exec(cur_, sql), 0) << sql << " " << Errors(cur_).size();
    }
  }
  // Reads the current result to its end as one text line per row, with cells parted by bars and
  // NULL shown as \N, so an empty string and a NULL stay distinguishable.
  std::vector<std::string> All() { return Lines(FetchAll(cur_, 5)); }
  // Column names of the current result. It also works after All has read the last row, and on a
  // result without rows. The names are copied into strings before the array, which the caller
  // owns, is freed.
  std::vector<std::string> Names() {
    uns16 count = 0;
    Coldesc *columns = nullptr;
    EXPECT_EQ(dbi_.ops->DescribeColumns(cur_, &count, &columns), 0);
    std::vector<std::string> out;
    for (unsigned i = 0; i < count; i++) out.push_back(columns[i].name);
    free(columns);
    return out;
  }
  handle_t con_ = 0;
  handle_t cur_ = 0;
};

TEST_F(Catalogue, TablesByTypeList) {
  OpenDb(ESQL_LOGGING);
  std::string me = Me();
  // The type list is accepted with quotes around its items, as here, or bare, as in the VIEW call
  // below. The casts are needed because the argument fields are plain char pointers.
  DDTables user = {nullptr, nullptr, nullptr, const_cast<char *>("'TABLE'")};
  ASSERT_EQ(dbi_.ops->DDTables(cur_, &user), 0) << ::testing::PrintToString(Errors(cur_)) << ::testing::PrintToString(Calls());
  // Uppercase O sorts before lowercase c in byte order, so O'BRIEN comes first. The bar at the end
  // of each row stands before an empty REMARKS cell, not a NULL one.
  EXPECT_THAT(All(), ElementsAre("\\N|" + me + "|O'BRIEN|TABLE|", "\\N|" + me + "|customer|TABLE|",
                                 "\\N|" + me + "|orders|TABLE|"));
  DDTables views = {nullptr, nullptr, nullptr, const_cast<char *>("VIEW")};
  ASSERT_EQ(dbi_.ops->DDTables(cur_, &views), 0);
  EXPECT_THAT(All(), ElementsAre("\\N|" + me + "|rich|VIEW|"));
  // The percent sign is a wildcard: the name must begin with sys. No table from OpenDb does, so
  // the eight rows are all system tables.
  DDTables system = {nullptr, nullptr, const_cast<char *>("sys%"), const_cast<char *>("'TABLE','SYSTEM TABLE'")};
  ASSERT_EQ(dbi_.ops->DDTables(cur_, &system), 0);
  std::vector<std::string> rows = All();
  EXPECT_THAT(rows, Contains("\\N|informix|systables|SYSTEM TABLE|"));
  EXPECT_EQ(rows.size(), 8u);
  DDTables everything = {nullptr, nullptr, nullptr, nullptr};
  ASSERT_EQ(dbi_.ops->DDTables(cur_, &everything), 0);
  rows = All();
  // Eight system tables plus customer, orders, O'BRIEN and the view rich make twelve.
  EXPECT_EQ(rows.size(), 12u);
  EXPECT_THAT(rows, Contains("\\N|" + me + "|rich|VIEW|"));
  EXPECT_THAT(rows, Not(Contains(HasSubstr("VERSION"))));
  EXPECT_THAT(Names(), ElementsAre("TABLE_QUALIFIER", "TABLE_OWNER", "TABLE_NAME", "TABLE_TYPE", "REMARKS"));
}

TEST_F(Catalogue, TablesQuotesAreDoubledNotInjected) {
  OpenDb(0);
  // The quote inside the name has to reach the query as data; left single, it would end the SQL
  // literal after the O.
  DDTables obrien = {nullptr, nullptr, const_cast<char *>("O'BRIEN"), nullptr};
  ASSERT_EQ(dbi_.ops->DDTables(cur_, &obrien), 0);
  EXPECT_EQ(All().size(), 1u);
  // Pasted in unchanged, this text would close the literal and add a condition that is true for
  // every row. Treated as one name it matches no table, hence the empty result.
  DDTables attack = {nullptr, nullptr, const_cast<char *>("x' OR 'a'='a"), nullptr};
  ASSERT_EQ(dbi_.ops->DDTables(cur_, &attack), 0);
  EXPECT_TRUE(All().empty());
  // An owner loses one pair of surrounding quotes first.
  std::string quoted = "'" + Me() + "'";
  // The struct holds only a pointer into quoted, so that string must outlive the call.
  DDTables owner = {nullptr, const_cast<char *>(quoted.c_str()), const_cast<char *>("orders"), nullptr};
  ASSERT_EQ(dbi_.ops->DDTables(cur_, &owner), 0);
  EXPECT_EQ(All().size(), 1u);
}

// unixODBC's isql over the SQLite ODBC driver reads the same file: its table list (without the
// system and stand-in tables) and its column list match what the driver answers.
TEST_F(Catalogue, TablesAndColumnsAgreeWithIsql) {
  OpenDb(0);
  qor_write_file(dir_ + "/odbc.ini", "[file]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so\nDatabase=" +
                                        dir_ + "/d.db\n");
  // The data source names its driver library by path, so no driver entry is needed here.
  qor_write_file(dir_ + "/odbcinst.ini", "");
  // Runs one isql command and returns its output lines. The command is placed between single
  // quotes for the shell, so it must not contain one itself. Error output is merged in, and a
  // non-zero exit status fails the test.
  auto isql = [this](const std::string &command) {
    std::string out;
    std::string line = "echo '" + command + "' | ODBCINI='" + dir_ + "/odbc.ini' ODBCSYSINI='" + dir_ +
                       "' isql -b -d'|' file 2>&1";
    FILE *pipe = popen(line.c_str(), "r");
    std::vector<std::string> lines;
    char buffer[1024];
    while (pipe != nullptr && fgets(buffer, sizeof buffer, pipe) != nullptr) {
      std::string text = buffer;
      if (!text.empty() && text.back() == '\n') text.pop_back();
      lines.push_back(text);
    }
    if (pipe != nullptr) {
      EXPECT_EQ(pclose(pipe), 0);
    }
    return lines;
  };
  std::vector<std::string> expected;
  for (const std::string &line : isql("help")) {
    std::vector<std::string> f;
    std::string cell;
    // The added bar flushes the last cell: "a|b" becomes "a|b|" and splits into a and b.
    for (char c : line + "|") {
      if (c == '|') {
        f.push_back(cell);
        cell.clear();
      } else {
        cell += c;
      }
    }
    // The size test comes first so that short lines, such as those that are not table rows, are
    // dropped before f[2] is read. A match of rfind at position 0 means the name starts with that
    // prefix.
    if (f.size() < 4 || f[2].rfind("sys", 0) == 0 || f[2].rfind("esql_", 0) == 0) continue;
    expected.push_back(f[2] + "|" + f[3]);
  }
  DDTables user = {nullptr, nullptr, nullptr, const_cast<char *>("TABLE,VIEW")};
  ASSERT_EQ(dbi_.ops->DDTables(cur_, &user), 0);
  std::vector<std::string> ours;
  for (const auto &row : FetchAll(cur_)) ours.push_back(*row[2] + "|" + *row[3]);
  // Both lists are sorted so that only their content counts, not the order in which each source
  // lists tables.
  std::sort(expected.begin(), expected.end());
  std::sort(ours.begin(), ours.end());
  EXPECT_EQ(ours, expected);
  // Customer, orders, O'BRIEN and rich. The fixed count also keeps two empty lists from passing as
  // equal.
  EXPECT_EQ(ours.size(), 4u);
  std::vector<std::string> isql_columns;
  for (const std::string &line : isql("help customer")) {
    size_t a = line.find("|customer|");
    if (a == std::string::npos) continue;
    // The marker "|customer|" is ten characters long, so the column name starts at a + 10 and runs
    // to the next bar: "|customer|id|" yields id.
    std::string rest = line.substr(a + 10);
    isql_columns.push_back(rest.substr(0, rest.find('|')));
  }
  DDColumns args = {nullptr, nullptr, const_cast<char *>("customer"), nullptr};
  ASSERT_EQ(dbi_.ops->DDColumns(cur_, &args), 0);
  std::vector<std::string> columns;
  for (const auto &row : FetchAll(cur_)) columns.push_back(*row[3]);
  // Unlike the table lists, these are compared unsorted, so the declaration order must agree as
  // well.
  EXPECT_EQ(columns, isql_columns);
  EXPECT_EQ(columns.size(), 13u);
}

TEST_F(Catalogue, Enumerations) {
  OpenDb(0);
  // A lone percent sign in one field, with the others null, asks for the distinct values of that
  // field instead of tables. The remaining cells of each row are then NULL.
  DDTables owners = {nullptr, const_cast<char *>("%"), nullptr, nullptr};
  ASSERT_EQ(dbi_.ops->DDTables(cur_, &owners), 0);
  EXPECT_THAT(All(), ElementsAre("\\N|informix|\\N|\\N|\\N", "\\N|" + Me() + "|\\N|\\N|\\N"));
  DDTables types = {nullptr, nullptr, nullptr, const_cast<char *>("%")};
  ASSERT_EQ(dbi_.ops->DDTables(cur_, &types), 0);
  EXPECT_THAT(All(), ElementsAre("\\N|\\N|\\N|TABLE|\\N", "\\N|\\N|\\N|SYSTEM TABLE|\\N", "\\N|\\N|\\N|VIEW|\\N"));
  // There are no qualifiers to list, which gives an empty result and not an error.
  DDTables qualifiers = {const_cast<char *>("%"), nullptr, nullptr, nullptr};
  ASSERT_EQ(dbi_.ops->DDTables(cur_, &qualifiers), 0);
  EXPECT_TRUE(All().empty());
}

TEST_F(Catalogue, ColumnsPatchEveryType) {
  OpenDb(ESQL_ONLINE);
  DDColumns args = {nullptr, nullptr, const_cast<char *>("customer"), nullptr};
  ASSERT_EQ(dbi_.ops->DDColumns(cur_, &args), 0);
  std::string me = Me();
  std::string head = "\\N|" + me + "|customer|";
  // After the column name come type code, type name, precision, length, scale, radix, nullability,
  // remarks and position. DECIMAL(8,2) gives 8, 10 and 2, while MONEY(6,2) gives 6, 9 and 2 under
  // the same type code 3. Only id and name, declared NOT NULL, have 0 for nullability.
  EXPECT_THAT(All(), ElementsAre(head + "id|4|INTEGER|10|4|\\N|10|0||1", head + "name|1|CHAR|10|10|\\N|10|0||2",
                                 head + "note|12|VARCHAR|40|40|\\N|10|1||3", head + "amount|3|DECIMAL|8|10|2|10|1||4",
                                 head + "born|9|DATE|10|6|\\N|10|1||5",
                                 head + "seen|11|DATETIME YEAR TO FRACTION(5)|25|16|5|10|1||6",
                                 head + "pic|-4|BYTE|-1|-1|\\N|10|1||7", head + "bio|-1|TEXT|-1|-1|\\N|10|1||8",
                                 head + "f|8|FLOAT|15|8|\\N|10|1||9", head + "r|7|SMALLFLOAT|7|4|\\N|10|1||10",
                                 head + "s|5|SMALLINT|5|2|\\N|10|1||11", head + "m|3|MONEY|6|9|2|10|1||12",
                                 head + "sr|4|SERIAL|10|4|\\N|10|1||13"));
  // The same column list as the sqlite3 shell sees in the file.
  std::vector<std::string> names;
  for (const std::string &line : Sqlite3("d", "SELECT name FROM pragma_table_info('customer');")) names.push_back(line);
  DDColumns one = {nullptr, nullptr, const_cast<char *>("customer"), const_cast<char *>("n%")};
  ASSERT_EQ(dbi_.ops->DDColumns(cur_, &one), 0);
  // The pattern n% matches name and note.
  EXPECT_EQ(All().size(), 2u);
  EXPECT_EQ(names.size(), 13u);
}

TEST_F(Catalogue, StatisticsSpecialColumnsAndKeys) {
  OpenDb(0);
  // With 0 in the fourth field only unique indexes are reported, so d_amount must be missing; the
  // later call passes 1 and gets it too. In the rows, the cell after the table name is 0 for a
  // unique index and 1 for another.
  DDStatistics unique = {nullptr, nullptr, const_cast<char *>("customer"), 0, 0};
  ASSERT_EQ(dbi_.ops->DDStatistics(cur_, &unique), 0) << Errors(cur_).size();
  std::vector<std::string> rows = All();
  EXPECT_THAT(rows, Contains(HasSubstr("|customer|0|" + Me() + "|b_name|3|1|name|A|0|0|U")));
  // A two-column index yields one row per column, numbered by position: name is 1 and note is 2.
  EXPECT_THAT(rows, Contains(HasSubstr("|customer|0|" + Me() + "|b_name|3|2|note|A|0|0|U")));
  EXPECT_THAT(rows, Not(Contains(HasSubstr("d_amount"))));
  DDStatistics all = {nullptr, nullptr, const_cast<char *>("customer"), 1, 0};
  ASSERT_EQ(dbi_.ops->DDStatistics(cur_, &all), 0);
  EXPECT_THAT(All(), Contains(HasSubstr("|customer|1|" + Me() + "|d_amount|3|1|amount|")));
  // The first unique index by name only, with its type columns patched.
  DDSpecialColumns best = {nullptr, nullptr, const_cast<char *>("customer"), 1, 0, 1};
  ASSERT_EQ(dbi_.ops->DDSpecialColumns(cur_, &best), 0);
  rows = All();
  // Must stop the test when there are no rows, since rows[0] is read next.
  ASSERT_GE(rows.size(), 1u);
  std::string first_index = rows[0].substr(rows[0].rfind('|', rows[0].size() - 3));
  for (const std::string &row : rows) EXPECT_NE(row.find(first_index.substr(0, first_index.rfind('|'))), std::string::npos);
  // Kind 2 in the fourth field finds nothing for this table, yet the result still describes its
  // seven columns.
  DDSpecialColumns rowver = {nullptr, nullptr, const_cast<char *>("customer"), 2, 0, 1};
  ASSERT_EQ(dbi_.ops->DDSpecialColumns(cur_, &rowver), 0);
  EXPECT_TRUE(All().empty());
  EXPECT_EQ(Names().size(), 7u);
  DDPrimaryKeys keys = {nullptr, nullptr, const_cast<char *>("customer")};
  ASSERT_EQ(dbi_.ops->DDPrimaryKeys(cur_, &keys), 0);
  EXPECT_THAT(All(), ElementsAre("\\N|" + Me() + "|customer|id|1"));
  // The first three fields select the referenced table and the last three the referencing one.
  // Left null, those ask for every table that points at customer.
  DDForeignKeys foreign = {nullptr, nullptr, const_cast<char *>("customer"), nullptr, nullptr, nullptr};
  // The stand-in keeps no index for a foreign-key constraint; the server's catalogue has one, so
  // the test gives it one as the server would.
  Sqlite3("d", "INSERT INTO sysindexes (idxname, owner, tabid, idxtype, part1) SELECT ' fk_orders', owner, tabid, "
               "'D', 2 FROM systables WHERE tabname = 'orders'; UPDATE sysconstraints SET idxname = ' fk_orders' "
               "WHERE constrtype = 'R';");
  // Has to run after the rows above are in place. Their part1 value of 2 is the position of cid in
  // orders, and both system tables carry the same index name, leading blank included.
  ASSERT_EQ(dbi_.ops->DDForeignKeys(cur_, &foreign), 0) << ::testing::PrintToString(Errors(cur_));
  EXPECT_THAT(Names(), ElementsAre("PKTABLE_QUALIFIER", "PKTABLE_OWNER", "PKTABLE_NAME", "PKCOLUMN_NAME",
                                   "FKTABLE_QUALIFIER", "FKTABLE_OWNER", "FKTABLE_NAME", "FKCOLUMN_NAME", "KEY_SEQ",
                                   "UPDATE_RULE", "DELETE_RULE"));
  EXPECT_THAT(All(), ElementsAre("\\N|" + Me() + "|customer|id|\\N|" + Me() + "|orders|cid|1|\\N|\\N"));
  // Index columns as the sqlite3 shell sees them.
  EXPECT_THAT(Sqlite3("d", "SELECT name FROM pragma_index_info('b_name');"), ElementsAre("name", "note"));
}

// These calls succeed without rows but must still describe their columns, so a caller can bind to
// the result as usual.
TEST_F(Catalogue, EmptyResultsWithTheirColumns) {
  OpenDb(0);
  DDColumnPrivileges privileges = {nullptr, nullptr, const_cast<char *>("customer"), nullptr};
  ASSERT_EQ(dbi_.ops->DDColumnPrivileges(cur_, &privileges), 0);
  EXPECT_TRUE(All().empty());
  EXPECT_EQ(Names().size(), 8u);
  DDProcedureColumns columns = {nullptr, nullptr, nullptr, nullptr};
  ASSERT_EQ(dbi_.ops->DDProcedureColumns(cur_, &columns), 0);
  EXPECT_TRUE(All().empty());
  EXPECT_EQ(Names().size(), 13u);
}

TEST_F(Catalogue, ProceduresAndPrivileges) {
  MakeDatabase("d", 0);
  // The procedure is registered before the connection is opened, which is why this test sets up
  // its database itself instead of calling OpenDb.
  ASSERT_EQ(esql_fixture_register_procedure("d", "twice", 1, "SELECT ? * 2"), 0);
  ASSERT_EQ(Open("d", &con_), 0);
  cur_ = NewCursor(con_);
  ASSERT_EQ(Exec(cur_, "CREATE TABLE t (a INTEGER)"), 0);
  DDProcedures procedures = {nullptr, nullptr, const_cast<char *>("tw%")};
  ASSERT_EQ(dbi_.ops->DDProcedures(cur_, &procedures), 0) << Errors(cur_).size();
  std::vector<std::string> rows = All();
  ASSERT_EQ(rows.size(), 1u);
  // The 1 after the name agrees with the single parameter given at registration.
  EXPECT_THAT(rows[0], HasSubstr("|twice|1|-1|-1|\\N"));
  DDTablePrivileges privileges = {nullptr, nullptr, const_cast<char *>("t")};
  ASSERT_EQ(dbi_.ops->DDTablePrivileges(cur_, &privileges), 0) << Errors(cur_).size();
  rows = All();
  // The current user appears three times: as owner of the table, then as both grantor and grantee.
  EXPECT_THAT(rows, Contains("\\N|" + Me() + "|t|" + Me() + "|" + Me() + "|SELECT|YES"));
  EXPECT_THAT(rows, Contains("\\N|" + Me() + "|t|" + Me() + "|" + Me() + "|ALTER|YES"));
}

TEST_F(Catalogue, TypeInformation) {
  // Type 0 asks for the whole list, any other value for one type code. A single lookup is not just
  // a filter on that list: with flags 0, code 12 falls back to CHAR and code -3 gives BYTE, though
  // the full list has neither VARCHAR nor BYTE. An unknown code gives no rows.
  struct Case {
    int flags;
    sgn16 type;
    std::vector<std::string> names;
  } cases[] = {
      {ESQL_ONLINE, 0, {"CHAR", "SMALLINT", "INTEGER", "SERIAL", "MONEY", "DECIMAL", "DECIMAL", "SMALLFLOAT", "FLOAT",
                        "FLOAT", "DATE", "DATETIME HOUR TO SECOND", "DATETIME YEAR TO FRACTION(5)", "VARCHAR", "BYTE",
                        "TEXT"}},
      {0, 0, {"CHAR", "SMALLINT", "INTEGER", "SERIAL", "MONEY", "DECIMAL", "DECIMAL", "SMALLFLOAT", "FLOAT", "FLOAT",
              "DATE", "DATETIME HOUR TO SECOND", "DATETIME YEAR TO FRACTION(5)"}},
      {0, 4, {"INTEGER"}},
      {0, 12, {"CHAR"}},
      {ESQL_ONLINE, 12, {"VARCHAR"}},
      {0, 10, {"DATETIME HOUR TO SECOND"}},
      {0, -7, {"SMALLINT"}},
      {0, -3, {"BYTE"}},
      {0, 99, {}},
  };
  for (const Case &c : cases) {
    // Driver state and the fixture's server handle are cleared before each case, so Open starts
    // afresh and nothing carries over from the previous database.
    INF_ResetForTests();
    server_ = 0;
    std::string name = "t" + std::to_string(c.flags);
    esql_fixture_create_database(name.c_str(), c.flags);
    ASSERT_EQ(Open(name, &con_), 0);
    cur_ = NewCursor(con_);
    ASSERT_EQ(dbi_.ops->DDTypeInfo(cur_, c.type), 0);
    std::vector<std::string> names;
    Rows rows;
    // Reading in small batches checks that a result continues across fetches: sixteen types take
    // six fetches of three, and a seventh comes back empty. The limit of 20 keeps a result that
    // never ends from hanging the test.
    for (int guard = 0; guard < 20; guard++) {
      Rows part = Fetch(cur_, 3);
      if (part.empty()) break;
      rows.insert(rows.end(), part.begin(), part.end());
    }
    for (const auto &row : rows) names.push_back(*row[0]);
    EXPECT_EQ(names, c.names) << "type " << c.type;
  }
  // One row in full: NULL marks and the fixed columns.
  ASSERT_EQ(dbi_.ops->DDTypeInfo(cur_, 1), 0);
  EXPECT_THAT(Lines(Fetch(cur_, 10)), ElementsAre("CHAR|1|32767|'|'|maxlength|1|1|3|\\N|0|0|\\N|0|0"));
  ASSERT_EQ(dbi_.ops->DDTypeInfo(cur_, 11), 0);
  // The width 25 is a full timestamp: 19 characters to the seconds, a point and five fraction
  // digits. Those five digits are also the last cell.
  EXPECT_THAT(Lines(Fetch(cur_, 10)), ElementsAre("DATETIME YEAR TO FRACTION(5)|11|25|\\N|\\N|\\N|1|0|2|0|0|0|\\N|0|5"));
  EXPECT_EQ(Names().size(), 15u);
  EXPECT_EQ(dbi_.ops->Close(cur_), 0);
  int code = 0;
  // Closing discards the result, so a fetch afterwards must report code 22 and not simply return
  // no rows.
  Fetch(cur_, 1, &code);
  EXPECT_EQ(code, 22);
}

// The lookup returns the position of an item in a comma-separated list, counted from 1, or 0 if it
// is absent. Blanks after a comma are skipped, so VIEW is found at 2, while a blank within SYSTEM
// TABLE belongs to the item. Whole items must match: TABLE is not found in TABLES. An empty or
// null list gives 0.
TEST_F(Catalogue, CsllookupAndChangeType) {
  EXPECT_EQ(csllookup("TABLE, VIEW,SYSTEM TABLE", "VIEW"), 2);
  EXPECT_EQ(csllookup("TABLE, VIEW,SYSTEM TABLE", "SYSTEM TABLE"), 3);
  EXPECT_EQ(csllookup("TABLES,VIEW", "TABLE"), 0);
  EXPECT_EQ(csllookup("", "TABLE"), 0);
  EXPECT_EQ(csllookup(nullptr, "TABLE"), 0);
}

}  // namespace
}  // namespace inftest
