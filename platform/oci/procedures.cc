// Procedures kept in a SID's files, so every process that logs on finds them: their storage, the
// declarations that make them and the small statement language their bodies are written in.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/oci/oci_internal.h"

namespace oci {

namespace {

// The procedures of one SID as last read, and what the file looked like then.
struct StoredSet {
  // What Stamp returned just before the list was read. RefreshStoredProcedures compares it with a
  // fresh stamp to decide whether the list is still current.
  std::string stamp;
  // Zero until the first load, then the value of g_reloads at the latest load, so a caller can
  // tell by number alone that the set was read again.
  unsigned long version = 0;
  // ProceduresOf hands out pointers into this vector. A reload replaces the vector, so those
  // pointers hold only until the next reload of the same directory.
  std::vector<Procedure> list;
};

// Keyed by the SID's directory, not its name. Map nodes do not move, so loading one directory
// leaves references to the others' sets intact.
std::map<std::string, StoredSet> &Cache() {
  static std::map<std::string, StoredSet> cache;
  return cache;
}

// One counter for all directories, incremented before use, so the first version is 1 and no two
// loads in a process share a number.
unsigned long g_reloads = 0;

std::string FileOf(const std::string &directory) { return directory + "/procedures.db"; }

// Gives an empty string when there is no home directory or the SID fails ValidName; callers must
// test for that before building a path from it.
std::string SidDirectoryOf(const std::string &sid) {
  std::string home = HomeDirectory();
  if (home.empty() || !ValidName(sid)) return std::string();
  return home + "/" + sid;
}

// Identity and change counter of the file: the counter in its header moves with every commit
// made in rollback-journal mode, so a change is seen even within one tick of the clock.
std::string Stamp(const std::string &file) {
  // A failed open gives "none", which RefreshStoredProcedures takes as an empty set without
  // starting the engine.
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "none";
  struct stat st;
  // The change counter of an SQLite file is the four bytes at offset 24, so 28 bytes are just
  // enough to hold it.
  unsigned char header[28] = {};
  // Kept when the file is shorter than its header, such as one just created and still empty. The
  // stamp changes once the header is written.
  std::string stamp = "bad";
  if (fstat(fd, &st) == 0 && pread(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header)) {
    // The counter is stored with its high byte first: the bytes 0, 0, 1, 2 give 1 * 256 + 2 = 258.
    unsigned long counter = (static_cast<unsigned long>(header[24]) << 24) |
                            (static_cast<unsigned long>(header[25]) << 16) |
                            (static_cast<unsigned long>(header[26]) << 8) | header[27];
    // Device and inode are part of the stamp because a file put in place of the old one may happen
    // to carry the same counter.
    stamp = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" +
            std::to_string(counter);
  }
  close(fd);
  return stamp;
}

// The seq column keeps the order of Procedure::rows, which position alone can't give once
// overloads or nested levels repeat a position. IF NOT EXISTS lets Store run this text on every
// call.
const char kSchema[] =
    "CREATE TABLE IF NOT EXISTS procedures (owner TEXT NOT NULL, name TEXT NOT NULL, "
    "body TEXT NOT NULL, PRIMARY KEY (owner, name));"
    "CREATE TABLE IF NOT EXISTS arguments (owner TEXT NOT NULL, name TEXT NOT NULL, "
    "seq INTEGER NOT NULL, overload INTEGER, position INTEGER, level INTEGER, argument TEXT, "
    "data_type INTEGER, mode INTEGER, size INTEGER, precision INTEGER, scale INTEGER, "
    "radix INTEGER, PRIMARY KEY (owner, name, seq));";

// Loads every procedure with its argument rows, running the second query once for each row of the
// first. If the file can't be opened or a query can't be prepared, the result is an empty list and
// no error is reported.
std::vector<Procedure> ReadStored(const std::string &sid, const std::string &file) {
  std::vector<Procedure> list;
  sqlite3 *db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // SQLite usually allocates a handle even when the open fails, so it has to be closed on this
    // path too.
    sqlite3_close(db);
    return list;
  }
  sqlite3_busy_timeout(db, 5000);
  // One read transaction spans both queries, so a body and its argument rows come from the same
  // commit.
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt *procs = nullptr, *args = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT owner, name, body FROM procedures ORDER BY owner, name", -1,
                         &procs, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db,
                         "SELECT overload, position, level, argument, data_type, mode, size, "
                         "precision, scale, radix FROM arguments WHERE owner = ?1 AND name = ?2 "
                         "ORDER BY seq",
                         -1, &args, nullptr) == SQLITE_OK) {
    while (sqlite3_step(procs) == SQLITE_ROW) {
      Procedure p;
      p.sid = sid;
      p.owner = reinterpret_cast<const char *>(sqlite3_column_text(procs, 0));
      p.name = reinterpret_cast<const char *>(sqlite3_column_text(procs, 1));
      p.sql_body = reinterpret_cast<const char *>(sqlite3_column_text(procs, 2));
      // A statement must be reset before it can be bound again; without this the second procedure
      // would not get its own owner and name.
      sqlite3_reset(args);
      sqlite3_bind_text(args, 1, p.owner.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(args, 2, p.name.c_str(), -1, SQLITE_TRANSIENT);
      while (sqlite3_step(args) == SQLITE_ROW) {
        // The row's own name pointer stays null. Names are kept in arg_names, at the same index as
        // the row in rows, so the two vectors must grow together.
        OciProcArgument a{};
        a.overload = static_cast<uint16_t>(sqlite3_column_int(args, 0));
        a.position = static_cast<uint16_t>(sqlite3_column_int(args, 1));
        a.level = static_cast<uint16_t>(sqlite3_column_int(args, 2));
        // NULL for a row without a name, as Store writes it; it turns back into an empty string
        // below.
        const unsigned char *argument = sqlite3_column_text(args, 3);
        a.data_type = static_cast<uint16_t>(sqlite3_column_int(args, 4));
        a.mode = static_cast<uint8_t>(sqlite3_column_int(args, 5));
        a.size = static_cast<uint32_t>(sqlite3_column_int64(args, 6));
        a.precision = static_cast<int16_t>(sqlite3_column_int(args, 7));
        a.scale = static_cast<int16_t>(sqlite3_column_int(args, 8));
        a.radix = static_cast<uint8_t>(sqlite3_column_int(args, 9));
        p.rows.push_back(a);
        p.arg_names.push_back(argument != nullptr ? reinterpret_cast<const char *>(argument) : "");
      }
      list.push_back(std::move(p));
    }
  }
  // Both statements are finalized before the close, since sqlite3_close refuses a connection that
  // still has statements. Finalizing a null one, left by a failed prepare, does nothing.
  sqlite3_finalize(procs);
  sqlite3_finalize(args);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return list;
}

