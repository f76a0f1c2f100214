// The data dictionary views (ALL_OBJECTS, ALL_TAB_COLUMNS, ...) as temporary tables of a logon,
// rebuilt from the owners' files whenever a schema has changed.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/oci/oci_internal.h"

namespace oci {

namespace {

// Builds a logon's data dictionary tables out of SQLite's own catalogue. RefreshDictionary sums up
// the state of the attached schemas and stored procedures in a signature and returns at once when
// the logon already holds the same one. Otherwise it recreates the temporary tables that Views()
// describes, fills them through Inserter objects, has RefreshChecks renew the column triggers and
// stores the new signature last. Views() drives both the CREATE statements and the number of
// insert parameters, so the cells of a row must follow its column order. The counter here covers
// the completed rebuilds of all logons.
unsigned long g_builds = 0;

// The views, each with its columns and their Oracle types.
struct ViewColumn {
  const char *name;
  // Used twice: as the declared type in CREATE TEMP TABLE, and parsed by TypeFromDeclared when the
  // view describes its own columns in ALL_TAB_COLUMNS.
  const char *type;
};
struct View {
  const char *name;
  std::vector<ViewColumn> columns;
};

// Built once on first use, so references into the list stay valid. DUAL has to stay first because
// ViewNamed falls back to entry 0. Reordering the columns of a view means reordering the cells of
// its Row calls as well, since they are bound by position. ALL_TAB_PRIVS and ALL_COL_PRIVS_RECD
// are created like the others but get no rows.
const std::vector<View> &Views() {
  static const std::vector<View> views = {
      {"DUAL", {{"DUMMY", "VARCHAR2(1)"}}},
      {"ALL_OBJECTS",
       {{"OWNER", "VARCHAR2(30)"}, {"OBJECT_NAME", "VARCHAR2(128)"},
        {"OBJECT_TYPE", "VARCHAR2(19)"}, {"OBJECT_ID", "NUMBER"}, {"STATUS", "VARCHAR2(7)"}}},
      {"ALL_TABLES", {{"OWNER", "VARCHAR2(30)"}, {"TABLE_NAME", "VARCHAR2(30)"},
                      {"TABLESPACE_NAME", "VARCHAR2(30)"}}},
      {"ALL_TAB_COLUMNS",
       {{"OWNER", "VARCHAR2(30)"}, {"TABLE_NAME", "VARCHAR2(30)"}, {"COLUMN_NAME", "VARCHAR2(30)"},
        {"DATA_TYPE", "VARCHAR2(106)"}, {"DATA_LENGTH", "NUMBER"},
        {"DATA_PRECISION", "NUMBER"}, {"DATA_SCALE", "NUMBER"}, {"NULLABLE", "VARCHAR2(1)"},
        {"COLUMN_ID", "NUMBER"}}},
      {"ALL_COL_COMMENTS",
       {{"OWNER", "VARCHAR2(30)"}, {"TABLE_NAME", "VARCHAR2(30)"}, {"COLUMN_NAME", "VARCHAR2(30)"},
        {"COMMENTS", "VARCHAR2(2000)"}}},
      {"ALL_TAB_COMMENTS",
       {{"OWNER", "VARCHAR2(30)"}, {"TABLE_NAME", "VARCHAR2(30)"}, {"TABLE_TYPE", "VARCHAR2(11)"},
        {"COMMENTS", "VARCHAR2(2000)"}}},
      {"ALL_INDEXES",
       {{"OWNER", "VARCHAR2(30)"}, {"INDEX_NAME", "VARCHAR2(30)"}, {"TABLE_OWNER", "VARCHAR2(30)"},
        {"TABLE_NAME", "VARCHAR2(30)"}, {"TABLE_TYPE", "VARCHAR2(11)"},
        {"UNIQUENESS", "VARCHAR2(9)"}}},
      {"ALL_IND_COLUMNS",
       {{"INDEX_OWNER", "VARCHAR2(30)"}, {"INDEX_NAME", "VARCHAR2(30)"},
        {"TABLE_OWNER", "VARCHAR2(30)"}, {"TABLE_NAME", "VARCHAR2(30)"},
        {"COLUMN_NAME", "VARCHAR2(30)"}, {"COLUMN_POSITION", "NUMBER"},
        {"COLUMN_LENGTH", "NUMBER"}}},
      {"ALL_CONSTRAINTS",
       {{"OWNER", "VARCHAR2(30)"}, {"CONSTRAINT_NAME", "VARCHAR2(30)"},
        {"CONSTRAINT_TYPE", "VARCHAR2(1)"}, {"TABLE_NAME", "VARCHAR2(30)"},
        {"STATUS", "VARCHAR2(8)"}}},
      {"ALL_CONS_COLUMNS",
       {{"OWNER", "VARCHAR2(30)"}, {"CONSTRAINT_NAME", "VARCHAR2(30)"},
        {"TABLE_NAME", "VARCHAR2(30)"}, {"COLUMN_NAME", "VARCHAR2(30)"},
        {"POSITION", "NUMBER"}}},
      {"ALL_TAB_PRIVS",
       {{"GRANTOR", "VARCHAR2(30)"}, {"GRANTEE", "VARCHAR2(30)"},
        {"TABLE_SCHEMA", "VARCHAR2(30)"}, {"TABLE_NAME", "VARCHAR2(30)"},
        {"PRIVILEGE", "VARCHAR2(40)"}, {"GRANTABLE", "VARCHAR2(3)"}}},
      {"ALL_COL_PRIVS_RECD",
       {{"GRANTOR", "VARCHAR2(30)"}, {"GRANTEE", "VARCHAR2(30)"}, {"OWNER", "VARCHAR2(30)"},
        {"TABLE_NAME", "VARCHAR2(30)"}, {"COLUMN_NAME", "VARCHAR2(30)"},
        {"PRIVILEGE", "VARCHAR2(40)"}, {"GRANTABLE", "VARCHAR2(3)"}}},
  };
  return views;
}

std::string Quote(const std::string &name) {
  std::string out = "\"";
  for (char c : name) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

// Owns one prepared statement. When preparing fails, stmt_ stays null and ok() is false, which
// makes the reading loops below run zero times; finalizing a null statement does nothing.
class Statement {
 public:
  Statement(sqlite3 *db, const std::string &sql) {
    sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr);
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  bool ok() const { return stmt_ != nullptr; }
  sqlite3_stmt *get() { return stmt_; }
  // Turns an SQL NULL into an empty string and copies the text, because SQLite's pointer lasts
  // only until the next step or finalize.
  std::string Text(int i) {
    const unsigned char *t = sqlite3_column_text(stmt_, i);
    return t != nullptr ? reinterpret_cast<const char *>(t) : "";
  }

 private:
  sqlite3_stmt *stmt_ = nullptr;
};

// Inserts one row of texts and numbers (a null pointer for NULL) into a view.
class Inserter {
 public:
  // Writes one placeholder per column, so a view of three columns ends in VALUES (?, ?, ?). The
  // view's table must exist by now: otherwise preparing fails, stmt_ stays null and Row does
  // nothing.
  Inserter(sqlite3 *db, const View &view) {
    std::string sql = "INSERT INTO temp." + std::string(view.name) + " VALUES (";
    for (size_t i = 0; i < view.columns.size(); ++i) sql += i == 0 ? "?" : ", ?";
    sql += ")";
    sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr);
  }
  ~Inserter() { sqlite3_finalize(stmt_); }
  // Borrows its text instead of copying it. That holds for temporaries such as Upper(...) in a Row
  // call, which live until the call's full expression ends.
  struct Cell {
    Cell(const char *t) : text(t) {}
    Cell(const std::string &t) : text(t.c_str()) {}
    Cell(long n) : number(n), is_number(true) {}
    Cell(int n) : number(n), is_number(true) {}
    // Leaves text null and is_number false, the combination Row binds as NULL. It also lets a
    // conditional yield either a Cell or nullptr.
    Cell(std::nullptr_t) {}
    const char *text = nullptr;
    long number = 0;
    bool is_number = false;
  };
  void Row(std::initializer_list<Cell> cells) {
    if (stmt_ == nullptr) return;
    // SQLite numbers parameters from 1.
    int i = 1;
    for (const Cell &c : cells) {
      if (c.is_number) {
        sqlite3_bind_int64(stmt_, i, c.number);
      } else if (c.text != nullptr) {
        sqlite3_bind_text(stmt_, i, c.text, -1, SQLITE_TRANSIENT);
      } else {
        sqlite3_bind_null(stmt_, i);
      }
      ++i;
    }
    sqlite3_step(stmt_);
    // Reset makes the statement ready for the next row but keeps the old bindings, so a row must
    // give a cell for each column or the previous row's value would be stored again.
    sqlite3_reset(stmt_);
  }

 private:
  sqlite3_stmt *stmt_ = nullptr;
};

const View &ViewNamed(const char *name) {
  for (const View &v : Views()) {
    if (std::string(v.name) == name) return v;
  }
  return Views()[0];
}

}  // namespace

unsigned long DictionaryBuilds() { return g_builds; }

// Returns 0 both after a rebuild and when nothing changed, and a mapped error when the tables
// cannot be recreated.
int RefreshDictionary(Logon *logon) {
  std::string signature;
  std::vector<std::pair<std::string, std::string>> schemas;  // (schema, owner)
  {
    Statement list(logon->db, "PRAGMA database_list");
    while (list.ok() && sqlite3_step(list.get()) == SQLITE_ROW) {
      std::string schema = list.Text(1);
      // The temp schema holds the tables built here. Counting its version would change the
      // signature with each rebuild, and no later call would find a match.
      if (schema == "temp") continue;
      // The main file belongs to the user who logged on; an attached file's schema name serves as
      // its owner.
      schemas.emplace_back(schema, schema == "main" ? logon->user : schema);
    }
  }
  for (const auto &s : schemas) {
    // SQLite raises this number when a schema changes, not when rows do. With the name in front,
    // as in main:5;HR:12; attaching or detaching a file changes the signature too.
    Statement version(logon->db, "PRAGMA " + Quote(s.first) + ".schema_version");
    if (version.ok() && sqlite3_step(version.get()) == SQLITE_ROW) {
      signature += s.first + ":" + version.Text(0) + ";";
    }
  }
  // Stored procedures are refreshed on each call, even one that then returns early, because the
  // result is part of the signature.
  signature += "p:" + std::to_string(ProceduresVersion()) + ":" +
               std::to_string(RefreshStoredProcedures(logon->sid, logon->directory));
  if (signature == logon->dictionary_signature) return 0;

  std::string script;
  for (const View &v : Views()) {
    script += "DROP TABLE IF EXISTS temp." + std::string(v.name) + ";";
    script += "CREATE TEMP TABLE " + std::string(v.name) + " (";
    for (size_t i = 0; i < v.columns.size(); ++i) {
      if (i > 0) script += ", ";
      script += std::string(v.columns[i].name) + " " + v.columns[i].type;
    }
    script += ");";
  }
  // One row exactly, so that a SELECT from DUAL gives one result row.
  script += "INSERT INTO temp.DUAL VALUES ('X');";
  if (sqlite3_exec(logon->db, script.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    return MapSqliteError(logon->db, sqlite3_errcode(logon->db));
  }
  // The inserters come after the script because an INSERT cannot be prepared against a table that
  // does not exist yet.
  Inserter objects(logon->db, ViewNamed("ALL_OBJECTS"));
  Inserter tables(logon->db, ViewNamed("ALL_TABLES"));
  Inserter columns(logon->db, ViewNamed("ALL_TAB_COLUMNS"));
  Inserter col_comments(logon->db, ViewNamed("ALL_COL_COMMENTS"));
  Inserter tab_comments(logon->db, ViewNamed("ALL_TAB_COMMENTS"));
  Inserter indexes(logon->db, ViewNamed("ALL_INDEXES"));
  Inserter ind_columns(logon->db, ViewNamed("ALL_IND_COLUMNS"));
  Inserter constraints(logon->db, ViewNamed("ALL_CONSTRAINTS"));
  Inserter cons_columns(logon->db, ViewNamed("ALL_CONS_COLUMNS"));
  // Numbered afresh in each rebuild and shared by all kinds of object, so an object's id can
  // change when another one is added or dropped.
  long object_id = 0;

  auto add_columns = [&](const std::string &owner, const std::string &table,
                         const std::vector<ViewColumn> &cols) {
    long id = 0;
    for (const ViewColumn &c : cols) {
      OracleType t = TypeFromDeclared(c.type);
      columns.Row({owner, table, c.name, t.name, static_cast<long>(t.size),
                   t.has_precision ? Inserter::Cell(static_cast<long>(t.precision)) : nullptr,
                   t.has_scale ? Inserter::Cell(static_cast<long>(t.scale)) : nullptr, "Y",
                   ++id});
      col_comments.Row({owner, table, c.name, nullptr});
    }
  };
  for (const View &v : Views()) {
    bool is_table = std::string(v.name) == "DUAL";
    objects.Row({"SYS", v.name, is_table ? "TABLE" : "VIEW", ++object_id, "VALID"});
    if (is_table) tables.Row({"SYS", v.name, "SYSTEM"});
    tab_comments.Row({"SYS", v.name, is_table ? "TABLE" : "VIEW", nullptr});
    add_columns("SYS", v.name, v.columns);
  }

  for (const auto &s : schemas) {
    const std::string &owner = s.second;
    Statement master(logon->db, "SELECT name, type FROM " + Quote(s.first) +
                                    ".sqlite_master WHERE type IN ('table', 'view') AND name "
                                    "NOT LIKE 'sqlite%' ORDER BY name");
    while (master.ok() && sqlite3_step(master.get()) == SQLITE_ROW) {
      std::string table = Upper(master.Text(0));
      std::string raw_name = master.Text(0);
      bool is_view = master.Text(1) == "view";
      objects.Row({owner, table, is_view ? "VIEW" : "TABLE", ++object_id, "VALID"});
      if (!is_view) tables.Row({owner, table, "USERS"});
      tab_comments.Row({owner, table, is_view ? "VIEW" : "TABLE", nullptr});

      Statement info(logon->db, "SELECT cid, name, type, \"notnull\", pk FROM pragma_table_info(?1, ?2)");
      sqlite3_bind_text(info.get(), 1, raw_name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(info.get(), 2, s.first.c_str(), -1, SQLITE_TRANSIENT);
      std::vector<std::pair<int, std::string>> key;
      while (info.ok() && sqlite3_step(info.get()) == SQLITE_ROW) {
        std::string column = Upper(info.Text(1));
        OracleType t = TypeFromDeclared(info.Text(2).c_str());
        int pk = sqlite3_column_int(info.get(), 4);
        // SQLite gives pk as the column's place in the primary key, from 1, or 0 outside it. A
        // column declared INTEGER PRIMARY KEY can report notnull 0 with pk 1, and is shown as not
        // nullable all the same.
        bool not_null = sqlite3_column_int(info.get(), 3) != 0 || pk > 0;
        columns.Row({owner, table, column, t.name, static_cast<long>(t.size),
                     t.has_precision ? Inserter::Cell(static_cast<long>(t.precision)) : nullptr,
                     t.has_scale ? Inserter::Cell(static_cast<long>(t.scale)) : nullptr,
                     not_null ? "N" : "Y", sqlite3_column_int(info.get(), 0) + 1});
        col_comments.Row({owner, table, column, nullptr});
        if (pk > 0) key.emplace_back(pk, column);
      }
      if (is_view) continue;
      // Constraint, key columns and key index share this name so that queries can join them: EMP
      // gives SYS_C_EMP.
      std::string key_name = "SYS_C_" + table;
      if (!key.empty()) {
        // Columns arrive in table order, but the key has its own. For columns A, B with PRIMARY
        // KEY (B, A), the pairs (2, A), (1, B) sort to B, then A.
        std::sort(key.begin(), key.end());
        constraints.Row({owner, key_name, "P", table, "ENABLED"});
        for (const auto &k : key) cons_columns.Row({owner, key_name, table, k.second, k.first});
      }
      Statement list(logon->db,
                     "SELECT name, \"unique\", origin FROM pragma_index_list(?1, ?2) ORDER BY name");
      sqlite3_bind_text(list.get(), 1, raw_name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(list.get(), 2, s.first.c_str(), -1, SQLITE_TRANSIENT);
      bool key_indexed = false;
      while (list.ok() && sqlite3_step(list.get()) == SQLITE_ROW) {
        std::string raw_index = list.Text(0);
        // Origin "pk" marks the index SQLite made for the primary key; its automatic name is
        // replaced by the constraint's name.
        bool is_key = list.Text(2) == "pk";
        std::string index = is_key ? key_name : Upper(raw_index);
        key_indexed = key_indexed || is_key;
        indexes.Row({owner, index, owner, table, "TABLE",
                     sqlite3_column_int(list.get(), 1) ? "UNIQUE" : "NONUNIQUE"});
        if (!is_key) objects.Row({owner, index, "INDEX", ++object_id, "VALID"});
        Statement cols(logon->db, "SELECT seqno, name FROM pragma_index_info(?1, ?2)");
        sqlite3_bind_text(cols.get(), 1, raw_index.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(cols.get(), 2, s.first.c_str(), -1, SQLITE_TRANSIENT);
        // seqno counts from 0 and the dictionary's position from 1, hence the + 1 below. An
        // indexed expression has no column name and comes out as an empty text.
        while (cols.ok() && sqlite3_step(cols.get()) == SQLITE_ROW) {
          ind_columns.Row({owner, index, owner, table, Upper(cols.Text(1)),
                           sqlite3_column_int(cols.get(), 0) + 1, 22});
        }
      }
      // A one-column integer key is the row number itself and has no index of its own; the
      // dictionary shows the unique index a key always has.
      if (!key.empty() && !key_indexed) {
        indexes.Row({owner, key_name, owner, table, "TABLE", "UNIQUE"});
        // k.first already counts from 1, so it is used as the position unchanged.
        for (const auto &k : key) {
          ind_columns.Row({owner, key_name, owner, table, k.second, k.first, 22});
        }
      }
    }
  }
  for (const Procedure *p : ProceduresOf(logon->sid, logon->directory)) {
    objects.Row({p->owner, p->name, p->is_function() ? "FUNCTION" : "PROCEDURE", ++object_id,
                 "VALID"});
  }
  std::vector<std::string> schema_names;
  for (const auto &s : schemas) schema_names.push_back(s.first);
  // Must follow the creation of the view tables: RefreshChecks reads the names in temp to see
  // which user tables an unqualified name still reaches. The schemas are passed in the order
  // SQLite lists them, which that test relies on.
  RefreshChecks(logon, schema_names);
  // Stored only at the end, so a call that failed above leaves the old signature and the next call
  // tries again.
  logon->dictionary_signature = signature;
  ++g_builds;
  return 0;
}

}  // namespace oci
