// The Informix driver's catalogue calls over the server's system tables, the post-fetch hooks
// that correct their rows, and the type-information result.
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "agents/informix/inf_driver.h"
#include "agents/common/agent_common.h"
#include "util/strutil.h"

namespace {

// ---- Template text ----
std::string Arg(int n) { return std::string{'\xFF', '\x01', static_cast<char>(n)}; }
// Opens a section that is kept only if argument n passes the test. Arguments count from 1 in the
// order in which the caller adds them to Arguments, so a template and its INF_DD function must
// agree on the numbers.
std::string If(int level, int test, int n) {
  return std::string{'\xFF', '\x02', static_cast<char>(level), static_cast<char>(test), static_cast<char>(n)};
}
// Else and End name only a level, not the If they belong to, so a section nested in another needs
// a different level.
std::string Else(int level) { return std::string{'\xFF', '\x04', static_cast<char>(level)}; }
std::string End(int level) { return std::string{'\xFF', '\x05', static_cast<char>(level)}; }

// "column LIKE/= 'argument' AND " when the argument is not blank.
std::string Filter(const std::string &column, int n) {
  // With owner as the column, "jo%" gives owner LIKE 'jo%' ESCAPE '\' AND, "joe" gives owner =
  // 'joe' AND, and a blank argument gives nothing. The text ends in AND, so a condition has to
  // follow it in the template.
  return If(1, SQLT_NOTBLANK, n) + If(2, SQLT_WILD, n) + " " + column + " LIKE '" + Arg(n) +
         "' ESCAPE '\\' AND " + Else(2) + " " + column + " = '" + Arg(n) + "' AND " + End(2) + End(1);
}
// For calls that take a plain name: a % in the argument is compared as a character, not as a
// wildcard. Like Filter, it leaves a trailing AND.
std::string Equal(const std::string &column, int n) {
  return If(1, SQLT_NOTBLANK, n) + " " + column + " = '" + Arg(n) + "' AND " + End(1);
}

// The leading space lets these names be joined directly to a preceding FROM or comma.
const char kTables[] = " \"informix\".SYSTABLES";
const char kColumns[] = " \"informix\".SYSCOLUMNS";
const char kIndexes[] = " \"informix\".SYSINDEXES";

// The hooks address these five columns by position, from 0 for the qualifier to 4 for the remarks,
// so the order is fixed.
std::string TableColumns(const char *owner, const char *name, const char *type) {
  return std::string(" SELECT '' TABLE_QUALIFIER, ") + owner + " TABLE_OWNER, " + name + " TABLE_NAME, " + type +
         " TABLE_TYPE, '' REMARKS FROM";
}

// Up to three SELECTs: system tables if argument 5 is set, system views if argument 6 is set, and
// then the user tables. The last is there in every case, so each UNION has a right-hand side. If
// only SYSTEM TABLE was asked for, argument 4 is blank and the last part becomes WHERE 1 = 0,
// which adds no rows but keeps the statement whole.
std::string SqlTables() {
  std::string common = Filter("owner", 2) + Filter("tabname", 3) + " tabname <> ' VERSION' AND tabtype <> ' '";
  std::string system = " AND owner = 'informix' AND tabname LIKE 'sys%' AND ";
  // The filters use levels 1 and 2 inside; the system parts take level 3 around them.
  return If(3, SQLT_NOTBLANK, 5) + TableColumns("owner", "tabname", "tabtype") + kTables + " WHERE tabtype = 'T'" +
         system + common + " UNION" + End(3) + If(3, SQLT_NOTBLANK, 6) + TableColumns("owner", "tabname", "tabtype") +
         kTables + " WHERE tabtype = 'V'" + system + common + " UNION" + End(3) +
         TableColumns("owner", "tabname", "tabtype") + kTables + " WHERE" + If(1, SQLT_NOTBLANK, 4) + " tabtype IN (" +
         Arg(4) + ")" + Else(1) + " 1 = 0" + End(1) + " AND tabname NOT LIKE 'sys%' AND " + common + " ORDER BY 2, 3";
}

// WHERE 1 = 0 gives a result with the right columns and no rows, since this driver has no
// qualifiers to list.
std::string SqlTablesEnumQualifier() { return TableColumns("''", "''", "''") + kTables + " WHERE 1 = 0"; }
std::string SqlTablesEnumOwner() {
  return " SELECT DISTINCT '' TABLE_QUALIFIER, owner TABLE_OWNER, '' TABLE_NAME, '' TABLE_TYPE, '' REMARKS FROM" +
         std::string(kTables) + " WHERE tabname <> ' VERSION' ORDER BY 2";
}
// The second SELECT keeps the owner and the first three letters of the name, "sys", so that
// NameTableType can recognise system rows. Cutting the name lets DISTINCT fold them to one row for
// each type letter: informix, sys, T later becomes SYSTEM TABLE. Argument 1 is the switch between
// a fixed 'T' and the real letter.
std::string SqlTablesEnumType() {
  return " SELECT DISTINCT '' TABLE_QUALIFIER, '' TABLE_OWNER, '' TABLE_NAME, tabtype TABLE_TYPE, '' REMARKS FROM" +
         std::string(kTables) + " WHERE tabname NOT LIKE 'sys%' AND tabname <> ' VERSION' AND tabtype <> ' '" +
         " UNION SELECT DISTINCT '', owner, substr(tabname, 1, 3), " + If(1, SQLT_NOTBLANK, 1) + "'T'" + Else(1) +
         "tabtype" + End(1) + ", '' FROM" + kTables +
         " WHERE owner = 'informix' AND tabname LIKE 'sys%' AND tabtype IN ('T', 'V') ORDER BY 4";
}

// PRECISION and LENGTH carry the raw coltype and collength out of the catalogue. ColumnsHook
// decodes them after the fetch and fills the type, name, scale and nullability that are constants
// here. Sorting on 13, the column number, keeps the table's own column order.
std::string SqlColumns() {
  return std::string(" SELECT '' TABLE_QUALIFIER, t.owner TABLE_OWNER, t.tabname TABLE_NAME, c.colname COLUMN_NAME,") +
         " 0 DATA_TYPE, '' TYPE_NAME, c.coltype PRECISION, c.collength LENGTH, 0 SCALE, 10 RADIX, 0 NULLABLE," +
         " '' REMARKS, c.colno POSITION FROM" + kTables + " t," + kColumns + " c WHERE" + Filter("t.owner", 2) +
         Filter("t.tabname", 3) + Filter("c.colname", 4) + " t.tabid = c.tabid ORDER BY 2, 3, 13";
}

// An index row holds its columns side by side in part1 to part16, while the result needs one row
// for each column. So each part gets its own SELECT, joined on colno; an unused part holds 0,
// matches no column and adds no row. NON_UNIQUE is a constant 1 that StatisticsHook corrects.
std::string SqlStatistics() {
  std::string out;
  for (int part = 1; part <= 16; part++) {
    std::string k = std::to_string(part);
    if (part > 1) out += " UNION";
    out += " SELECT '' TABLE_QUALIFIER, t.owner TABLE_OWNER, t.tabname TABLE_NAME, 1 NON_UNIQUE,"
           " i.owner INDEX_QUALIFIER, i.idxname INDEX_NAME, 3 TYPE, " + k + " SEQ_IN_INDEX, c.colname COLUMN_NAME,"
           " 'A' COLLATION, 0 CARDINALITY, 0 PAGES, i.idxtype FILTER_CONDITION FROM" +
           std::string(kIndexes) + " i," + kTables + " t," + kColumns + " c WHERE" + Equal("t.owner", 2) +
           Equal("t.tabname", 3) + If(1, SQLT_NOTBLANK, 4) + " i.idxtype = 'U' AND" + End(1) +
           " i.tabid = t.tabid AND c.tabid = t.tabid AND c.colno = i.part" + k;
  }
  return out + " ORDER BY 13, 5, 6, 8";
}

// Lists the columns of the table's unique indexes, sorted by index name and then by part, which
// lets SpecialColumnsHook keep just the first index. When argument 4 is set, coltype >= 256 keeps
// the NOT NULL columns: an INTEGER is 2 if it allows nulls and 258 if it does not.
std::string SqlSpecialColumnsRowid() {
  std::string out;
  for (int part = 1; part <= 8; part++) {
    std::string k = std::to_string(part);
    if (part > 1) out += " UNION";
    out += " SELECT 3 SCOPE, c.colname COLUMN_NAME, 0 DATA_TYPE, '' TYPE_NAME, c.coltype PRECISION,"
           " c.collength LENGTH, 0 SCALE, i.idxname NAME, " + k + " POSITION FROM" + std::string(kIndexes) + " i," +
           kTables + " t," + kColumns + " c WHERE" + Equal("t.owner", 2) + " t.tabname = '" + Arg(3) + "' AND" +
           If(1, SQLT_NOTBLANK, 4) + " c.coltype >= 256 AND" + End(1) +
           " i.idxtype = 'U' AND i.tabid = t.tabid AND c.tabid = t.tabid AND c.colno = i.part" + k;
  }
  return out + " ORDER BY 8, 9";
}

// A result of the right shape without rows, for requests other than the row identifier.
std::string SqlSpecialColumnsRowver() {
  return std::string(" SELECT 0 SCOPE, '' COLUMN_NAME, 0 DATA_TYPE, '' TYPE_NAME, 0 PRECISION, 0 LENGTH, 0 SCALE") +
         " FROM" + kTables + " WHERE 1 = 0";
}
std::string SqlColumnPrivileges() {
  return std::string(" SELECT '' TABLE_QUALIFIER, '' TABLE_OWNER, '' TABLE_NAME, '' COLUMN_NAME, '' GRANTOR,") +
         " '' GRANTEE, '' PRIVILEGE, '' IS_GRANTABLE FROM" + kTables + " WHERE 1 = 0";
}
std::string SqlProcedureColumns() {
  return std::string(" SELECT '' PROCEDURE_QUALIFIER, '' PROCEDURE_OWNER, '' PROCEDURE_NAME, '' COLUMN_NAME,") +
         " 0 COLUMN_TYPE, 0 DATA_TYPE, '' TYPE_NAME, 0 PRECISION, 0 LENGTH, 0 SCALE, 0 RADIX, 0 NULLABLE," +
         " '' REMARKS FROM" + kTables + " WHERE 1 = 0";
}

// One SELECT for each authority letter, all joined by UNION. A small letter means the privilege
// alone, a capital the right to grant it as well. From a tabauth of "Su-i----" come SELECT with
// YES, UPDATE with NO and INSERT with NO.
std::string SqlTablePrivileges() {
  struct Privilege {
    const char *name;
    const char *letter;
    const char *grantable;
    bool first;
  };
  static const Privilege kPrivileges[] = {
      {"SELECT", "s", "NO", true},    {"SELECT", "S", "YES", true},   {"INSERT", "i", "NO", false},
      {"INSERT", "I", "YES", false},  {"DELETE", "d", "NO", false},   {"DELETE", "D", "YES", false},
      {"UPDATE", "u", "NO", false},   {"UPDATE", "U", "YES", false},  {"REFERENCES", "r", "NO", false},
      {"REFERENCES", "R", "YES", false}, {"INDEX", "x", "NO", false}, {"INDEX", "X", "YES", false},
      {"ALTER", "a", "NO", false},    {"ALTER", "A", "YES", false},
  };
  std::string out;
  bool any = false;
  for (const Privilege &p : kPrivileges) {
    if (any) out += " UNION";
    any = true;
    // instr and substr compare case by case, as the authority letters need.
    std::string test = p.first ? std::string(" substr(a.tabauth, 1, 1) = '") + p.letter + "'"
                               : std::string(" instr(a.tabauth, '") + p.letter + "') > 0";
    out += std::string(" SELECT '' TABLE_QUALIFIER, t.owner TABLE_OWNER, t.tabname TABLE_NAME, a.grantor GRANTOR,") +
           " a.grantee GRANTEE, '" + p.name + "' PRIVILEGE, '" + p.grantable + "' IS_GRANTABLE FROM" +
           " \"informix\".SYSTABAUTH a," + kTables + " t WHERE" + Filter("t.owner", 2) + Filter("t.tabname", 3) +
           " a.tabid = t.tabid AND" + test;
  }
  return out + " ORDER BY 2, 3, 6";
}

// Each reference leads to two constraints, each constraint to its index, and each index part to a
// column. Using the same part number on both sides pairs the columns by position: part 2 of the
// foreign key goes with part 2 of the primary key. Keys are listed up to their fourth column.
// Arguments 1 and 4, the qualifiers, are not used.
std::string SqlForeignKeys() {
  std::string out;
  for (int part = 1; part <= 4; part++) {
    std::string k = std::to_string(part);
    if (part > 1) out += " UNION";
    out += std::string(" SELECT '' PKTABLE_QUALIFIER, pt.owner PKTABLE_OWNER, pt.tabname PKTABLE_NAME,") +
           " pc.colname PKCOLUMN_NAME, '' FKTABLE_QUALIFIER, ft.owner FKTABLE_OWNER, ft.tabname FKTABLE_NAME," +
           " fc.colname FKCOLUMN_NAME, " + k + " KEY_SEQ, 0 UPDATE_RULE, 0 DELETE_RULE FROM" +
           " \"informix\".SYSREFERENCES r, \"informix\".SYSCONSTRAINTS pk, \"informix\".SYSCONSTRAINTS fk," +
           kIndexes + " pi," + kIndexes + " fi," + kTables + " pt," + kTables + " ft," + kColumns + " pc," +
           kColumns + " fc WHERE" + Equal("pt.owner", 2) + Equal("pt.tabname", 3) + Equal("ft.owner", 5) +
           Equal("ft.tabname", 6) + " fk.constrid = r.constrid AND pk.constrid = r.\"primary\" AND" +
           " pi.tabid = pk.tabid AND pi.idxname = pk.idxname AND fi.tabid = fk.tabid AND fi.idxname = fk.idxname AND" +
           " pt.tabid = pk.tabid AND ft.tabid = fk.tabid AND pc.tabid = pt.tabid AND pc.colno = pi.part" + k +
           " AND fc.tabid = ft.tabid AND fc.colno = fi.part" + k;
  }
  return out + " ORDER BY 2, 3, 9";
}

// The closing 1 = 1 gives the filters' trailing AND something to join, even when both arguments
// are blank. The counts of -1 stand for numbers that are not known.
std::string SqlProcedures() {
  return std::string(" SELECT '' PROCEDURE_QUALIFIER, owner PROCEDURE_OWNER, procname PROCEDURE_NAME,") +
         " numargs NUM_INPUT_PARAMS, -1 NUM_OUTPUT_PARAMS, -1 NUM_RESULT_SETS, '' REMARKS FROM" +
         " \"informix\".SYSPROCEDURES WHERE" + Filter("owner", 2) + Filter("procname", 3) + " 1 = 1 ORDER BY 2, 3";
}

// Goes from the constraint of type 'P' to the index of the same name on the same table, then takes
// one SELECT for each of the 16 possible parts, as SqlStatistics does.
std::string SqlPrimaryKeys() {
  std::string out;
  for (int part = 1; part <= 16; part++) {
    std::string k = std::to_string(part);
    if (part > 1) out += " UNION";
    out += std::string(" SELECT '' TABLE_QUALIFIER, t.owner TABLE_OWNER, t.tabname TABLE_NAME,") +
           " c.colname COLUMN_NAME, " + k + " KEY_SEQ FROM \"informix\".SYSCONSTRAINTS s," + kIndexes + " i," +
           kTables + " t," + kColumns + " c WHERE" + Equal("t.owner", 2) + Equal("t.tabname", 3) +
           " s.constrtype = 'P' AND s.tabid = t.tabid AND i.tabid = t.tabid AND i.idxname = s.idxname AND" +
           " c.tabid = t.tabid AND c.colno = i.part" + k;
  }
  return out + " ORDER BY 2, 3, 5";
}

// The texts are built on the first call and kept, so the references stay valid. Their order must
// match the enum below, whose values are the indexes.
const std::string &Template(int which) {
  static const std::vector<std::string> templates = {
      SqlTables(),       SqlTablesEnumQualifier(), SqlTablesEnumOwner(),     SqlTablesEnumType(),
      SqlColumns(),      SqlStatistics(),          SqlSpecialColumnsRowid(), SqlSpecialColumnsRowver(),
      SqlColumnPrivileges(), SqlProcedureColumns(), SqlTablePrivileges(),    SqlForeignKeys(),
      SqlProcedures(),   SqlPrimaryKeys(),
  };
  return templates[static_cast<size_t>(which)];
}
enum {
  kSqlTables, kSqlTablesEnumQualifier, kSqlTablesEnumOwner, kSqlTablesEnumType, kSqlColumns, kSqlStatistics,
  kSqlSpecialColumnsRowid, kSqlSpecialColumnsRowver, kSqlColumnPrivileges, kSqlProcedureColumns,
  kSqlTablePrivileges, kSqlForeignKeys, kSqlProcedures, kSqlPrimaryKeys,
};

// ---- Arguments ----

// A client's argument as the template inserts it: one pair of surrounding single quotes dropped
// from an owner, then every single quote doubled so it stays inside its literal.
struct Arguments {
  // texts and present run in parallel; a null argument keeps its place in both.
  std::vector<std::string> texts;
  std::vector<bool> present;
  // An owner given as 'joe' with its quotes becomes joe, and a table named o'hara becomes o''hara.
  void Add(const char *text, bool owner = false) {
    if (text == nullptr) {
      // The empty entry holds the slot; without it, the arguments after a null one would move down
      // a number and fill the wrong places in the template.
      texts.emplace_back();
      present.push_back(false);
      return;
    }
    std::string value = text;
    if (owner && value.size() >= 2 && value.front() == '\'' && value.back() == '\'')
      value = value.substr(1, value.size() - 2);
    std::string quoted;
    for (char c : value) {
      quoted += c;
      if (c == '\'') quoted += '\'';
    }
    texts.push_back(quoted);
    present.push_back(true);
  }
  // For text composed in this driver, such as 'T','V', whose quotes are SQL syntax and must not be
  // doubled.
  void AddRaw(const std::string &text) {
    texts.push_back(text);
    present.push_back(true);
  }
  // The pointers lead into texts, so they hold only while this object lives and nothing more is
  // added. An empty text gives a pointer to its terminator, which keeps it distinct from a null
  // argument.
  std::vector<char *> Pointers() {
    std::vector<char *> out;
    for (size_t i = 0; i < texts.size(); i++) out.push_back(present[i] ? &texts[i][0] : nullptr);
    return out;
  }
};

// PrepareView gets the driver's own prepare and execute functions, so a catalogue query ends up on
// the cursor like a client's statement. With no arguments the array is passed as null.
errcode_t RunTemplate(handle_t handle, int which, Arguments &args) {
  std::vector<char *> pointers = args.Pointers();
  return PrepareView(handle, Template(which).c_str(), pointers.empty() ? nullptr : pointers.data(),
                     static_cast<int>(pointers.size()), INF_Prepare, INF_Execute);
}

// ---- Row helpers ----
char *Text(Dataset *set, unsigned row, unsigned column) {
  // Columns count from 0 in these helpers and in the hooks, but from 1 in ChangeType and R.
  if (column >= set->columns_allocated) return nullptr;
  Coldata &c = set->columns[column];
  if (c.ctype != QOR_C_STRING || c.indicators[row] == -1) return nullptr;
  return reinterpret_cast<char *>(Dataset_Cell(&c, row));
}
// Reads a 16-bit or 32-bit cell into 32 bits. It answers false, with *value untouched, for a
// column out of range, a null or another type.
bool Number(Dataset *set, unsigned row, unsigned column, sgn32 *value) {
  if (column >= set->columns_allocated) return false;
  Coldata &c = set->columns[column];
  if (c.indicators[row] == -1) return false;
  unsigned char *cell = Dataset_Cell(&c, row);
  if (c.ctype == QOR_C_SSHORT) {
    sgn16 v;
    memcpy(&v, cell, sizeof v);
    *value = v;
    return true;
  }
  if (c.ctype == QOR_C_SLONG) {
    memcpy(value, cell, sizeof *value);
    return true;
  }
  return false;
}
// An indicator of -1 marks the cell as null; Text and Number then refuse to read it.
void SetNull(Dataset *set, unsigned row, unsigned column) {
  if (column < set->columns_allocated) set->columns[column].indicators[row] = -1;
}
void SetText(Dataset *set, unsigned row, unsigned column, const char *text) { VcolChr(set, row, column, text); }
void SetNumber(Dataset *set, unsigned row, unsigned column, sgn32 value) { VcolNum(set, row, column, value); }

void RtrimCell(char *text) {
  if (text == nullptr) return;
  size_t n = strlen(text);
  while (n > 0 && text[n - 1] == ' ') text[--n] = 0;
}

// ---- Hooks ----

// Letter type of a table row into its ODBC name.
void NameTableType(Dataset *set, unsigned row) {
  char *owner = Text(set, row, 1);
  char *name = Text(set, row, 2);
  char *type = Text(set, row, 3);
  if (type == nullptr) return;
  // Owners come padded with blanks, and the exact comparison below would miss "informix" followed
  // by spaces.
  RtrimCell(owner);
  std::string out;
  if (owner != nullptr && strcmp(owner, "informix") == 0 && name != nullptr && strncmp(name, "sys", 3) == 0)
    out = "SYSTEM ";
  // Owner informix, name systables and letter T give SYSTEM TABLE. The synonym letters replace the
  // prefix instead of adding to it, and an unknown letter leaves the cell as it came.
  if (type[0] == 'T') out += "TABLE";
  else if (type[0] == 'V') out += "VIEW";
  else if (type[0] == 'P' || type[0] == 'S') out = "SYNONYM";
  else return;
  SetText(set, row, 3, out.c_str());
}

int TablesHook(InfCursor *, Dataset *set, unsigned row) {
  SetNull(set, row, 0);
  NameTableType(set, row);
  return 0;
}

int EnumOwnerHook(InfCursor *, Dataset *set, unsigned row) {
  // When owners are enumerated, everything but the owner column is reported as null.
  for (unsigned c : {0u, 2u, 3u, 4u}) SetNull(set, row, c);
  return 0;
}
int EnumTypeHook(InfCursor *, Dataset *set, unsigned row) {
  // The naming has to come first: it reads the owner and name cells, which the next line turns
  // into nulls.
  NameTableType(set, row);
  for (unsigned c : {0u, 1u, 2u, 4u}) SetNull(set, row, c);
  return 0;
}
int EnumQualifierHook(InfCursor *, Dataset *set, unsigned row) {
  for (unsigned c : {1u, 2u, 3u, 4u}) SetNull(set, row, c);
  return 0;
}

int ColumnsHook(InfCursor *, Dataset *set, unsigned row) {
  SetNull(set, row, 0);
  // Positions from 0: data type, type name, precision, length, scale and nullable.
  PatchColumnInformation(set, row, 4, 5, 6, 7, 8, 10);
  return 0;
}

int StatisticsHook(InfCursor *, Dataset *set, unsigned row) {
  SetNull(set, row, 0);
  char *type = Text(set, row, 12);
  // 'U' marks a unique index, so the constant 1 from the query becomes 0.
  if (type != nullptr && type[0] == 'U') SetNumber(set, row, 3, 0);
  return 0;
}

int SpecialColumnsHook(InfCursor *cursor, Dataset *set, unsigned row) {
  sgn32 position = 0;
  // Only the first unique index: its parts come first, numbered on from 1.
  if (!Number(set, row, 8, &position) || position != static_cast<sgn32>(cursor->counter) + 1) return 100;
  cursor->counter++;
  // The -1 says that this result has no nullable column to fill.
  PatchColumnInformation(set, row, 2, 3, 4, 5, 6, -1);
  return 0;
}

// Shared by the primary key and table privilege results, where just the qualifier needs
// correcting.
int QualifierHook(InfCursor *, Dataset *set, unsigned row) {
  SetNull(set, row, 0);
  return 0;
}
int ForeignKeysHook(InfCursor *, Dataset *set, unsigned row) {
  // Both qualifiers and the update and delete rules, which the query can give only as constants.
  for (unsigned c : {0u, 4u, 9u, 10u}) SetNull(set, row, c);
  return 0;
}
int ProceduresHook(InfCursor *, Dataset *set, unsigned row) {
  SetNull(set, row, 0);
  SetNull(set, row, 6);
  return 0;
}

// Runs after RunTemplate, because the column descriptions it changes and the count that ChangeType
// checks belong to the prepared statement. A failed code is passed on with the cursor untouched.
// The retypes and the hook must be in place before the first fetch, and the counter starts at 0
// for SpecialColumnsHook.
errcode_t Finish(handle_t handle, errcode_t code, InfFetchHook hook,
                 std::initializer_list<std::pair<unsigned, std::pair<sgn16, uns32>>> retypes) {
  if (code != QOR_OK) return code;
  InfCursor *cursor = FindCursor(handle);
  if (cursor == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  for (const auto &r : retypes) ChangeType(cursor, r.first, r.second.first, r.second.second);
  cursor->hook = hook;
  cursor->counter = 0;
  return QOR_OK;
}

// ODBC type codes for SMALLINT, INTEGER and VARCHAR.
constexpr sgn16 kSmall = 5, kInteger = 4, kVarchar = 12;
// Column numbers start at 1. The length matters for kVarchar alone, since ChangeType sets fixed
// sizes for the numeric types.
std::pair<unsigned, std::pair<sgn16, uns32>> R(unsigned column, sgn16 type, uns32 length = 0) {
  return {column, {type, length}};
}

// ---- Type information ----
#define N TI_NULL_NUMBER
#define T TI_NULL_TEXT
// The values of each row follow the column order in Vcols: name, ODBC type, precision, literal
// prefix and suffix, create parameters, and so on to the maximum scale.
const TypeInfoRow CHAR_data = {"CHAR", 1, 32767, "'", "'", "maxlength", 1, 1, 3, N, 0, 0, T, 0, 0};
const TypeInfoRow VARCHAR_data = {"VARCHAR", 12, 255, "'", "'", "maxlength", 1, 1, 3, N, 0, 0, T, 0, 0};
const TypeInfoRow TEXT_data = {"TEXT", -1, -1, "'", "'", T, 1, 1, 0, N, 0, 0, T, 0, 0};
const TypeInfoRow SMALLINT_data = {"SMALLINT", 5, 5, T, T, T, 1, 0, 2, 0, 0, 0, T, 0, 0};
const TypeInfoRow INTEGER_data = {"INTEGER", 4, 10, T, T, T, 1, 0, 2, 0, 0, 0, T, 0, 0};
// Same ODBC type as INTEGER; the 1 near the end is what marks it as auto-incrementing.
const TypeInfoRow SERIAL_data = {"SERIAL", 4, 10, T, T, T, 1, 0, 2, 0, 0, 1, T, 0, 0};
const TypeInfoRow MONEY_data = {"MONEY", 3, 16, T, T, T, 1, 0, 2, 0, 1, 0, T, 0, 0};
const TypeInfoRow DECIMAL_data = {"DECIMAL", 3, 38, T, T, "precision,scale", 1, 0, 2, 0, 0, 0, T, 0, 0};
// The server's name is DECIMAL here too; the row differs from DECIMAL_data in its ODBC type, 2
// instead of 3.
const TypeInfoRow NUMERIC_data = {"DECIMAL", 2, 38, T, T, "precision,scale", 1, 0, 2, 0, 0, 0, T, 0, 0};
const TypeInfoRow SMALLFLOAT_data = {"SMALLFLOAT", 7, 7, T, T, T, 1, 0, 2, 0, 0, 0, T, 0, 0};
const TypeInfoRow DOUBLE_data = {"FLOAT", 8, 15, T, T, T, 1, 0, 2, 0, 0, 0, T, 0, 0};
const TypeInfoRow FLOAT_data = {"FLOAT", 6, 15, T, T, T, 1, 0, 2, 0, 0, 0, T, 0, 0};
const TypeInfoRow BYTE_data = {"BYTE", -4, -1, T, T, T, 1, 0, 0, 0, 0, 0, T, 0, 0};
const TypeInfoRow DATE_data = {"DATE", 9, 10, T, T, T, 1, 0, 3, 0, 0, 0, T, 0, 0};
const TypeInfoRow TIME_data = {"DATETIME HOUR TO SECOND", 11, 8, T, T, T, 1, 0, 2, 0, 0, 0, T, 0, 0};
// 25 characters: 19 for the date and time to the second, one point and five digits of fraction.
const TypeInfoRow TIMESTAMP_data = {"DATETIME YEAR TO FRACTION(5)", 11, 25, T, T, T, 1, 0, 2, 0, 0, 0, T, 0, 5};
#undef N
#undef T

Coldesc VcolDesc(const char *name, sgn16 type, uns32 length) {
  Coldesc d;
  memset(&d, 0, sizeof d);
  // The memset above left the last byte zero, so a name cut at this length is still terminated.
  strncpy(d.name, name, sizeof d.name - 1);
  d.dbtype = -9999;
  d.sqltype = type;
  if (type == kVarchar) {
    d.precision = d.display_size = d.transfer_length = length;
    d.ctype = QOR_C_STRING;
  } else if (type == kInteger) {
    d.precision = 10;
    // Ten digits and a sign; the small type below has five digits and a sign, hence 6.
    d.display_size = 11;
    d.ctype = QOR_C_SLONG;
    d.transfer_length = 4;
  } else {
    d.precision = 5;
    d.display_size = 6;
    d.ctype = QOR_C_SSHORT;
    d.transfer_length = 2;
  }
  return d;
}

// The descriptions are shared and constant, so INF_DDTypeInfo copies them into memory of the
// cursor's own.
const Coldesc *Vcols() {
  static const Coldesc vcols[15] = {
      VcolDesc("TYPE_NAME", kVarchar, 32),     VcolDesc("DATA_TYPE", kSmall, 0),
      VcolDesc("PRECISION", kInteger, 0),      VcolDesc("LITERAL_PREFIX", kVarchar, 2),
      VcolDesc("LITERAL_SUFFIX", kVarchar, 2), VcolDesc("CREATE_PARAMS", kVarchar, 32),
      VcolDesc("NULLABLE", kSmall, 0),         VcolDesc("CASE_SENSITIVE", kSmall, 0),
      VcolDesc("SEARCHABLE", kSmall, 0),       VcolDesc("UNSIGNED_ATTRIBUTE", kSmall, 0),
      VcolDesc("MONEY", kSmall, 0),            VcolDesc("AUTO_INCREMENT", kSmall, 0),
      VcolDesc("LOCAL_TYPE_NAME", kVarchar, 16), VcolDesc("MINIMUM_SCALE", kSmall, 0),
      VcolDesc("MAXIMUM_SCALE", kSmall, 0),
  };
  return vcols;
}

// Called by TypeInfoFetch for one row at a time; null ends the result. The position lives in the
// cursor and moves on with each call, so a later fetch continues where the last one stopped.
const TypeInfoRow *NextRecord(void *record) {
  auto *cursor = static_cast<InfCursor *>(record);
  uns32 position = cursor->position++;
  if (cursor->type_filter == 0) {
    static const TypeInfoRow *const kAll[] = {
        &CHAR_data,      &SMALLINT_data, &INTEGER_data, &SERIAL_data,   &MONEY_data,
        &DECIMAL_data,   &NUMERIC_data,  &SMALLFLOAT_data, &DOUBLE_data, &FLOAT_data,
        &DATE_data,      &TIME_data,     &TIMESTAMP_data, &VARCHAR_data, &BYTE_data,
        &TEXT_data,
    };
    // The order of kAll matters: VARCHAR, BYTE and TEXT stand at places 13 to 15, so a limit of 13
    // leaves them out when the engine is not OnLine.
    uns32 available = _is_online_database ? 16 : 13;
    return position < available ? kAll[position] : nullptr;
  }
  // A request for a single type gives one row at most.
  if (position > 0) return nullptr;
  switch (cursor->type_filter) {
    // Types that the server lacks get a near one: BIT and TINYINT are answered with SMALLINT, and
    // BIGINT below with DECIMAL.
    case -7: case -6: case 5: return &SMALLINT_data;
    case -5: case 3: return &DECIMAL_data;
    case -4: case -3: case -2: return &BYTE_data;
    case -1: return &TEXT_data;
    case 1: return &CHAR_data;
    case 2: return &NUMERIC_data;
    case 4: return &INTEGER_data;
    case 6: return &FLOAT_data;
    case 7: return &SMALLFLOAT_data;
    case 8: return &DOUBLE_data;
    case 9: return &DATE_data;
    case 10: return &TIME_data;
    case 11: return &TIMESTAMP_data;
    // Without the OnLine engine there is no VARCHAR, so CHAR answers for it.
    case 12: return _is_online_database ? &VARCHAR_data : &CHAR_data;
    default: return nullptr;
  }
}

}  // namespace

extern "C" {

void ChangeType(InfCursor *cursor, unsigned column, sgn16 sqltype, uns32 length) {
  // A column number outside 1 to column_count is ignored without an error.
  if (cursor == nullptr || column == 0 || column > cursor->column_count) return;
  Coldesc *d = &cursor->columns[column - 1];
  d->sqltype = sqltype;
  d->scale = 0;
  // 2 is ODBC's code for nullability unknown.
  d->nullable = 2;
  if (sqltype == kInteger) {
    d->ctype = QOR_C_SLONG;
    d->transfer_length = 4;
    d->precision = 10;
    d->display_size = 11;
  } else if (sqltype == kSmall) {
    d->ctype = QOR_C_SSHORT;
    d->transfer_length = 2;
    d->precision = 5;
    d->display_size = 6;
  } else if (sqltype == kVarchar) {
    d->ctype = QOR_C_STRING;
    d->display_size = d->precision = d->transfer_length = length;
  }
}

// Answers the place of word in a comma-separated list, counted from 1, or 0 if it is absent. In
// "TABLE, VIEW" the word VIEW is at 2. The comparison is case-sensitive and skips blanks before an
// item but not after it.
int csllookup(const char *list, const char *word) {
  if (list == nullptr || word == nullptr) return 0;
  size_t n = strlen(word);
  int position = 1;
  const char *p = list;
  while (true) {
    while (*p == ' ') p++;
    // The match starts at an item and has to end with it, so TABLE is found neither in "SYSTEM
    // TABLE" nor in "TABLES". p[n] is read only after n characters have matched, so it stays
    // inside the list.
    if (strncmp(p, word, n) == 0 && (p[n] == ',' || p[n] == 0)) return position;
    p = strchr(p, ',');
    if (p == nullptr) return 0;
    p++;
    position++;
  }
}

// Expects the raw coltype in the precision cell and the raw collength in the length cell, and
// overwrites both with decoded values. It is therefore good for one run on a row. A row whose
// coltype is null or not a number is left as it is.
void PatchColumnInformation(Dataset *set, unsigned row, int data_type, int type_name, int precision, int length,
                            int scale, int nullable) {
  sgn32 coltype = 0, collength = 0;
  if (!Number(set, row, static_cast<unsigned>(precision), &coltype)) return;
  Number(set, row, static_cast<unsigned>(length), &collength);
  // The low five bits are the type and a higher bit means NOT NULL: 258 is 256 + 2, an INTEGER
  // that refuses nulls.
  int type = coltype & 0x1F;
  int not_null = (coltype & SQLNONULL) != 0;
  int width = rtypwidth(coltype, collength);
  // Some types pack two numbers into collength. DECIMAL(8,2) is stored as 8 * 256 + 2 = 2050,
  // which gives high 8 and low 2.
  int high = (collength >> 8) & 0xFF, low = collength & 0xFF;
  struct Patch {
    sgn32 sqltype;
    const char *name;
    sgn32 precision, length;
    bool scale_null;
    sgn32 scale;
  } p;
  switch (type) {
    case 0: p = {1, "CHAR", collength, collength, true, 0}; break;
    case 1: p = {5, "SMALLINT", 5, 2, true, 0}; break;
    case 2: p = {4, "INTEGER", 10, 4, true, 0}; break;
    case 3: p = {8, "FLOAT", 15, 8, true, 0}; break;
    case 4: p = {7, "SMALLFLOAT", 7, 4, true, 0}; break;
    // A low byte of 255 marks a decimal without a fixed scale; the precision is then reported as
    // the scale.
    case 5: case 8: p = {3, type == 5 ? "DECIMAL" : "MONEY", high, width, false, low == 255 ? high : low}; break;
    case 6: p = {4, "SERIAL", 10, 4, true, 0}; break;
    case 7: p = {9, "DATE", 10, 6, true, 0}; break;
    case 10: p = {11, "DATETIME YEAR TO FRACTION(5)", 25, 16, false, 5}; break;
    case 11: p = {-4, "BYTE", -1, -1, true, 0}; break;
    case 12: p = {-1, "TEXT", -1, -1, true, 0}; break;
    // The low byte is the maximum length and the high byte the reserved minimum: VARCHAR(20,5) is
    // stored as 1300, and 1300 & 0xFF is 20.
    case 13: p = {12, "VARCHAR", low, low, true, 0}; break;
    case 14: p = {12, "INTERVAL", width, width, true, 0}; break;
    case 15: p = {1, "NCHAR", collength, collength, true, 0}; break;
    case 16: p = {12, "NVARCHAR", collength, collength, true, 0}; break;
    // An unknown type keeps its raw numbers in the row.
    default: return;
  }
  // Writing starts only here, when coltype and collength have been read from the cells that are
  // now replaced.
  SetNumber(set, row, static_cast<unsigned>(data_type), p.sqltype);
  SetText(set, row, static_cast<unsigned>(type_name), p.name);
  SetNumber(set, row, static_cast<unsigned>(precision), p.precision);
  SetNumber(set, row, static_cast<unsigned>(length), p.length);
  if (p.scale_null) SetNull(set, row, static_cast<unsigned>(scale));
  else SetNumber(set, row, static_cast<unsigned>(scale), p.scale);
  if (nullable >= 0) SetNumber(set, row, static_cast<unsigned>(nullable), not_null ? 0 : 1);
}

errcode_t TypeInfoFetchCursor(InfCursor *cursor, uns16 rows, Dataset *out) {
  errcode_t code = TypeInfoFetch(cursor->columns, rows, out, NextRecord, cursor);
  // The cursor keeps the row count of the block just filled.
  cursor->rows = out->rows_in_use;
  return code;
}

errcode_t INF_DDTypeInfo(handle_t handle, sgn16 sqltype) {
  InfCursor *cursor = FindCursor(handle);
  if (cursor == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  // No SQL runs for this result, so the previous statement is undone here before the cursor takes
  // new columns.
  UnPrepareCursor(cursor);
  // A hook left by an earlier catalogue call would otherwise stay attached to this cursor.
  cursor->hook = nullptr;
  cursor->columns = AllocColdesc(15);
  if (cursor->columns == nullptr) return QOR_ERR_NO_MEMORY;
  memcpy(cursor->columns, Vcols(), sizeof(Coldesc) * 15);
  cursor->column_count = 15;
  cursor->result_kind = INF_RESULT_TYPEINFO;
  cursor->type_filter = sqltype;
  cursor->position = 0;
  return QOR_OK;
}

// Two kinds of request come in here. If "%" for the qualifier, owner or types is the only argument
// given, the call lists the known values of that one; otherwise it searches for tables. A null
// structure counts as no arguments and lists all tables and views.
errcode_t INF_DDTables(handle_t handle, struct DDTables *a) {
  if (FindCursor(handle) == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  DDTables none = {nullptr, nullptr, nullptr, nullptr};
  if (a == nullptr) a = &none;
  auto given = [](const char *t) { return t != nullptr && t[0] != 0; };
  auto lone = [](const char *t) { return t != nullptr && strcmp(t, "%") == 0; };
  int count = given(a->qualifier) + given(a->owner) + given(a->table) + given(a->table_types);
  // The table argument is left out on purpose: "%" there is an ordinary pattern. Owner "%" with
  // the rest empty gives count 1 and percent 1, so owners are enumerated.
  int percent = lone(a->qualifier) + lone(a->owner) + lone(a->table_types);
  if (count == 1 && percent == 1) {
    Arguments args;
    int which = lone(a->qualifier) ? kSqlTablesEnumQualifier : lone(a->owner) ? kSqlTablesEnumOwner
                                                                              : kSqlTablesEnumType;
    InfFetchHook hook = which == kSqlTablesEnumQualifier ? EnumQualifierHook
                        : which == kSqlTablesEnumOwner   ? EnumOwnerHook
                                                         : EnumTypeHook;
    // A blank argument 1 makes the template take its Else branch, the real type letter.
    if (which == kSqlTablesEnumType) args.AddRaw("");
    errcode_t code = RunTemplate(handle, which, args);
    // The query yields empty constants and one-letter types; the wider columns make room for the
    // names that the hook writes, such as SYSTEM TABLE.
    return Finish(handle, code, hook,
                  {R(1, kVarchar, 2), R(2, kVarchar, 32), R(3, kVarchar, 32), R(4, kVarchar, 32), R(5, kVarchar, 2)});
  }
  std::string list;
  bool system_tables = false, system_views = false;
  // Without a type list, synonyms are not included.
  if (!given(a->table_types)) {
    list = "'T','V'";
    system_tables = system_views = true;
  } else {
    std::string types = a->table_types;
    // csllookup compares exact case, so the client's list is raised to capitals first.
    for (char &c : types) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    auto has = [&types](const char *word) {
      // Clients may write an item bare or in single quotes, so both TABLE and 'TABLE' count.
      return csllookup(types.c_str(), word) > 0 || csllookup(types.c_str(), (std::string("'") + word + "'").c_str()) > 0;
    };
    // "TABLE,SYNONYM" builds 'T','P','S', which the template puts between the brackets of IN.
    auto add = [&list](const char *letters) { list += list.empty() ? letters : std::string(",") + letters; };
    if (has("TABLE")) add("'T'");
    if (has("VIEW")) add("'V'");
    if (has("SYNONYM")) add("'P','S'");
    system_tables = has("SYSTEM TABLE");
    system_views = has("SYSTEM VIEW");
  }
  // The order gives the template its numbers: 1 qualifier, 2 owner, 3 table, 4 letters, 5 and 6
  // the system switches.
  Arguments args;
  args.Add(a->qualifier);
  args.Add(a->owner, true);
  args.Add(a->table);
  args.AddRaw(list);
  args.AddRaw(system_tables ? "Y" : "");
  args.AddRaw(system_views ? "Y" : "");
  errcode_t code = RunTemplate(handle, kSqlTables, args);
  return Finish(handle, code, TablesHook, {R(2, kVarchar, 32), R(4, kVarchar, 32)});
}

errcode_t INF_DDColumns(handle_t handle, struct DDColumns *a) {
  if (FindCursor(handle) == nullptr || a == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  Arguments args;
  args.Add(a->qualifier);
  args.Add(a->owner, true);
  args.Add(a->table);
  args.Add(a->column);
  errcode_t code = RunTemplate(handle, kSqlColumns, args);
  return Finish(handle, code, ColumnsHook,
                {R(2, kVarchar, 32), R(5, kSmall), R(6, kVarchar, 32), R(7, kInteger), R(8, kInteger), R(9, kSmall),
                 R(10, kSmall), R(11, kSmall)});
}

errcode_t INF_DDStatistics(handle_t handle, struct DDStatistics *a) {
  if (FindCursor(handle) == nullptr || a == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  Arguments args;
  args.Add(a->qualifier);
  args.Add(a->owner, true);
  args.Add(a->table);
  // "U" makes the template keep unique indexes only; a blank drops that condition.
  args.AddRaw(a->unique == 0 ? "U" : "");  // SQL_INDEX_UNIQUE is 0
  errcode_t code = RunTemplate(handle, kSqlStatistics, args);
  return Finish(handle, code, StatisticsHook,
                {R(2, kVarchar, 32), R(4, kSmall), R(7, kSmall), R(8, kSmall), R(11, kSmall), R(12, kInteger)});
}

errcode_t INF_DDSpecialColumns(handle_t handle, struct DDSpecialColumns *a) {
  if (FindCursor(handle) == nullptr || a == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  Arguments args;
  args.Add(a->qualifier);
  args.Add(a->owner, true);
  // This template compares the table name without testing the argument first, so a missing name
  // becomes an empty text, not an absent one.
  args.Add(a->table != nullptr ? a->table : "");
  args.AddRaw(a->nullable == 0 ? "N" : "");  // SQL_NO_NULLS is 0
  // 1 asks for the best row identifier; other values get the empty row-version result, which needs
  // no hook.
  bool rowid = a->column_type == 1;
  errcode_t code = RunTemplate(handle, rowid ? kSqlSpecialColumnsRowid : kSqlSpecialColumnsRowver, args);
  return Finish(handle, code, rowid ? SpecialColumnsHook : nullptr,
                {R(1, kSmall), R(3, kSmall), R(4, kVarchar, 32), R(5, kInteger), R(6, kInteger), R(7, kSmall),
                 R(9, kSmall)});
}

errcode_t INF_DDPrimaryKeys(handle_t handle, struct DDPrimaryKeys *a) {
  if (FindCursor(handle) == nullptr || a == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  Arguments args;
  args.Add(a->qualifier);
  args.Add(a->owner, true);
  args.Add(a->table);
  errcode_t code = RunTemplate(handle, kSqlPrimaryKeys, args);
  return Finish(handle, code, QualifierHook, {R(2, kVarchar, 32), R(5, kSmall)});
}

errcode_t INF_DDForeignKeys(handle_t handle, struct DDForeignKeys *a) {
  if (FindCursor(handle) == nullptr || a == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  Arguments args;
  // The qualifiers are not used by the query but must hold numbers 1 and 4, so that the foreign
  // table's owner and name are 5 and 6.
  args.Add(a->pk_qualifier);
  args.Add(a->pk_owner, true);
  args.Add(a->pk_table);
  args.Add(a->fk_qualifier);
  args.Add(a->fk_owner, true);
  args.Add(a->fk_table);
  errcode_t code = RunTemplate(handle, kSqlForeignKeys, args);
  return Finish(handle, code, ForeignKeysHook,
                {R(1, kVarchar, 32), R(5, kVarchar, 32), R(9, kSmall), R(10, kSmall), R(11, kSmall)});
}

errcode_t INF_DDProcedures(handle_t handle, struct DDProcedures *a) {
  if (FindCursor(handle) == nullptr || a == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  Arguments args;
  args.Add(a->qualifier);
  args.Add(a->owner, true);
  args.Add(a->procedure);
  errcode_t code = RunTemplate(handle, kSqlProcedures, args);
  return Finish(handle, code, ProceduresHook, {R(2, kVarchar, 32), R(4, kSmall), R(5, kSmall), R(6, kSmall)});
}

errcode_t INF_DDProcedureColumns(handle_t handle, struct DDProcedureColumns *a) {
  if (FindCursor(handle) == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  (void)a;
  // The template holds no arguments and returns no rows, so the request is not read and may be
  // null.
  Arguments args;
  errcode_t code = RunTemplate(handle, kSqlProcedureColumns, args);
  return Finish(handle, code, nullptr,
                {R(5, kSmall), R(6, kSmall), R(8, kInteger), R(9, kInteger), R(10, kSmall), R(11, kSmall),
                 R(12, kSmall)});
}

errcode_t INF_DDTablePrivileges(handle_t handle, struct DDTablePrivileges *a) {
  if (FindCursor(handle) == nullptr || a == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  Arguments args;
  args.Add(a->qualifier);
  args.Add(a->owner, true);
  args.Add(a->table);
  errcode_t code = RunTemplate(handle, kSqlTablePrivileges, args);
  return Finish(handle, code, QualifierHook, {R(2, kVarchar, 32)});
}

errcode_t INF_DDColumnPrivileges(handle_t handle, struct DDColumnPrivileges *a) {
  if (FindCursor(handle) == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  (void)a;
  Arguments args;
  errcode_t code = RunTemplate(handle, kSqlColumnPrivileges, args);
  // All eight columns are texts in an empty result, so nothing is retyped and no hook is needed.
  return Finish(handle, code, nullptr, {});
}

}  // extern "C"