// ---- The body language ----

bool WordChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '#';
}

// Offsets of the top-level words and separators of a text, skipping quotes and comments.
struct Scan {
  std::vector<size_t> semicolons;
  std::vector<std::pair<size_t, size_t>> words;  // (start, length) at parenthesis depth 0
  // The offset and the length both include the colon, so the bare name starts one further on and
  // is one shorter.
  std::vector<std::pair<size_t, size_t>> params;  // ":NAME" anywhere
  bool unterminated = false;
};

// Goes through the text once and tests for quotes first, so "--", ";" or ":X" inside a quoted text
// has no effect. A doubled quote, as in 'it''s', reads as two texts side by side, which ends at
// the same place.
Scan ScanText(const std::string &s) {
  Scan out;
  int depth = 0;
  size_t i = 0, n = s.size();
  while (i < n) {
    char c = s[i];
    if (c == '\'' || c == '"') {
      size_t j = i + 1;
      while (j < n && s[j] != c) ++j;
      if (j >= n) out.unterminated = true;
      // With no closing quote j equals n, so i becomes n + 1 and the loop ends.
      i = j + 1;
    } else if (c == '-' && i + 1 < n && s[i + 1] == '-') {
      while (i < n && s[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < n && s[i + 1] == '*') {
      size_t end = s.find("*/", i + 2);
      if (end == std::string::npos) out.unterminated = true;
      i = end == std::string::npos ? n : end + 2;
    } else if (c == ':' && i + 1 < n && WordChar(s[i + 1])) {
      size_t j = i + 1;
      while (j < n && WordChar(s[j])) ++j;
      // Recorded at any parenthesis depth, unlike words, because ParseBody has to check the
      // arguments used inside calls and subqueries as well.
      out.params.emplace_back(i, j - i);
      i = j;
    } else if (WordChar(c)) {
      size_t j = i;
      while (j < n && WordChar(s[j])) ++j;
      // Skipping nested words keeps a subquery's FROM, or an AS inside a parameter list, from
      // being taken for the one that divides the outer text.
      if (depth == 0) out.words.emplace_back(i, j - i);
      i = j;
    } else {
      if (c == '(') ++depth;
      if (c == ')') --depth;
      if (c == ';' && depth == 0) out.semicolons.push_back(i);
      ++i;
    }
  }
  return out;
}

std::string Trimmed(const std::string &s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

struct BodyStatement {
  enum Type { kSelectInto, kDml, kReturn, kNull } type = kNull;
  std::string sql;                // Oracle text the engine runs (INTO dropped; RETURN as SELECT)
  std::vector<std::string> into;  // argument names taking a SELECT's columns
};

// Splits and checks a body against the procedure's top-level arguments. 0 or kPlsqlError.
int ParseBody(const std::string &body, const Procedure &p, std::vector<BodyStatement> *out) {
  // Maps upper-case argument names to modes. The function result (position 0), nested rows and
  // unnamed rows are left out, so a body can't refer to them.
  std::map<std::string, uint8_t> modes;
  for (size_t i = 0; i < p.rows.size(); ++i) {
    if (p.rows[i].level == 0 && p.rows[i].position > 0 && !p.arg_names[i].empty()) {
      modes[p.arg_names[i]] = p.rows[i].mode;
    }
  }
  Scan whole = ScanText(body);
  if (whole.unterminated) return kPlsqlError;
  std::vector<std::string> parts;
  size_t from = 0;
  for (size_t at : whole.semicolons) {
    parts.push_back(body.substr(from, at - from));
    from = at + 1;
  }
  // The text after the last semicolon is a part as well, so the final statement needs none; if it
  // is blank, the loop below skips it.
  parts.push_back(body.substr(from));
  bool returns = false;
  for (const std::string &raw : parts) {
    std::string text = Trimmed(raw);
    if (text.empty()) continue;
    Scan scan = ScanText(text);
    for (const auto &param : scan.params) {
      // Steps over the colon and looks the name up in upper case. An undeclared name is refused
      // here, when the procedure is made, instead of failing to bind when it runs.
      if (modes.count(Upper(text.substr(param.first + 1, param.second - 1))) == 0) {
        return kPlsqlError;
      }
    }
    // A statement has to open with a bare word, so one that starts with a parenthesis, a quote or
    // a comment is refused.
    if (scan.words.empty() || scan.words[0].first != 0) return kPlsqlError;
    std::string first = Upper(text.substr(0, scan.words[0].second));
    BodyStatement st;
    // The length test refuses anything after the word, even a comment, which would not show up in
    // the word count.
    if (first == "NULL" && scan.words.size() == 1 && text.size() == 4) {
      st.type = BodyStatement::kNull;
    } else if (first == "RETURN") {
      if (!p.is_function()) return kPlsqlError;
      std::string expression = Trimmed(text.substr(6));
      if (expression.empty()) return kPlsqlError;
      st.type = BodyStatement::kReturn;
      // Turning the expression into a one-row query lets RunStatement evaluate it like other SQL:
      // "RETURN :A + 1" becomes "SELECT :A + 1 FROM DUAL", and column 0 is the result.
      st.sql = "SELECT " + expression + " FROM DUAL";
      returns = true;
    } else if (first == "INSERT" || first == "UPDATE" || first == "DELETE") {
      st.type = BodyStatement::kDml;
      st.sql = text;
    } else if (first == "SELECT") {
      // SELECT list INTO :a, :b [FROM ...]: the targets run to FROM or the end.
      size_t into = 0, from_word = 0;
      // Word 0 is SELECT itself, which leaves index 0 free to mean "not found" for both into and
      // from_word. The first FROM after INTO ends the search.
      for (size_t w = 1; w < scan.words.size(); ++w) {
        std::string word = Upper(text.substr(scan.words[w].first, scan.words[w].second));
        if (into == 0 && word == "INTO") into = w;
        if (into != 0 && word == "FROM") {
          from_word = w;
          break;
        }
      }
      if (into == 0) return kPlsqlError;
      size_t into_at = scan.words[into].first;
      size_t targets_from = into_at + 4;
      size_t targets_to = from_word != 0 ? scan.words[from_word].first : text.size();
      std::string targets = text.substr(targets_from, targets_to - targets_from);
      size_t start = 0;
      for (;;) {
        size_t comma = targets.find(',', start);
        std::string target = Trimmed(targets.substr(start, comma == std::string::npos
                                                               ? std::string::npos
                                                               : comma - start));
        // A target needs a colon and at least one more character, so an empty entry, as in "INTO
        // :A, , :B", is refused.
        if (target.size() < 2 || target[0] != ':') return kPlsqlError;
        std::string name = Upper(target.substr(1));
        // Refuses whatever else stands in the entry, such as ":A :B" with its comma missing.
        for (char ch : name) {
          if (!WordChar(ch)) return kPlsqlError;
        }
        auto mode = modes.find(name);
        if (mode == modes.end() || mode->second == 0) return kPlsqlError;  // IN is read-only
        st.into.push_back(name);
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
      st.type = BodyStatement::kSelectInto;
      // Cuts out INTO and its targets: "SELECT N INTO :A FROM T" becomes "SELECT N FROM T". With
      // no FROM the query ends just before INTO.
      st.sql = text.substr(0, into_at) + (from_word != 0 ? text.substr(targets_to) : "");
    } else {
      return kPlsqlError;
    }
    // Only the error is used here; RunStatement rewrites the text again for the user who is logged
    // on.
    if (!st.sql.empty() && Rewrite(st.sql, p.owner).error != 0) return kPlsqlError;
    out->push_back(std::move(st));
  }
  // A body of nothing but blanks and semicolons is refused, and so is a function without a RETURN.
  if (out->empty() || (p.is_function() && !returns)) return kPlsqlError;
  return 0;
}

// The value owns its bytes and they must come from malloc or be null. They are freed before the
// fields are cleared, since clearing first would lose the pointer.
void SetNull(OciValue *v) {
  std::free(v->bytes);
  *v = OciValue{};
}

// Goes by the type SQLite holds for this one value, not by the column's declared type, so two rows
// of one column may give different kinds.
void FromColumn(sqlite3_stmt *stmt, int i, OciValue *v) {
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER:
      SetNull(v);
      v->kind = OCI_VALUE_INTEGER;
      v->integer = sqlite3_column_int64(stmt, i);
      break;
    case SQLITE_FLOAT:
      SetNull(v);
      v->kind = OCI_VALUE_REAL;
      v->real = sqlite3_column_double(stmt, i);
      break;
    case SQLITE_TEXT: {
      const char *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, i));
      oci_value_set_bytes(v, OCI_VALUE_TEXT, text, static_cast<size_t>(sqlite3_column_bytes(stmt, i)));
      break;
    }
    case SQLITE_BLOB: {
      const char *data = static_cast<const char *>(sqlite3_column_blob(stmt, i));
      // SQLite returns a null pointer for a blob of length zero; the empty string stands in, so
      // the value is still binary and not NULL.
      oci_value_set_bytes(v, OCI_VALUE_BINARY, data != nullptr ? data : "",
                          static_cast<size_t>(sqlite3_column_bytes(stmt, i)));
      break;
    }
    default:
      SetNull(v);
  }
}

void BindValue(sqlite3_stmt *stmt, int index, const OciValue &v) {
  switch (v.kind) {
    case OCI_VALUE_INTEGER: sqlite3_bind_int64(stmt, index, v.integer); break;
    case OCI_VALUE_REAL: sqlite3_bind_double(stmt, index, v.real); break;
    case OCI_VALUE_TEXT:
      // A null pointer would bind SQL NULL, so a text of length zero is passed as "" to stay an
      // empty text.
      sqlite3_bind_text(stmt, index, v.bytes != nullptr ? v.bytes : "", static_cast<int>(v.length),
                        SQLITE_TRANSIENT);
      break;
    case OCI_VALUE_BINARY:
      sqlite3_bind_blob(stmt, index, v.bytes != nullptr ? v.bytes : "", static_cast<int>(v.length),
                        SQLITE_TRANSIENT);
      break;
    default: sqlite3_bind_null(stmt, index);
  }
}

// Runs one statement of a body with the arguments as its variables.
int RunStatement(Logon *l, const BodyStatement &st, std::map<std::string, OciValue *> &vars,
                 OciValue *result) {
  if (st.type == BodyStatement::kNull) return 0;
  Rewritten r = Rewrite(st.sql, l->user);
  if (r.error != 0) return r.error;
  // The engine resolves table names while preparing, so the owners' databases must be attached
  // before the statement is prepared.
  for (const std::string &owner : r.owners) AttachOwner(l, owner);
  sqlite3_stmt *stmt = nullptr;
  int prc = sqlite3_prepare_v2(l->db, r.sql.c_str(), static_cast<int>(r.sql.size()), &stmt, nullptr);
  // SQL with nothing in it prepares without an error but gives no statement; the mapped code is
  // then 0 and kPlsqlError is returned in its place.
  if (prc != SQLITE_OK || stmt == nullptr) {
    int rc = MapSqliteError(l->db, prc);
    sqlite3_finalize(stmt);
    return rc != 0 ? rc : kPlsqlError;
  }
  int count = sqlite3_bind_parameter_count(stmt);
  for (int i = 1; i <= count; ++i) {
    const char *name = sqlite3_bind_parameter_name(stmt, i);
    // SQLite reports the name with its colon, hence name + 1. A name used twice has one index and
    // is bound once.
    auto it = name != nullptr ? vars.find(Upper(name + 1)) : vars.end();
    if (it == vars.end()) {
      sqlite3_finalize(stmt);
      return kNotAllBound;
    }
    BindValue(stmt, i, *it->second);
  }
  int rc = 0;
  int step = sqlite3_step(stmt);
  if (st.type == BodyStatement::kDml) {
    while (step == SQLITE_ROW) step = sqlite3_step(stmt);
    if (step != SQLITE_DONE) rc = MapSqliteError(l->db, step);
  } else if (step == SQLITE_DONE) {
    // No row at all: an INTO has nothing to store, and a RETURN has no value to give.
    rc = st.type == BodyStatement::kReturn ? kPlsqlError : kNoDataFound;
  } else if (step != SQLITE_ROW) {
    rc = MapSqliteError(l->db, step);
  } else if (st.type == BodyStatement::kReturn) {
    FromColumn(stmt, 0, result);
  } else if (static_cast<size_t>(sqlite3_column_count(stmt)) != st.into.size()) {
    rc = kPlsqlError;
  } else {
    // Every column is read before the second step, which may free the first row's values.
    for (size_t k = 0; k < st.into.size(); ++k) {
      FromColumn(stmt, static_cast<int>(k), vars[st.into[k]]);
    }
    // The second step only checks that no further row exists. The targets have already been
    // overwritten from the first row when kTooManyRows is returned.
    step = sqlite3_step(stmt);
    if (step == SQLITE_ROW) rc = kTooManyRows;
    else if (step != SQLITE_DONE) rc = MapSqliteError(l->db, step);
  }
  sqlite3_finalize(stmt);
  return rc;
}

int Execute(sqlite3 *db, const char *sql) {
  int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  return rc == SQLITE_OK ? 0 : MapSqliteError(db, rc);
}

// Replaces a procedure as a whole. The SID's directory must already exist, and the body is parsed
// before the file is opened, so a refused body neither creates nor changes the file.
int Store(const std::string &sid, Procedure &p) {
  std::string dir = SidDirectoryOf(sid);
  struct stat st;
  if (dir.empty() || stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kNotAvailable;
  std::vector<BodyStatement> statements;
  if (ParseBody(p.sql_body, p, &statements) != 0) return kPlsqlError;
  sqlite3 *db = nullptr;
  if (sqlite3_open_v2(FileOf(dir).c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                      nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return kNotAvailable;
  }
  sqlite3_busy_timeout(db, 5000);
  // Readers notice a change by the header's change counter, which WAL mode leaves alone.
  int rc = Execute(db, "PRAGMA journal_mode=DELETE");
  if (rc == 0) rc = Execute(db, kSchema);
  // Takes the write lock at once, so any wait for another writer happens here and not halfway
  // through the changes.
  if (rc == 0) rc = Execute(db, "BEGIN IMMEDIATE");
  if (rc == 0) {
    // The old rows go first, because the primary keys would reject a second set. The %Q format
    // adds the quotes and doubles those inside the text, so a body may contain quotes of its own.
    char *sql = sqlite3_mprintf(
        "DELETE FROM procedures WHERE owner = %Q AND name = %Q;"
        "DELETE FROM arguments WHERE owner = %Q AND name = %Q;"
        "INSERT INTO procedures VALUES (%Q, %Q, %Q);",
        p.owner.c_str(), p.name.c_str(), p.owner.c_str(), p.name.c_str(), p.owner.c_str(),
        p.name.c_str(), p.sql_body.c_str());
    rc = sql != nullptr ? Execute(db, sql) : kNotAvailable;
    sqlite3_free(sql);
    for (size_t i = 0; i < p.rows.size() && rc == 0; ++i) {
      const OciProcArgument &a = p.rows[i];
      // The loop index becomes seq. %Q writes a null pointer as NULL without quotes, which is how
      // an unnamed argument is stored. The size is widened because %d would print a large unsigned
      // value as negative.
      sql = sqlite3_mprintf(
          "INSERT INTO arguments VALUES (%Q, %Q, %d, %d, %d, %d, %Q, %d, %d, %lld, %d, %d, %d)",
          p.owner.c_str(), p.name.c_str(), static_cast<int>(i), a.overload, a.position, a.level,
          p.arg_names[i].empty() ? nullptr : p.arg_names[i].c_str(), a.data_type, a.mode,
          static_cast<long long>(a.size), a.precision, a.scale, a.radix);
      rc = sql != nullptr ? Execute(db, sql) : kNotAvailable;
      sqlite3_free(sql);
    }
    // The comma operator rolls back and then yields the earlier rc, so the caller sees the first
    // error and not the outcome of the rollback.
    rc = rc == 0 ? Execute(db, "COMMIT") : (Execute(db, "ROLLBACK"), rc);
  }
  sqlite3_close(db);
  return rc;
}

// ---- Declarations ----

// Words of a declaration head, with quoted text kept whole.
std::vector<std::string> HeadWords(const std::string &s) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (WordChar(c)) {
      // A dot continues a word, so an owner and a name joined by one stay together; other
      // punctuation comes out one character at a time.
      size_t j = i;
      while (j < s.size() && (WordChar(s[j]) || s[j] == '.')) ++j;
      words.push_back(s.substr(i, j - i));
      i = j;
    } else {
      words.push_back(std::string(1, c));
      ++i;
    }
  }
  return words;
}

// Reads "name [IN|OUT|IN OUT] type[(n[, m])]" into a row.
int ReadArgument(const std::string &text, uint16_t position, Procedure *p) {
  std::vector<std::string> w = HeadWords(text);
  // The least an argument can be is a name and a type, so an empty entry between two commas is
  // refused.
  if (w.size() < 2 || !ValidName(Upper(w[0]))) return kPlsqlError;
  size_t k = 1;
  uint8_t mode = 0;
  // The pair is tested before IN alone, otherwise OUT would be read as the start of the type. The
  // modes are 0 for IN, also the default, 1 for OUT and 2 for IN OUT.
  if (Upper(w[k]) == "IN" && k + 1 < w.size() && Upper(w[k + 1]) == "OUT") {
    mode = 2;
    k += 2;
  } else if (Upper(w[k]) == "IN") {
    k += 1;
  } else if (Upper(w[k]) == "OUT") {
    mode = 1;
    k += 1;
  }
  if (k >= w.size()) return kPlsqlError;
  std::string type;
  // Puts the type together again with a blank only between two words: "long  raw" gives "long
  // raw", while "NUMBER ( 10, 2 )" gives "NUMBER(10,2)".
  for (size_t j = k; j < w.size(); ++j) type += (j > k && WordChar(w[j][0]) && WordChar(type.back()) ? " " : "") + w[j];
  OciProcArgument a{};
  a.position = position;
  a.mode = mode;
  OracleType t = TypeFromDeclared(type.c_str());
  bool sized = type.find('(') != std::string::npos;
  a.data_type = static_cast<uint16_t>(t.internal);
  // Arguments carry no size of their own unless the declaration gives one.
  a.size = t.internal == 2 ? 22 : t.internal == 12 ? 7 : sized ? static_cast<uint32_t>(t.size) : 0;
  a.precision = t.has_precision ? t.precision : 0;
  a.scale = t.has_precision ? t.scale : 0;
  a.radix = t.internal == 2 ? 10 : 0;
  p->rows.push_back(a);
  // The row at position 0 is a function's result; the name its caller put in front of the type is
  // dropped.
  p->arg_names.push_back(position == 0 ? "" : Upper(w[0]));
  return 0;
}

// Splits the text at AS or IS, reads the head into owner, name and argument rows, and leaves the
// bare statements in sql_body. The rows are appended to p, so it must start without any. On
// failure p may be partly filled.
int ParseDeclaration(const std::string &text, Procedure *p) {
  Scan scan = ScanText(text);
  // The head ends at the first top-level AS or IS.
  size_t head_end = std::string::npos, body_from = 0;
  for (const auto &word : scan.words) {
    std::string w = Upper(text.substr(word.first, word.second));
    if (w == "AS" || w == "IS") {
      head_end = word.first;
      body_from = word.first + word.second;
      break;
    }
  }
  if (head_end == std::string::npos) return kPlsqlError;
  std::string head = text.substr(0, head_end);
  std::string body = Trimmed(text.substr(body_from));
  Scan hs = ScanText(head);
  size_t k = 0;
  // Past the last word this gives an empty string, so the keyword tests below need no bounds
  // checks.
  auto word = [&](size_t i) {
    return i < hs.words.size() ? Upper(head.substr(hs.words[i].first, hs.words[i].second))
                               : std::string();
  };
  if (word(k) == "CREATE") ++k;
  if (word(k) == "OR" && word(k + 1) == "REPLACE") k += 2;
  std::string kind = word(k++);
  if ((kind != "PROCEDURE" && kind != "FUNCTION") || k >= hs.words.size()) return kPlsqlError;
  // The name, perhaps qualified by its owner, runs to a blank or "(".
  size_t name_from = hs.words[k].first, name_to = name_from;
  while (name_to < head.size() && (WordChar(head[name_to]) || head[name_to] == '.')) ++name_to;
  std::string name = Upper(head.substr(name_from, name_to - name_from));
  size_t dot = name.rfind('.');
  if (dot != std::string::npos) {
    // An owner written in the declaration replaces the one the caller put in p; without one, the
    // caller's stays.
    p->owner = name.substr(0, dot);
    name = name.substr(dot + 1);
  }
  p->name = name;
  std::string rest = Trimmed(head.substr(name_to));
  std::string list;
  bool has_list = !rest.empty() && rest[0] == '(';
  if (has_list) {
    int depth = 0;
    size_t close = std::string::npos;
    for (size_t i = 0; i < rest.size(); ++i) {
      if (rest[i] == '(') ++depth;
      // Counting depth keeps the ")" of NUMBER(10,2) from closing the parameter list.
      if (rest[i] == ')' && --depth == 0) {
        close = i;
        break;
      }
    }
    if (close == std::string::npos) return kPlsqlError;
    list = rest.substr(1, close - 1);
    rest = Trimmed(rest.substr(close + 1));
  }
  std::string return_type;
  if (!rest.empty()) {
    if (Upper(rest.substr(0, 6)) != "RETURN" || rest.size() < 7 ||
        !std::isspace(static_cast<unsigned char>(rest[6]))) {
      return kPlsqlError;
    }
    return_type = Trimmed(rest.substr(6));
  }
  // Refuses both mismatches: a function without a return type and a procedure with one.
  if ((kind == "FUNCTION") != !return_type.empty()) return kPlsqlError;
  // The result is read as an OUT argument at position 0, before the list, so it is the first row
  // of a function.
  if (kind == "FUNCTION" && ReadArgument("RESULT OUT " + return_type, 0, p) != 0) {
    return kPlsqlError;
  }
  if (has_list) {
    uint16_t position = 0;
    int depth = 0;
    size_t start = 0;
    // Runs one step past the end so that the last argument is closed like the others. In "A
    // NUMBER(5,2), B DATE" the first comma is at depth 1 and does not split, giving positions 1
    // and 2. An empty "()" yields one empty entry and is refused.
    for (size_t i = 0; i <= list.size(); ++i) {
      if (i < list.size() && list[i] == '(') ++depth;
      if (i < list.size() && list[i] == ')') --depth;
      if (i == list.size() || (list[i] == ',' && depth == 0)) {
        if (ReadArgument(list.substr(start, i - start), ++position, p) != 0) return kPlsqlError;
        start = i + 1;
      }
    }
  }
  // BEGIN ... END [name] [;] around the statements is optional.
  std::vector<std::string> bw = HeadWords(body);
  if (!bw.empty() && Upper(bw[0]) == "BEGIN") {
    Scan bs = ScanText(body);
    size_t end_at = std::string::npos;
    for (const auto &word : bs.words) {
      // The last top-level END wins, so the END of a CASE expression in a statement does not cut
      // the body short.
      if (Upper(body.substr(word.first, word.second)) == "END") end_at = word.first;
    }
    if (end_at == std::string::npos) return kPlsqlError;
    std::string rest = Trimmed(body.substr(end_at + 3));
    if (!rest.empty() && rest.back() == ';') rest.pop_back();
    rest = Trimmed(rest);
    // A name after END has to be the procedure's own, without its owner.
    if (!rest.empty() && Upper(rest) != p->name) return kPlsqlError;
    body = body.substr(5, end_at - 5);
  }
  p->sql_body = Trimmed(body);
  return p->sql_body.empty() ? kPlsqlError : 0;
}

}  // namespace

