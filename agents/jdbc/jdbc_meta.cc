// Database metadata for Java clients: catalogue calls reshaped into the JDBC result layouts, and
// driver information with the scalar-function masks as lists of escape function names.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "agents/jdbc/jdbc.h"
#include "util/pool.h"

namespace {

// Runs catalogue queries on a statement, makes their results look like the JDBC metadata layouts,
// and answers questions about the driver. The JDBC_Api_CAT functions choose a kind number and pass
// their driver call to Catalogue, which keeps the kind in meta_kind. _JDBCNumColumns,
// _JDBCFixMetadataColumnDesc and _JDBC_DatabaseMetadata_GetData then go by that kind for the
// column count, the descriptions and the values, so the three must agree on the layout. The
// information functions work on a connection instead and can turn a bit mask into a list of names.
bool Ok(ZAPI_RETCODE rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

// Releases the old result, runs the catalogue call and describes its result under kind.
template <typename F>
int Catalogue(handle_t handle, int kind, F call) {
  JdbcStmt *stmt = jdbc_stmt(handle);
  if (stmt == nullptr) return -1;
  // The old result goes before the new call because both use the same statement handle. A failed
  // call therefore leaves the statement without its earlier result.
  _JDBC_STMT_freeData(stmt);
  if (!Ok(call(stmt))) {
    stmt->result_state = 2;
    return -1;
  }
  // The kind is stored before the result is described, since the column count and the descriptions
  // depend on it. A negative kind leaves meta_kind as it is after the release above.
  if (kind >= 0) stmt->meta_kind = kind;
  return _JDBC_STMT_fillMeta(stmt);
}

// The old name is freed, so every name put here has to be a heap string. That is why literals and
// local buffers go through s_strdup.
void Rename(JDBC_ColDesc &d, const char *name) {
  free(d.column);
  d.column = s_strdup(name);
}

void AddColumn(JdbcStmt *stmt, int column, const char *name, int like, short type = 0,
               int precision = 0, short nullable = 0) {
  // A data source that already has the column keeps its own description.
  if (column > stmt->description_count || column <= stmt->column_count) return;
  // Columns are numbered from 1 and descriptions from 0. The test above has made sure that the
  // column lies beyond those of the data source but within the described ones: with 12 source
  // columns and 18 descriptions, 13 to 18 can be added.
  JDBC_ColDesc &d = stmt->descriptions[column - 1];
  free(d.column);
  d.column = s_strdup(name);
  // A like above 0 names the column whose type, precision, scale and nullability are copied. With
  // 0, or a model outside the descriptions, the type, precision and nullable arguments apply and
  // the scale is 0.
  if (like > 0 && like <= stmt->description_count) {
    const JDBC_ColDesc &model = stmt->descriptions[like - 1];
    d.sql_type = model.sql_type;
    d.precision = model.precision;
    d.scale = model.scale;
    d.nullable = model.nullable;
  } else {
    d.sql_type = type;
    d.precision = precision;
    d.scale = 0;
    d.nullable = nullable;
  }
  d.display_size = 0;
}

// Re-describes description 1 from the data source's column source.
void DescribeAgain(JdbcStmt *stmt, int source, const char *name) {
  // Nothing changes when there is no description to rewrite or the data source has no such column.
  if (stmt->description_count < 1 || stmt->column_count < source) return;
  JDBC_ColDesc &d = stmt->descriptions[0];
  if (d.column == nullptr) d.column = static_cast<char *>(s_alloc(51, 1));
  ZAPI_SWORD type = 0, scale = 0, nullable = 0;
  ZAPI_ULEN precision = 0;
  char buffer[51] = "";
  // The description is replaced only if the data source can describe the source column; otherwise
  // its type and size stay. The buffer has one byte more than the 50 passed, which leaves room for
  // the terminator.
  if (Ok(_ZAPI_DescribeCol(stmt->hstmt, static_cast<uint32_t>(source), buffer, 50, nullptr, &type,
                           &precision, &scale, &nullable))) {
    d.sql_type = type;
    d.precision = static_cast<int>(precision);
    d.scale = scale;
    d.nullable = nullable;
    // A null name keeps the name the data source gave the column, as kind 4 does.
    Rename(d, name != nullptr ? name : buffer);
  }
}

// A value read from the data source as text; empty for NULL or a failed read.
std::string ReadText(JdbcStmt *stmt, int column) {
  char buffer[1024] = "";
  ZAPI_LEN length = 0;
  ZAPI_RETCODE rc = _ZAPI_GetCol(stmt->hstmt, static_cast<uint32_t>(column), SQL_C_CHAR, buffer,
                                 sizeof buffer, &length);
  // NULL, a failed read and an empty value all come back as "", which the caller turns into a null
  // text.
  if (!Ok(rc) || length == SQL_NULL_DATA) return "";
  return buffer;
}

// Reports NULL and failure through the return value and leaves *value untouched, so a stored 0 can
// be told from no value. The nullable code relies on this, because 0 stands for "NO" there.
bool ReadShort(JdbcStmt *stmt, int column, long *value) {
  int16_t number = 0;
  ZAPI_LEN length = 0;
  ZAPI_RETCODE rc = _ZAPI_GetCol(stmt->hstmt, static_cast<uint32_t>(column), SQL_C_SSHORT, &number,
                                 sizeof number, &length);
  if (!Ok(rc) || length == SQL_NULL_DATA) return false;
  *value = number;
  return true;
}

}  // namespace

int _JDBCNumColumns(JdbcStmt *stmt) {
  // Indexed by meta_kind, with entry 0 unused. Kind 8 gives 18 columns even when the data source
  // has fewer, and kinds 2, 3 and 4 give 1 even when it has more. The added columns are filled in
  // by _JDBC_DatabaseMetadata_GetData.
  static const int counts[18] = {0, 5, 1, 1, 1, 8, 8, 8, 18, 14, 14, 14, 13, 6, 13, 8, 7, 18};
  // Without a metadata kind this is an ordinary result, and the data source's own count stands.
  if (stmt->meta_kind < 1 || stmt->meta_kind > 17) return stmt->column_count;
  return counts[stmt->meta_kind];
}

void _JDBCFixMetadataColumnDesc(JdbcStmt *stmt) {
  auto name = [stmt](int column, const char *text) {
    // A rename applies to columns the data source really has; the missing ones are described by
    // AddColumn.
    if (column <= stmt->description_count && column <= stmt->column_count) {
      Rename(stmt->descriptions[column - 1], text);
    }
  };
  switch (stmt->meta_kind) {
    case 1: case 7: case 13: case 16:
      name(1, "TABLE_CAT");
      name(2, "TABLE_SCHEM");
      break;
    case 2:
      // This kind has a single column, but the wanted value is in column 2 of the data source, so
      // description 1 is rebuilt from there. _JDBC_DatabaseMetadata_GetData redirects its read in
      // the same way.
      DescribeAgain(stmt, 2, "TABLE_SCHEM");
      break;
    case 3:
      name(1, "TABLE_CAT");
      break;
    case 4:
      DescribeAgain(stmt, 4, nullptr);
      break;
    case 5: case 6:
      name(5, "COLUMN_SIZE");
      name(6, "BUFFER_LENGTH");
      name(7, "DECIMAL_DIGITS");
      break;
    case 8:
      name(1, "TABLE_CAT");
      name(2, "TABLE_SCHEM");
      name(7, "COLUMN_SIZE");
      name(8, "BUFFER_LENGTH");
      name(9, "DECIMAL_DIGITS");
      name(10, "NUM_PREC_RADIX");
      AddColumn(stmt, 13, "COLUMN_DEF", 0, 12, 128, 2);
      // Columns 14 and 15 borrow the type of column 5, 16 and 17 that of column 8, and 18 that of
      // column 1. Each is skipped on its own if the data source already has it.
      AddColumn(stmt, 14, "SQL_DATA_TYPE", 5);
      AddColumn(stmt, 15, "SQL_DATETIME_SUB", 5);
      AddColumn(stmt, 16, "CHAR_OCTET_LENGTH", 8);
      AddColumn(stmt, 17, "ORDINAL_POSITION", 8);
      AddColumn(stmt, 18, "IS_NULLABLE", 1);
      break;
    case 9: case 10: case 11:
      name(1, "PKTABLE_CAT");
      name(2, "PKTABLE_SCHEM");
      name(5, "FKTABLE_CAT");
      name(6, "FKTABLE_SCHEM");
      if (stmt->column_count < 14) AddColumn(stmt, 14, "DEFERRABILITY", 11);
      break;
    case 12:
      name(1, "TABLE_CAT");
      name(2, "TABLE_SCHEM");
      name(8, "ORDINAL_POSITION");
      name(10, "ASC_OR_DESC");
      break;
    case 14: case 15:
      name(1, "PROCEDURE_CAT");
      name(2, "PROCEDURE_SCHEM");
      break;
    case 17:
      name(11, "FIXED_PREC_SCALE");
      // The limit of 16 has to match the one in _JDBC_DatabaseMetadata_GetData, or a column would
      // be described here without a value there, or the other way round.
      if (stmt->column_count < 16) {
        AddColumn(stmt, 16, "SQL_DATA_TYPE", 3);
        AddColumn(stmt, 17, "SQL_DATETIME_SUB", 3);
        AddColumn(stmt, 18, "NUM_PREC_RADIX", 3);
      }
      break;
    default:
      break;
  }
}

// Gets one value of the current row as text, with index counted from 0. Columns the JDBC layout
// adds or moves are worked out in the switch; for the others fixed becomes false and the data
// source's column of the same number is read. The caller owns *text, which is null for NULL and
// for an empty value, and is not assigned when an error is returned.
int _JDBC_DatabaseMetadata_GetData(JdbcStmt *stmt, int index, char **text, int) {
  int column = index + 1;
  std::string value;
  bool fixed = true;
  long number = 0;
  switch (stmt->meta_kind) {
    case 2:
      if (column == 1) value = ReadText(stmt, 2); else fixed = false;
      break;
    case 4:
      if (column == 1) value = ReadText(stmt, 4); else fixed = false;
      break;
    case 8:
      switch (column) {
        // The table name was read when the row was fetched, to count positions per table.
        case 3: value = stmt->ordinal_table; break;
        // The value stays empty, so this column is always reported as null.
        case 13: break;
        case 14: value = ReadText(stmt, 5); break;
        case 15: value = "0"; break;
        case 16:
          // The result is twice the number in column 7, so 20 gives "40". The doubling is done in
          // a long and cannot overflow from a 16-bit value. If the number is NULL the column is
          // null too.
          if (ReadShort(stmt, 7, &number)) value = std::to_string(number * 2);
          break;
        // The position comes from the statement's running count, not from the data source.
        case 17: value = std::to_string(stmt->ordinal); break;
        case 18:
          // 0 becomes "NO" and 1 becomes "YES"; another number or NULL leaves the value empty,
          // which gives null.
          if (ReadShort(stmt, 11, &number)) value = number == 0 ? "NO" : number == 1 ? "YES" : "";
          break;
        default: fixed = false;
      }
      break;
    case 9: case 10: case 11:
      // The constant is used just when the data source lacks column 14, the same condition under
      // which its description was added.
      if (column == 14 && stmt->column_count < 14) value = "7"; else fixed = false;
      break;
    case 17:
      if (stmt->column_count >= 16) {
        fixed = false;
      } else if (column == 16) {
        value = ReadText(stmt, 2);
      } else if (column == 17) {
        value = "0";
      } else if (column == 18) {
        value = "10";
      } else {
        fixed = false;
      }
      break;
    default:
      fixed = false;
  }
  if (!fixed) {
    // Added columns never get this far while they are computed above, so a number beyond the data
    // source's own columns is an error.
    if (column < 1 || column > stmt->column_count) return SQL_ERROR;
    char buffer[1024] = "";
    ZAPI_LEN length = 0;
    ZAPI_RETCODE rc = _ZAPI_GetCol(stmt->hstmt, static_cast<uint32_t>(column), SQL_C_CHAR, buffer,
                                   sizeof buffer, &length);
    if (!Ok(rc) && rc != SQL_NO_DATA_FOUND) return rc;
    if (Ok(rc) && length != SQL_NULL_DATA) value = buffer;
    // No data counts as a success with a null text, while SQL_SUCCESS_WITH_INFO is passed on as it
    // is.
    rc = rc == SQL_NO_DATA_FOUND ? SQL_SUCCESS : rc;
    *text = value.empty() ? nullptr : s_strdup(value.c_str());
    return rc;
  }
  *text = value.empty() ? nullptr : s_strdup(value.c_str());
  return SQL_SUCCESS;
}

// The joined type list is built whole, however long.
extern "C" int JDBC_Api_CAT_getTables(handle_t handle, char *catalog, char *schema, char *table,
                                      int count, char **types) {
  std::string joined;
  for (int i = 0; i < count && types != nullptr; ++i) {
    // Null entries are skipped without leaving a stray comma: "TABLE", null, "VIEW" becomes
    // "TABLE,VIEW".
    if (types[i] == nullptr) continue;
    if (!joined.empty()) joined += ",";
    joined += types[i];
  }
  bool no_types = joined.empty();
  int kind = 1;
  // The kind follows from which arguments are null. Only a type list starting with '%' gives 4,
  // only a catalog gives 3 and only a schema gives 2. Everything else, including no argument at
  // all, is the full table list of kind 1.
  if (catalog == nullptr && schema == nullptr && table == nullptr && !joined.empty() &&
      joined[0] == '%') {
    kind = 4;
  } else if (schema == nullptr && table == nullptr && no_types && catalog != nullptr) {
    kind = 3;
  } else if (catalog == nullptr && table == nullptr && no_types && schema != nullptr) {
    kind = 2;
  }
  // The pointer refers to joined, which stays alive long enough because Catalogue runs the lambda
  // before it returns.
  const char *type_list = no_types ? nullptr : joined.c_str();
  return Catalogue(handle, kind, [&](JdbcStmt *stmt) {
    return _ZAPI_Tables(stmt->hstmt, catalog, SQL_NTS, schema, SQL_NTS, table, SQL_NTS, type_list,
                        SQL_NTS);
  });
}

extern "C" int JDBC_Api_CAT_getTablePrivileges(handle_t handle, char *catalog, char *schema,
                                               char *table) {
  // Kind 16 shares its renames with kinds 1, 7 and 13 but has its own column count of 7. SQL_NTS
  // says that the names end at their terminator, so no lengths are passed.
  return Catalogue(handle, 16, [&](JdbcStmt *stmt) {
    return _ZAPI_TablePrivileges(stmt->hstmt, catalog, SQL_NTS, schema, SQL_NTS, table, SQL_NTS);
  });
}

extern "C" int JDBC_Api_CAT_getProcedures(handle_t handle, char *catalog, char *schema,
                                          char *procedure) {
  return Catalogue(handle, 15, [&](JdbcStmt *stmt) {
    return _ZAPI_Procedures(stmt->hstmt, catalog, SQL_NTS, schema, SQL_NTS, procedure, SQL_NTS);
  });
}

extern "C" int JDBC_Api_CAT_getProcedureColumns(handle_t handle, char *catalog, char *schema,
                                                char *procedure, char *column) {
  return Catalogue(handle, 14, [&](JdbcStmt *stmt) {
    return _ZAPI_ProcedureColumns(stmt->hstmt, catalog, SQL_NTS, schema, SQL_NTS, procedure,
                                  SQL_NTS, column, SQL_NTS);
  });
}

extern "C" int JDBC_Api_CAT_getColumns(handle_t handle, char *catalog, char *schema, char *table,
                                       char *column) {
  return Catalogue(handle, 8, [&](JdbcStmt *stmt) {
    return _ZAPI_Columns(stmt->hstmt, catalog, SQL_NTS, schema, SQL_NTS, table, SQL_NTS, column,
                         SQL_NTS);
  });
}

extern "C" int JDBC_Api_CAT_getColumnPrivileges(handle_t handle, char *catalog, char *schema,
                                                char *table, char *column) {
  return Catalogue(handle, 7, [&](JdbcStmt *stmt) {
    return _ZAPI_ColumnPrivileges(stmt->hstmt, catalog, SQL_NTS, schema, SQL_NTS, table, SQL_NTS,
                                  column, SQL_NTS);
  });
}

extern "C" int JDBC_Api_CAT_getTypeInfo(handle_t handle, int type) {
  return Catalogue(handle, 17, [&](JdbcStmt *stmt) {
    return _ZAPI_GetTypeInfo(stmt->hstmt, static_cast<int16_t>(type));
  });
}

extern "C" int JDBC_Api_CAT_getSpecialColumns(handle_t handle, int identifier, char *catalog,
                                              char *schema, char *table, int scope, int nullable) {
  // Identifiers 1 and 2 select kinds 5 and 6, which share one layout. For another value the call
  // is still made, but no metadata kind is set.
  int kind = identifier == 1 ? 5 : identifier == 2 ? 6 : -1;
  return Catalogue(handle, kind, [&](JdbcStmt *stmt) {
    return _ZAPI_SpecialColumns(stmt->hstmt, static_cast<uint16_t>(identifier), catalog, SQL_NTS,
                                schema, SQL_NTS, table, SQL_NTS, static_cast<uint16_t>(scope),
                                static_cast<uint16_t>(nullable));
  });
}

extern "C" int JDBC_Api_CAT_getPrimaryKeys(handle_t handle, char *catalog, char *schema,
                                           char *table) {
  return Catalogue(handle, 13, [&](JdbcStmt *stmt) {
    return _ZAPI_PrimaryKeys(stmt->hstmt, catalog, SQL_NTS, schema, SQL_NTS, table, SQL_NTS);
  });
}

extern "C" int JDBC_Api_CAT_getCrossReference(handle_t handle, char *pcatalog, char *pschema,
                                              char *ptable, char *fcatalog, char *fschema,
                                              char *ftable) {
  // True for a string that is present but empty; a null pointer does not count.
  auto present_empty = [](const char *t) { return t != nullptr && *t == 0; };
  int kind = 11;
  // The primary side is tested first, so if all six names are present and empty the kind is 10.
  // Kinds 9, 10 and 11 are described and read alike in this code.
  if (present_empty(pcatalog) && present_empty(pschema) && present_empty(ptable)) {
    kind = 10;
  } else if (present_empty(fcatalog) && present_empty(fschema) && present_empty(ftable)) {
    kind = 9;
  }
  return Catalogue(handle, kind, [&](JdbcStmt *stmt) {
    return _ZAPI_ForeignKeys(stmt->hstmt, pcatalog, SQL_NTS, pschema, SQL_NTS, ptable, SQL_NTS,
                             fcatalog, SQL_NTS, fschema, SQL_NTS, ftable, SQL_NTS);
  });
}

extern "C" int JDBC_Api_CAT_getIndexInfo(handle_t handle, char *catalog, char *schema, char *table,
                                         int unique, int approximate) {
  return Catalogue(handle, 12, [&](JdbcStmt *stmt) {
    return _ZAPI_Statistics(stmt->hstmt, catalog, SQL_NTS, schema, SQL_NTS, table, SQL_NTS,
                            static_cast<uint16_t>(unique), static_cast<uint16_t>(approximate));
  });
}

// ---- Driver information ----

namespace {

// In these tables the position is the bit number: bit 0 of the mask belongs to the first name.
// Reordering or inserting a name would shift the meaning of all later bits.
const char *const mask_convert_functions[] = {"convert"};
const char *const mask_numeric_functions[] = {
    "abs", "acos", "asin", "atan", "atan2", "ceiling", "cos", "cot", "exp", "floor", "log", "mod",
    "sign", "sin", "sqrt", "tan", "pi", "rand", "degrees", "log10", "power", "radians", "round",
    "truncate"};
const char *const mask_string_functions[] = {
    "concat", "insert", "left", "ltrim", "length", "locate", "lcase", "repeat", "replace", "right",
    "rtrim", "substring", "ucase", "ascii", "char", "difference", "locate_2", "soundex", "space"};
const char *const mask_system_functions[] = {"username", "dbname", "ifnull"};
const char *const mask_timedate_functions[] = {
    "now", "curdate", "dayofmonth", "dayofweek", "dayofyear", "month", "quarter", "week", "year",
    "curtime", "hour", "minute", "second", "timestampadd", "timestampdiff", "dayname",
    "monthname"};

struct MaskTable {
  const char *const *names;
  int count;
};

// Chooses the name table for an information type whose answer is a bit mask. A null table means
// that the answer is ordinary text. The counts are written by hand and must equal the table
// lengths, since MasktoList reads that many entries.
MaskTable MaskFor(int type) {
  switch (type) {
    case 48: return {mask_convert_functions, 1};
    case 49: return {mask_numeric_functions, 24};
    case 50: return {mask_string_functions, 19};
    case 51: return {mask_system_functions, 3};
    case 52: return {mask_timedate_functions, 17};
    default: return {nullptr, 0};
  }
}

}  // namespace

// Joins the names of the set bits with commas. Mask 5 with the system names sets bits 0 and 2 and
// gives "username,ifnull"; mask 0 gives an empty string. The buffer size is not passed, so the
// caller must provide room for all names and their commas.
void MasktoList(char *buffer, uint32_t mask, const char *const *names, int count) {
  buffer[0] = 0;
  char *end = buffer;
  // Stopping at 32 keeps the shift within the width of the mask.
  for (int i = 0; i < count && i < 32; ++i) {
    if ((mask & (1u << i)) == 0) continue;
    end = stpcpy(end, names[i]);
    end = stpcpy(end, ",");
  }
  // The last comma is overwritten by the terminator; with no names there is no comma to remove.
  if (end != buffer) end[-1] = 0;
}

extern "C" int JDBC_Api_INFO_getInteger(handle_t handle, int type) {
  JdbcConn *conn = jdbc_conn(handle);
  if (conn == nullptr) return -1;
  int32_t value = 0;
  ZAPI_SWORD length = 0;
  // The value starts at 0 and has room for 4 bytes. An unknown handle and a failed call both give
  // -1.
  if (!Ok(_ZAPI_GetInfo(conn->hdbc, static_cast<uint16_t>(type), &value, 4, &length))) return -1;
  return value;
}

extern "C" char *JDBC_Api_INFO_getString(handle_t handle, int type) {
  JdbcConn *conn = jdbc_conn(handle);
  if (conn == nullptr) return nullptr;
  // The buffer is handed to the caller on success and freed here on failure. In the dispatcher it
  // becomes the text of a Results and is freed by ReleaseResults.
  char *buffer = static_cast<char *>(s_alloc(2048, 1));
  ZAPI_SWORD length = 0;
  ZAPI_RETCODE rc;
  MaskTable table = MaskFor(type);
  if (table.names != nullptr) {
    uint32_t mask = 0;
    rc = _ZAPI_GetInfo(conn->hdbc, static_cast<uint16_t>(type), &mask, 4, &length);
    // This runs before rc is tested. That does no harm, because mask starts at 0 and the buffer is
    // thrown away if the call failed.
    MasktoList(buffer, mask, table.names, table.count);
  } else {
    rc = _ZAPI_GetInfo(conn->hdbc, static_cast<uint16_t>(type), buffer, 2048, &length);
  }
  if (Ok(rc)) return buffer;
  free(buffer);
  return nullptr;
}
