// The Oracle driver's catalogue calls (templates run on the cursor, retyped columns, post-fetch
// hooks) and its type-information result.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "agents/oracle/ora_driver.h"
#include "agents/common/agent_common.h"
#include "dbsv/agent.h"
#include "util/log.h"

extern "C" {

// Cached copy of the ODBC_CATALOGS setting, owned here and shared by all cursors of the process.
// NULL means no value has been read yet.
static char *odbc_catalogs = nullptr;
// Passed to the columns template as its last argument.
static unsigned f_compatmode = 1;

// Picks between the template on Oracle's dictionary and the one on the site's views. Only the
// first letter of the setting counts, so "Y" and "yes" both choose the views. An unset variable is
// not cached and is looked up again on the next call; a value once read stays until
// ResetChooseView.
const SqlTemplate *ChooseView(const SqlTemplate *dictionary, const SqlTemplate *view) {
  if (odbc_catalogs == nullptr) {
    const char *value = getenv("ODBC_CATALOGS");
    if (value == nullptr) return dictionary;
    odbc_catalogs = strdup(value);
    if (odbc_catalogs == nullptr) return dictionary;
  }
  return (odbc_catalogs[0] == 'Y' || odbc_catalogs[0] == 'y') ? view : dictionary;
}

void ResetChooseView(void) {
  free(odbc_catalogs);
  // Back to NULL, so the next ChooseView reads the environment again and the freed text is not
  // used.
  odbc_catalogs = nullptr;
}

// Overrides how a result column is described, so that Oracle's numbers reach the client as the
// small C integers the catalogue results call for. Columns count from 1, and a number outside the
// result is ignored. Types other than 4 and 5 keep their C type and lengths.
void ChangeType(OraCursor *cursor, int column, sqltype_t type) {
  if (column < 1 || column > cursor->column_count) return;
  Coldesc &d = cursor->columns[column - 1];
  d.sqltype = type;
  d.scale = 0;
  d.nullable = 2;
  if (type == 4) {
    d.ctype = QOR_C_SLONG;
    d.transfer_length = 4;
    d.precision = 10;
    // Ten digits and a sign.
    d.display_size = 11;
  } else if (type == 5) {
    d.ctype = QOR_C_SSHORT;
    d.transfer_length = 2;
    d.precision = 5;
    d.display_size = 6;
  }
}

// Tells a request to list qualifiers, owners or table types from an ordinary table search. The
// bits are 1 qualifier, 2 owner, 4 table and 8 table types. A "%" counts as a listing request when
// the fields that matter beside it are empty: owner "%" alone gives 2, but owner "%" with table
// "DEPT%" gives 0.
int CalculateEnum(const DDTables *args) {
  const char *fields[4] = {args->qualifier, args->owner, args->table, args->table_types};
  int present = 0, lone = 0;
  for (int i = 0; i < 4; i++) {
    // present marks fields with some text, lone those that are exactly "%". A lone field is
    // therefore also present, which is why each test below leaves out its own bit.
    if (fields[i] != nullptr && fields[i][0] != 0) present |= 1 << i;
    if (fields[i] != nullptr && strcmp(fields[i], "%") == 0) lone |= 1 << i;
  }
  // Table types are not looked at here or in the next test, so owner "%" with a type list still
  // lists owners.
  if ((lone & 1) != 0 && (present & (2 | 4)) != 0) return 0;
  if ((lone & 2) != 0 && (present & (1 | 4)) != 0) return 0;
  if ((lone & 8) != 0 && (present & (1 | 2 | 4)) != 0) return 0;
  return lone;
}

}  // extern "C"

// ---- Arguments ----