// Does the parsing and checking that come before storing but opens no file. The parsed statements
// are thrown away; only the code and p come back.
int CompileDeclaration(const std::string &text, Procedure *p) {
  if (ParseDeclaration(text, p) != 0) return kPlsqlError;
  std::vector<BodyStatement> statements;
  return ParseBody(p->sql_body, *p, &statements);
}

unsigned long RefreshStoredProcedures(const std::string &sid, const std::string &directory) {
  StoredSet &set = Cache()[directory];
  // The stamp is taken before the read. If a commit falls between the two, the older stamp is kept
  // and the next call reads again, so the change is not missed.
  std::string stamp = Stamp(FileOf(directory));
  if (stamp != set.stamp || set.version == 0) {
    set.list = stamp == "none" ? std::vector<Procedure>() : ReadStored(sid, FileOf(directory));
    set.stamp = stamp;
    set.version = ++g_reloads;
  }
  return set.version;
}

// Lists the registered procedures of the SID first and then the stored ones. The result points
// into both lists and owns nothing.
std::vector<const Procedure *> ProceduresOf(const std::string &sid, const std::string &directory) {
  std::vector<const Procedure *> out;
  for (const Procedure &p : Procedures()) {
    if (p.sid == sid) out.push_back(&p);
  }
  RefreshStoredProcedures(sid, directory);
  for (const Procedure &p : Cache()[directory].list) {
    bool shadowed = false;
    for (const Procedure *q : out) {
      // Only a registered procedure that has a body hides a stored one of the same owner and name;
      // one without a body leaves both in the result.
      if (q->body != nullptr && q->owner == p.owner && q->name == p.name) shadowed = true;
    }
    if (!shadowed) out.push_back(&p);
  }
  return out;
}

int RunStoredBody(Logon *l, const Procedure &p, const std::vector<std::string> &names,
                  OciValue *args, int count, OciValue *result) {
  std::vector<BodyStatement> statements;
  if (ParseBody(p.sql_body, p, &statements) != 0) return kPlsqlError;
  std::map<std::string, OciValue *> vars;
  for (int k = 0; k < count && static_cast<size_t>(k) < names.size(); ++k) {
    // The variables point at the caller's own values, so what a SELECT INTO stores is seen by
    // later statements and by the caller. Names or values beyond the shorter of the two lists are
    // ignored.
    if (!names[k].empty()) vars[names[k]] = &args[k];
  }
  for (const BodyStatement &st : statements) {
    int rc = RunStatement(l, st, vars, result);
    // The first error ends the run; nothing here undoes what earlier statements did.
    if (rc != 0) return rc;
    if (st.type == BodyStatement::kReturn) return 0;
  }
  return p.is_function() ? kNoReturnValue : 0;
}

}  // namespace oci

using namespace oci;

extern "C" {

int oci_store_procedure(const char *sid, const char *owner, const char *name,
                        const OciProcArgument *rows, int row_count, const char *body) {
  if (sid == nullptr || owner == nullptr || name == nullptr || body == nullptr || row_count < 0 ||
      (row_count > 0 && rows == nullptr)) {
    return kPlsqlError;
  }
  Procedure p;
  p.sid = Upper(sid);
  p.owner = Upper(owner);
  p.name = Upper(name);
  if (!ValidName(p.sid) || !ValidName(p.owner) || !ValidName(p.name)) return kPlsqlError;
  for (int i = 0; i < row_count; ++i) {
    if (rows[i].mode > 2) return kPlsqlError;
    p.rows.push_back(rows[i]);
    std::string argument = rows[i].name != nullptr ? Upper(rows[i].name) : "";
    if (!argument.empty() && !ValidName(argument)) return kPlsqlError;
    p.arg_names.push_back(argument);
    // The row was copied with the caller's name pointer, which need not outlive this call, so it
    // is cleared; arg_names holds the text.
    p.rows.back().name = nullptr;
  }
  p.sql_body = body;
  return Store(p.sid, p);
}

int oci_create_procedure(const char *sid, const char *owner, const char *declaration) {
  if (sid == nullptr || owner == nullptr || declaration == nullptr) return kPlsqlError;
  Procedure p;
  p.sid = Upper(sid);
  p.owner = Upper(owner);
  if (ParseDeclaration(declaration, &p) != 0) return kPlsqlError;
  // Checked after parsing, because the declaration supplies the name and may have replaced the
  // owner.
  if (!ValidName(p.sid) || !ValidName(p.owner) || !ValidName(p.name)) return kPlsqlError;
  for (const std::string &argument : p.arg_names) {
    if (!argument.empty() && !ValidName(argument)) return kPlsqlError;
  }
  return Store(p.sid, p);
}

int oci_drop_procedure(const char *sid, const char *owner, const char *name) {
  std::string dir = SidDirectoryOf(Upper(sid != nullptr ? sid : ""));
  std::string o = Upper(owner != nullptr ? owner : ""), n = Upper(name != nullptr ? name : "");
  if (dir.empty() || !ValidName(o) || !ValidName(n)) return kNoSuchObject;
  struct stat st;
  // Without this test a missing file would fail in the open below and be reported as
  // kNotAvailable, not as an unknown procedure.
  if (stat(FileOf(dir).c_str(), &st) != 0) return kNoSuchObject;
  sqlite3 *db = nullptr;
  if (sqlite3_open_v2(FileOf(dir).c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return kNotAvailable;
  }
  sqlite3_busy_timeout(db, 5000);
  int rc = Execute(db, "BEGIN IMMEDIATE");
  if (rc == 0) {
    // The order matters: sqlite3_changes counts the last DELETE only, so procedures must come
    // second for the test below to tell whether the procedure existed.
    char *sql = sqlite3_mprintf(
        "DELETE FROM arguments WHERE owner = %Q AND name = %Q;"
        "DELETE FROM procedures WHERE owner = %Q AND name = %Q;",
        o.c_str(), n.c_str(), o.c_str(), n.c_str());
    rc = sql != nullptr ? Execute(db, sql) : kNotAvailable;
    sqlite3_free(sql);
    if (rc == 0 && sqlite3_changes(db) == 0) rc = kNoSuchObject;
    rc = rc == 0 ? Execute(db, "COMMIT") : (Execute(db, "ROLLBACK"), rc);
  }
  sqlite3_close(db);
  return rc;
}

}  // extern "C"