// Owned argument texts for one template expansion.
class Arguments {
 public:
  ~Arguments() {
    // The texts come from strdup, hence free; null entries are harmless to it. The object must not
    // be copied, as both copies would free the same texts.
    for (char *a : args_) free(a);
  }
  // A pattern placed between single quotes: every quote doubled.
  void Quoted(const char *text) {
    if (text == nullptr) {
      // Null stays null and still takes its place, so the arguments after it keep their positions.
      args_.push_back(nullptr);
      return;
    }
    std::string out;
    for (const char *p = text; *p != 0; p++) {
      out += *p;
      // O'BRIEN becomes O''BRIEN, which Oracle reads as one quote inside the literal.
      if (*p == '\'') out += '\'';
    }
    args_.push_back(strdup(out.c_str()));
  }
  // Copies the text as it is, with no quote doubled.
  void Plain(const char *text) { args_.push_back(text != nullptr ? strdup(text) : nullptr); }
  // A table-type list: items split at commas, one pair of enclosing quotes removed, quotes left
  // doubled, each item quoted again.
  void TypeList(const char *text) {
    // An empty list is treated like a missing one, so no type filter is passed.
    if (text == nullptr || text[0] == 0) {
      args_.push_back(nullptr);
      return;
    }
    std::string out, item;
    std::string list = text;
    size_t start = 0;
    for (;;) {
      // Takes one item per turn. The list TABLE, 'VIEW' gives TABLE and then VIEW, and ends as
      // 'TABLE','VIEW' whether or not the caller quoted the items.
      size_t comma = list.find(',', start);
      item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      size_t first = item.find_first_not_of(" \t");
      size_t last = item.find_last_not_of(" \t");
      // An item of blanks only becomes an empty text and is still written, as a pair of quotes.
      item = first == std::string::npos ? std::string() : item.substr(first, last - first + 1);
      // The length test keeps a single quote character from being taken for both ends of a pair.
      if (item.size() >= 2 && item.front() == '\'' && item.back() == '\'') {
        item = item.substr(1, item.size() - 2);
      }
      if (!out.empty()) out += ",";
      out += "'";
      for (char ch : item) {
        out += ch;
        if (ch == '\'') out += '\'';
      }
      out += "'";
      // Leaving here, after the item is written, makes sure the last item is included although no
      // comma follows it.
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    args_.push_back(strdup(out.c_str()));
  }
  // The pointer holds until another argument is added or the object ends.
  char **data() { return args_.data(); }
  int count() const { return static_cast<int>(args_.size()); }

 private:
  std::vector<char *> args_;
};

// The common path of the catalogue calls: PrepareView gets the template and its arguments together
// with this driver's prepare and execute functions. The arguments come by reference because their
// destructor frees the texts.
static errcode_t RunTemplate(handle_t handle, const SqlTemplate *tmpl, Arguments &args) {
  return PrepareView(handle, tmpl, args.data(), args.count(), ORA_CataloguePrepare, ORA_Execute);
}

// ---- Post-fetch hooks ----

// The type name of a cell as a 16-bit length and its characters, whatever the column's C type.
static std::vector<unsigned char> TypeNameCell(const Coldata *data, unsigned row) {
  const unsigned char *cell = Dataset_Cell(data, row);
  std::string name;
  // A null cell gives an empty name, that is, two zero length bytes.
  if (data->indicators[row] != -1) {
    if (data->ctype == QOR_C_VCHAR16) {
      uns16 length;
      memcpy(&length, cell, sizeof length);
      // The two length bytes are part of the element, so the characters can fill at most
      // element_length - 2. A larger stored length is cut to that, which keeps the read inside the
      // cell.
      if (length > data->element_length - 2) length = static_cast<uns16>(data->element_length - 2);
      name.assign(reinterpret_cast<const char *>(cell) + 2, length);
    } else if (data->ctype == QOR_C_STRING || data->ctype == QOR_C_CHAR) {
      // The search stops at the end of the element, and a cell without a terminator is taken
      // whole. Padding blanks are then removed, so a fixed-width name compares like a variable
      // one.
      const void *nul = memchr(cell, 0, data->element_length);
      size_t n = nul != nullptr ? static_cast<size_t>(static_cast<const unsigned char *>(nul) - cell)
                                : data->element_length;
      name.assign(reinterpret_cast<const char *>(cell), n);
      while (!name.empty() && name.back() == ' ') name.pop_back();
    }
  }
  std::vector<unsigned char> out(2 + name.size());
  uns16 length = static_cast<uns16>(name.size());
  memcpy(out.data(), &length, sizeof length);
  memcpy(out.data() + 2, name.data(), name.size());
  return out;
}

// Reads a cell through memcpy, as cells need not be aligned for T. A cell narrower than T gives
// zero, so the neighbouring cell is not read.
template <typename T>
static T CellValue(const Coldata *data, unsigned row) {
  T value{};
  if (data->element_length >= sizeof(T)) memcpy(&value, Dataset_Cell(data, row), sizeof value);
  return value;
}

// The writing counterpart of CellValue; a cell narrower than T is left unchanged.
template <typename T>
static void SetCell(Coldata *data, unsigned row, T value) {
  if (data->element_length >= sizeof(T)) memcpy(Dataset_Cell(data, row), &value, sizeof value);
}

// Rewrites the five type cells from column `first` (0-based: data type, type name, precision,
// length, scale) of one row.
static void PatchRow(Dataset *set, unsigned row, unsigned first) {
  // A result too narrow to hold the five columns is left as it came.
  if (set->columns_in_use < first + 5) return;
  Coldata *type = &set->columns[first];
  Coldata *name = &set->columns[first + 1];
  Coldata *precision = &set->columns[first + 2];
  Coldata *length = &set->columns[first + 3];
  Coldata *scale = &set->columns[first + 4];
  // The cells are read as fixed C types below, so a row is patched only if Retype has given these
  // four columns their 2-byte and 4-byte forms. A changed column list in a Retype call can
  // therefore switch the patching off without an error.
  if (type->ctype != QOR_C_SSHORT || precision->ctype != QOR_C_SLONG ||
      length->ctype != QOR_C_SLONG || scale->ctype != QOR_C_SSHORT) {
    return;
  }
  sgn16 sql_type = CellValue<sgn16>(type, row);
  uns32 p = CellValue<uns32>(precision, row);
  uns32 l = CellValue<uns32>(length, row);
  uns16 s = CellValue<uns16>(scale, row);
  // The name is only an input to the mapping; its cell is not written back, unlike the four
  // numbers.
  std::vector<unsigned char> type_name = TypeNameCell(name, row);
  PatchColumnInformation(&sql_type, type_name.data(), &p, &l, &s, f_jetfix);
  SetCell(type, row, sql_type);
  SetCell(precision, row, p);
  SetCell(length, row, l);
  SetCell(scale, row, s);
}

static void ColumnsPostFetch(OraCursor *, Dataset *set) {
  // Column 4 from zero is the data type, the fifth column that ORA_DDColumns retypes.
  for (unsigned r = 0; r < set->rows_in_use; r++) PatchRow(set, r, 4);
}

// Passes on rows as long as their tenth column counts 1, 2, 3 and so on, and ends the result at
// the first row that breaks the sequence. With positions 1, 2, 1 two rows are kept.
static void SpecialColumnsPostFetch(OraCursor *cursor, Dataset *set) {
  for (unsigned r = 0; r < set->rows_in_use; r++) {
    // type_filter serves as the row counter here. It lives in the cursor because a result may be
    // read in several fetches and the count must carry on between them.
    cursor->type_filter = static_cast<uns16>(cursor->type_filter + 1);
    // Without a tenth column the position is 0, which does not match the first count of 1, so no
    // row is passed on.
    sgn16 position = set->columns_in_use > 9 ? CellValue<sgn16>(&set->columns[9], r) : 0;
    if (static_cast<uns16>(position) != cursor->type_filter) {
      set->rows_in_use = static_cast<uns16>(r);
      // Marks the cursor as finished, since shortening the block alone would not end the result.
      cursor->head.state |= ORA_NO_ROWS;
      return;
    }
    PatchRow(set, r, 2);
  }
}

extern "C" {

// ---- Catalogue operations ----

static void Retype(OraCursor *cursor, std::initializer_list<int> smallints,
                   std::initializer_list<int> integers) {
  for (int c : smallints) ChangeType(cursor, c, 5);
  for (int c : integers) ChangeType(cursor, c, 4);
}

// The ordinary table search. Arguments go in the order the template numbers them.
static errcode_t DDTablesMain(handle_t handle, DDTables *args) {
  Arguments a;
  a.Plain(args->qualifier);
  a.Quoted(args->owner);
  a.Quoted(args->table);
  a.TypeList(args->table_types);
  return RunTemplate(handle, _sql_SQLTables, a);
}

errcode_t ORA_DDTables(handle_t handle, DDTables *args) {
  if (FindCursor(handle) == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  // A missing argument block is replaced by one with all fields null, which means no restriction.
  // The other catalogue calls do the same.
  DDTables empty{};
  if (args == nullptr) args = &empty;
  int bits = CalculateEnum(args);
  Arguments none;
  // The listing templates take no arguments. Bit 4, a lone "%" for the table, has no listing of
  // its own and falls through to the ordinary search.
  if (bits & 1) return RunTemplate(handle, _sql_SQLTablesEnumQualifier, none);
  if (bits & 2) return RunTemplate(handle, _sql_SQLTablesEnumOwner, none);
  if (bits & 8) return RunTemplate(handle, _sql_SQLTablesEnumType, none);
  return DDTablesMain(handle, args);
}

errcode_t ORA_DDColumns(handle_t handle, DDColumns *args) {
  OraCursor *cursor = FindCursor(handle);
  if (cursor == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  DDColumns empty{};
  if (args == nullptr) args = &empty;
  char compat[8];
  // Limited to 99, so the text is at most two digits.
  snprintf(compat, sizeof compat, "%u", f_compatmode > 99 ? 99u : f_compatmode);
  Arguments a;
  a.Plain(args->qualifier);
  a.Quoted(args->owner);
  a.Quoted(args->table);
  a.Quoted(args->column);
  a.Plain(compat);
  errcode_t code = RunTemplate(handle, _sql_SQLColumns, a);
  if (code != 0) return code;
  // Comes after RunTemplate because it changes the columns that the prepared statement has
  // described. The numbers count from 1, and PatchRow depends on columns 5, 7, 8 and 9 being in
  // these lists.
  Retype(cursor, {5, 9, 10, 11}, {7, 8});
  // Set once the statement has run, so the hook applies to the rows of this result.
  cursor->hook = ColumnsPostFetch;
  return QOR_OK;
}

errcode_t ORA_DDStatistics(handle_t handle, DDStatistics *args) {
  OraCursor *cursor = FindCursor(handle);
  if (cursor == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  DDStatistics empty{};
  if (args == nullptr) args = &empty;
  Arguments a;
  a.Plain(args->qualifier);
  a.Quoted(args->owner);
  a.Quoted(args->table);
  // A value of 0 asks for unique indexes only.
  a.Plain(args->unique == 0 ? "UNIQUE" : "");
  errcode_t code = RunTemplate(handle, _sql_SQLStatistics, a);
  if (code != 0) return code;
  Retype(cursor, {4, 7, 8, 11}, {12});
  return QOR_OK;
}

errcode_t ORA_DDPrimaryKeys(handle_t handle, DDPrimaryKeys *args) {
  OraCursor *cursor = FindCursor(handle);
  if (cursor == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  DDPrimaryKeys empty{};
  if (args == nullptr) args = &empty;
  Arguments a;
  a.Plain(args->qualifier);
  a.Quoted(args->owner);
  a.Quoted(args->table);
  // The site's view can hold keys the dictionary template would not show; both templates take the
  // same three arguments.
  errcode_t code = RunTemplate(handle, ChooseView(_sql_SQLPrimaryKeys, _sql_SQLIntPrimaryKeys), a);
  if (code != 0) return code;
  Retype(cursor, {5}, {});
  return QOR_OK;
}

errcode_t ORA_DDForeignKeys(handle_t handle, DDForeignKeys *args) {
  OraCursor *cursor = FindCursor(handle);
  if (cursor == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  DDForeignKeys empty{};
  if (args == nullptr) args = &empty;
  Arguments a;
  // The three primary key arguments come before the three foreign key ones, as both templates
  // expect.
  a.Plain(args->pk_qualifier);
  a.Quoted(args->pk_owner);
  a.Quoted(args->pk_table);
  a.Plain(args->fk_qualifier);
  a.Quoted(args->fk_owner);
  a.Quoted(args->fk_table);
  errcode_t code = RunTemplate(handle, ChooseView(_sql_SQLForeignKeys, _sql_SQLIntForeignKeys), a);
  if (code != 0) return code;
  Retype(cursor, {9, 10, 11}, {});
  return QOR_OK;
}

errcode_t ORA_DDSpecialColumns(handle_t handle, DDSpecialColumns *args) {
  OraCursor *cursor = FindCursor(handle);
  if (cursor == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  DDSpecialColumns empty{};
  if (args == nullptr) args = &empty;
  Arguments a;
  a.Plain(args->qualifier);
  a.Quoted(args->owner);
  a.Quoted(args->table);
  // Only the row identifier request, type 1, has an answer in Oracle: the ROWID. For other kinds
  // the dictionary template finds no rows.
  a.Plain(args->column_type == 1 ? "ROWID" : "");
  errcode_t code =
      RunTemplate(handle, ChooseView(_sql_SQLSpecialColumns, _sql_SQLIntSpecialColumns), a);
  if (code != 0) return code;
  Retype(cursor, {1, 3, 7, 8, 9, 10}, {5, 6});
  // SpecialColumnsPostFetch counts from here. A value left from an earlier type-information call
  // would make the first row miss its expected position 1 and empty the result.
  cursor->type_filter = 0;
  cursor->hook = SpecialColumnsPostFetch;
  return QOR_OK;
}

errcode_t ORA_DDProcedures(handle_t handle, DDProcedures *args) {
  OraCursor *cursor = FindCursor(handle);
  if (cursor == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  DDProcedures empty{};
  if (args == nullptr) args = &empty;
  Arguments a;
  a.Plain(args->qualifier);
  a.Quoted(args->owner);
  a.Quoted(args->procedure);
  // Decides between the two view templates; it has no effect when ChooseView answers the
  // dictionary one.
  const SqlTemplate *view = f_CountProcParms ? _sql_SQLIntProcedures : _sql_SQLIntProceduresNoCount;
  errcode_t code = RunTemplate(handle, ChooseView(_sql_SQLProcedures, view), a);
  if (code != 0) return code;
  Retype(cursor, {4, 5, 6}, {});
  return QOR_OK;
}

errcode_t ORA_DDProcedureColumns(handle_t handle, DDProcedureColumns *args) {
  OraCursor *cursor = FindCursor(handle);
  if (cursor == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  DDProcedureColumns empty{};
  if (args == nullptr) args = &empty;
  Arguments a;
  a.Plain(args->qualifier);
  a.Quoted(args->owner);
  a.Quoted(args->procedure);
  a.Quoted(args->column);
  errcode_t code = RunTemplate(
      handle, ChooseView(_sql_SQLProcedureColumns, _sql_SQLIntProcedureColumns), a);
  if (code != 0) return code;
  // No hook is set, so the type columns reach the client as the template returns them.
  Retype(cursor, {5, 6, 10, 11, 12}, {8, 9});
  return QOR_OK;
}

errcode_t ORA_DDTablePrivileges(handle_t handle, DDTablePrivileges *args) {
  DDTablePrivileges empty{};
  if (args == nullptr) args = &empty;
  Arguments a;
  a.Plain(args->qualifier);
  a.Quoted(args->owner);
  a.Quoted(args->table);
  // Nothing is retyped afterwards, so the cursor itself is not needed here.
  return RunTemplate(handle, _sql_SQLTablePrivileges, a);
}

errcode_t ORA_DDColumnPrivileges(handle_t handle, DDColumnPrivileges *args) {
  DDColumnPrivileges empty{};
  if (args == nullptr) args = &empty;
  Arguments a;
  a.Plain(args->qualifier);
  a.Quoted(args->owner);
  a.Quoted(args->table);
  a.Quoted(args->column);
  return RunTemplate(handle, _sql_SQLColumnPrivileges, a);
}

// ---- Type information ----

#define TEXT_COLUMN(name, length) {name, {}, -9999, 12, 0, length, 0, length, QOR_C_STRING, length}
// The same 2-byte form that ChangeType gives a column for type 5.
#define SMALL_COLUMN(name) {name, {}, -9999, 5, 0, 5, 0, 6, QOR_C_SSHORT, 2}

// Column descriptions of the type-information result. The count of 15 is repeated in
// ORA_DDTypeInfo, and the order follows the fields of a type_rows entry.
static const Coldesc vcols[15] = {
    TEXT_COLUMN("TYPE_NAME", 32),
    SMALL_COLUMN("DATA_TYPE"),
    {"PRECISION", {}, -9999, 4, 0, 10, 0, 11, QOR_C_SLONG, 4},
    TEXT_COLUMN("LITERAL_PREFIX", 4),
    TEXT_COLUMN("LITERAL_SUFFIX", 4),
    TEXT_COLUMN("CREATE_PARAMS", 32),
    SMALL_COLUMN("NULLABLE"),
    SMALL_COLUMN("CASE_SENSITIVE"),
    SMALL_COLUMN("SEARCHABLE"),
    SMALL_COLUMN("UNSIGNED_ATTRIBUTE"),
    SMALL_COLUMN("MONEY"),
    SMALL_COLUMN("AUTO_INCREMENT"),
    TEXT_COLUMN("LOCAL_TYPE_NAME", 32),
    SMALL_COLUMN("MINIMUM_SCALE"),
    SMALL_COLUMN("MAXIMUM_SCALE"),
};

#define N TI_NULL_NUMBER
#define NT TI_NULL_TEXT
// The known types. NextRecord picks rows by their position, so the order here must stay that of
// the enum below.
static const TypeInfoRow type_rows[] = {
    {"CHAR", 1, 255, "'", "'", "max length", 1, 1, 3, N, 0, N, "CHAR", N, N},
    {"VARCHAR2", 12, 2000, "'", "'", "max length", 1, 1, 3, N, 0, N, "VARCHAR2", N, N},
    {"LONG", -1, 2147483647, "'", "'", NT, 1, 1, 0, N, 0, N, "LONG", N, N},
    {"LONG VARCHAR", -1, 2147483647, "'", "'", NT, 1, 1, 0, N, 0, N, "LONG VARCHAR", N, N},
    {"NUMBER", 3, 38, NT, NT, "precision,scale", 1, 0, 2, 0, 0, N, "NUMBER", -84, 127},
    {"REAL", 8, 15, NT, NT, NT, 1, 0, 2, 0, 0, 0, "REAL", N, N},
    {"FLOAT", 6, 15, NT, NT, NT, 1, 0, 2, 0, 0, N, "FLOAT", N, N},
    {"RAW", -2, 255, "0x", NT, "max length", 1, 0, 0, N, 0, N, "RAW", N, N},
    {"RAW", -3, 255, "0x", NT, "max length", 1, 0, 0, N, 0, N, "RAW", N, N},
    {"LONG RAW", -4, 2147483647, "0x", NT, NT, 1, 0, 0, N, 0, N, "LONG RAW", N, N},
    {"DATE", 11, 19, NT, NT, NT, 1, 0, 2, N, 0, N, "DATE", 0, 0},
};
#undef N
#undef NT
// Indexes into type_rows, one name per row in the same order.
enum { TR_CHAR, TR_VARCHAR2, TR_LONG, TR_LONG_VARCHAR, TR_NUMBER, TR_REAL, TR_FLOAT, TR_RAW_BINARY,
       TR_RAW_VARBINARY, TR_LONG_RAW, TR_DATE };

// Hands out one type row per call and null at the end. The position is kept in the cursor, so a
// later fetch goes on where the last one stopped.
static const TypeInfoRow *NextRecord(void *record) {
  auto *cursor = static_cast<OraCursor *>(record);
  uns32 position = cursor->position++;
  // Back to a signed type: a request for -4 is stored as 65532 and becomes -4 again here.
  sgn16 filter = static_cast<sgn16>(cursor->type_filter);
  if (filter == 0) {
    // The full listing, in the order the rows are sent. It has 8 of the 11 rows, and the bound in
    // the next line must follow its length.
    static const int all[] = {TR_CHAR,          TR_VARCHAR2, TR_NUMBER,          TR_FLOAT,
                              TR_RAW_VARBINARY, TR_DATE,     TR_LONG_VARCHAR,    TR_LONG_RAW};
    return position < 8 ? &type_rows[all[position]] : nullptr;
  }
  // A request for one type yields at most one row.
  if (position != 0) return nullptr;
  switch (filter) {
    case -4: return &type_rows[TR_LONG_RAW];
    case -3: case -2: return &type_rows[TR_RAW_BINARY];
    case -1: return &type_rows[TR_LONG];
    case 1: return &type_rows[TR_CHAR];
    case 2: case 3: return &type_rows[TR_NUMBER];
    case 6: case 8: return &type_rows[TR_REAL];
    case 11: return &type_rows[TR_DATE];
    case 12: return &type_rows[TR_VARCHAR2];
    // A type without a row of its own, such as 4, gives an empty result and not an error.
    default: return nullptr;
  }
}

errcode_t ORA_DDTypeInfo(handle_t handle, sgn16 sqltype) {
  OraCursor *cursor = FindCursor(handle);
  if (cursor == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  // Drops what the cursor held from an earlier statement before the new columns are put in its
  // place.
  UnPrepare(cursor);
  Coldesc *columns = AllocColdesc(15);
  if (columns == nullptr) return QOR_ERR_NO_MEMORY;
  // The cursor gets its own copy, as vcols is constant and shared by all cursors.
  memcpy(columns, vcols, sizeof vcols);
  cursor->columns = columns;
  cursor->column_count = 15;
  // This result has no Oracle statement behind it; its rows come from OraTypeInfoFetch.
  cursor->result_kind = ORA_RESULT_TYPEINFO;
  cursor->position = 0;
  cursor->type_filter = static_cast<uns16>(sqltype);
  return QOR_OK;
}

errcode_t OraTypeInfoFetch(OraCursor *cursor, uns16 rows, Dataset *set) {
  return TypeInfoFetch(cursor->columns, rows, set, NextRecord, cursor);
}

}  // extern "C"
