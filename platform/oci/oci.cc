// The client calls: logons and users, cursors, parse and describe, binds and defines, execution,
// array fetch, long pieces, messages, call counts, the call log and injected faults.
#include <fcntl.h>
#include <sha2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/oci/oci_internal.h"

// The caller allocates these areas and the calls below write into them in place. A moved field
// would be read from the wrong bytes, so a change of layout stops the build here.
static_assert(sizeof(OciArea) == 84, "logon and cursor areas are 84 bytes");
static_assert(offsetof(OciArea, rows) == 4, "rows processed at byte 4");
static_assert(offsetof(OciArea, parse_offset) == 8, "parse error offset at byte 8");
static_assert(offsetof(OciArea, rc) == 12, "return code at byte 12");
static_assert(offsetof(OciArea, warning) == 14, "warning flags at byte 14");
static_assert(sizeof(OciHostArea) == 256, "host area is 256 bytes");

namespace oci {

namespace {

// ---- Values moving between buffers and the engine ----

struct Val {
  // Says which of the other fields holds the value; the rest may hold leftovers, so readers must
  // go by the kind.
  int kind = OCI_VALUE_NULL;
  int64_t integer = 0;
  double real = 0;
  std::string bytes;
};

// A value without a buffer of its own: fetched cells are written straight from the engine's.
struct View {
  View() = default;
  View(const Val &v)  // NOLINT: every Val reads as a view
      : kind(v.kind), integer(v.integer), real(v.real), data(v.bytes.data()), size(v.bytes.size()) {}
  // A view owns nothing: data must outlive it. The defaults describe a NULL with a valid empty
  // buffer.
  int kind = OCI_VALUE_NULL;
  int64_t integer = 0;
  double real = 0;
  const char *data = "";
  size_t size = 0;
};

// Holds the caller's pointers, not copies. The values are read when the statement is executed, so
// the buffers must still be there then. Element r starts at value + r * length, and the arrays are
// indexed by the same r.
struct Bind {
  char *value = nullptr;
  int length = 0;
  int type = 0;
  int16_t *indicators = nullptr;
  uint16_t *lengths = nullptr;
  uint16_t *codes = nullptr;
  // Capacity and actual count of a PL/SQL array. DescribeProcedure writes at most max_elements
  // entries and reports the number through current.
  uint32_t max_elements = 0;
  uint32_t *current = nullptr;
};

// One output column. A column without a define is stepped over by ofen, which tests set; the other
// fields mean the same as in Bind, one element for each row of a batch.
struct Define {
  bool set = false;
  char *buffer = nullptr;
  int length = 0;
  int type = 0;
  int16_t *indicators = nullptr;
  uint16_t *lengths = nullptr;
  uint16_t *codes = nullptr;
};

struct Column {
  std::string name;
  OracleType type;
  // Stays true for expressions; Describe clears it for table columns that are NOT NULL or part of
  // the primary key.
  bool nullable = true;
};

// What ParseBlock reads from a block and RunCall carries out. The arguments are kept as source
// text, since their values are known only when a row of binds is chosen.
struct PlsqlCall {
  bool describe = false;
  std::string target;  // placeholder taking the function's value, or empty
  std::string name;
  std::vector<std::string> args;
};

struct Cursor {
  // The number finds the cursor and the serial must agree too, so an area left over from an
  // earlier cursor is not taken for this one.
  uint32_t number = 0;
  uint32_t serial = 0;
  uint32_t logon = 0;
  sqlite3_stmt *stmt = nullptr;
  Rewritten rewritten;
  Kind kind = Kind::kNone;
  bool parsed = false;
  PlsqlCall call;
  std::map<std::string, Bind> binds;
  std::vector<Define> defines;
  std::vector<Column> columns;
  // Set by a successful execution and required by ofen and oflng; a new parse or execution clears
  // it first.
  bool executed = false;
  bool done = false;
  // Rows fetched since the last execution. oflng needs at least one, because before that
  // long_values holds no row.
  uint64_t delivered = 0;
  std::vector<Val> long_values;  // the current row's LONG and LONG RAW values, by column
  // The cursor owns its statement, so erasing it from the map is enough to free it. Finalizing a
  // null statement does nothing.
  ~Cursor() { sqlite3_finalize(stmt); }
};

// An injected fault waits for the next call of that name and is removed when it strikes.
struct Fault {
  std::string call;
  int kind;
  int code;
};

// Everything that outlives a single call. The areas the caller holds carry only numbers and
// serials; the objects themselves are owned by the two maps.
struct State {
  std::map<uint32_t, std::unique_ptr<Logon>> logons;
  std::map<uint32_t, std::unique_ptr<Cursor>> cursors;
  // Shared by logons and cursors and raised before use, so the first number handed out is 1.
  uint32_t next_number = 0;
  std::map<std::string, unsigned long> counts;
  std::vector<Fault> faults;
  FILE *log = nullptr;
  // Makes Log look at the environment once; oci_set_call_log sets it as well, so that an explicit
  // choice is not overridden.
  bool log_checked = false;
  std::string home_override;
  bool home_overridden = false;
  std::vector<Procedure> procedures;
  // Raised by each registration and by clearing, so a holder of derived data can tell that the
  // list has changed.
  unsigned long procedures_version = 0;
};

// Built on first use, which spares it any dependence on the order in which other static objects
// are set up.
State &S() {
  static State state;
  return state;
}

// A simple generator seeded from time and process id, mixed with the object's number. The last
// step sets the lowest bit, so a serial is not zero and an area that was merely zeroed cannot
// match.
uint32_t NewSerial(uint32_t number) {
  static uint32_t seed = static_cast<uint32_t>(std::time(nullptr)) ^ static_cast<uint32_t>(getpid());
  seed = seed * 1103515245u + 12345u;
  return (seed ^ (number * 2654435761u)) | 1u;
}

// ---- Call bookkeeping ----

struct CallScope {
  // One lives through each client call. Enter opens it and Finish closes it, and every way out
  // after Enter has to pass through Finish for the return code and the log to agree.
  CallScope(const char *call, OciArea *data_area) : name(call), area(data_area) {}
  const char *name;
  OciArea *area;
  bool warning = false;
  std::string detail;
};

void Log(const CallScope &scope, int code) {
  State &s = S();
  // The log is opened at the first logged call, and only if the variable names a path. Opening for
  // append lets several runs share a file.
  if (!s.log_checked) {
    s.log_checked = true;
    const char *path = std::getenv("QOR_OCI_TRACE");
    if (path != nullptr && *path != '\0' && s.log == nullptr) s.log = std::fopen(path, "a");
  }
  if (s.log == nullptr) return;
  // An area number of 0 stands for a call without an area, or an area not yet filled.
  std::fprintf(s.log, "%s area=%u%s%s rc=%d\n", scope.name,
               scope.area != nullptr ? scope.area->number : 0, scope.detail.empty() ? "" : " ",
               scope.detail.c_str(), code);
  // Flushed line by line, so the log is complete up to the last call even if the program dies.
  std::fflush(s.log);
}

// Stores the code in all the places a caller may read it and returns it, so that a call can end
// with "return Finish(...)".
int Finish(CallScope &scope, int code) {
  if (scope.area != nullptr) {
    scope.area->rc = static_cast<int16_t>(code);
    scope.area->v2_rc = static_cast<int16_t>(code);
    scope.area->error = static_cast<uint32_t>(code);
    // Enter has cleared the flags, so this bit is seen only after the call that took a warning
    // fault.
    if (scope.warning) scope.area->warning |= 0x20;
  }
  Log(scope, code);
  return code;
}

// Counts the call and applies a pending fault: answers true with *code set when the fault
// replaces the call.
bool Enter(CallScope &scope, int *code, int *kind_out = nullptr) {
  // The call is counted even if a fault then replaces it. At most one fault is used for each call,
  // the oldest with a matching name, so two queued faults strike two successive calls.
  State &s = S();
  ++s.counts[scope.name];
  if (scope.area != nullptr) scope.area->warning = 0;
  for (size_t i = 0; i < s.faults.size(); ++i) {
    if (s.faults[i].call != scope.name) continue;
    Fault f = s.faults[i];
    s.faults.erase(s.faults.begin() + static_cast<long>(i));
    // Only this kind ends the call. The others let it go on, as a warning or as a kind the call
    // itself acts on through kind_out.
    if (f.kind == OCI_FAULT_CODE) {
      *code = Finish(scope, f.code);
      return true;
    }
    if (f.kind == OCI_FAULT_WARNING) scope.warning = true;
    if (kind_out != nullptr) *kind_out = f.kind;
    break;
  }
  return false;
}

// Answers null for a null area, an area of another kind (1 is a logon, 2 a cursor), an unknown
// number or a serial that does not match. The object stays owned by the state.
Logon *FindLogon(const OciArea *a) {
  if (a == nullptr || a->kind != 1) return nullptr;
  auto it = S().logons.find(a->number);
  if (it == S().logons.end() || it->second->serial != a->serial) return nullptr;
  return it->second.get();
}

// Works as FindLogon does, for areas that oopen marked with kind 2.
Cursor *FindCursor(const OciArea *a) {
  if (a == nullptr || a->kind != 2) return nullptr;
  auto it = S().cursors.find(a->number);
  if (it == S().cursors.end() || it->second->serial != a->serial) return nullptr;
  return it->second.get();
}

Logon *LogonOf(const Cursor *c) {
  auto it = S().logons.find(c->logon);
  return it == S().logons.end() ? nullptr : it->second.get();
}

// The error is mapped at once, because MapSqliteError reads the connection's latest message and
// another call would replace it.
int Exec(sqlite3 *db, const char *sql) {
  int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  return rc == SQLITE_OK ? 0 : MapSqliteError(db, rc);
}

// The engine leaves its autocommit mode when a BEGIN or an outer SAVEPOINT is open. This is
// separate from the logon's own autocommit flag.
bool InTransaction(Logon *l) { return sqlite3_get_autocommit(l->db) == 0; }

// ---- Users ----

std::string SidDirectory(const std::string &sid) {
  // An empty result means no home or a name ValidName refuses; callers report both as not
  // available. The check comes before the name is joined to the path.
  std::string home = HomeDirectory();
  if (home.empty() || !ValidName(sid)) return std::string();
  return home + "/" + sid;
}

// High half first: the byte 0xAF becomes "af".
std::string Hex(const uint8_t *bytes, size_t n) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 15];
  }
  return out;
}

// SHA-256 over the salt, as its hexadecimal text, and then the password. Changing the order or the
// form of the salt would make the stored digests useless.
std::string Digest(const std::string &salt, const std::string &password) {
  SHA2_CTX ctx;
  SHA256Init(&ctx);
  SHA256Update(&ctx, reinterpret_cast<const uint8_t *>(salt.data()), salt.size());
  SHA256Update(&ctx, reinterpret_cast<const uint8_t *>(password.data()), password.size());
  uint8_t out[SHA256_DIGEST_LENGTH];
  SHA256Final(out, &ctx);
  return Hex(out, sizeof out);
}

struct UserRow {
  std::string name, salt, digest;
};

// The file holds name, salt and digest, separated by white space, so none of the three may be
// empty or contain a blank. A missing file gives no users.
std::vector<UserRow> ReadUsers(const std::string &dir) {
  std::vector<UserRow> users;
  std::ifstream in(dir + "/users");
  UserRow row;
  while (in >> row.name >> row.salt >> row.digest) users.push_back(row);
  return users;
}

bool ConstantTimeEqual(const std::string &a, const std::string &b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Differences are gathered and tested after the last byte, so the time taken does not show where
  // the first one lies. Only a difference in length ends early.
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// ---- Conversions ----

std::string HexUpper(const std::string &bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, since a negative char would make the shift below give a negative index.
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// Reads column i into v, reusing v's buffer: the fetch loop calls this for every cell.
void FillVal(sqlite3_stmt *stmt, int i, Val *v) {
  // Numbers leave the old bytes in place, which readers ignore because of the kind; clearing only
  // when needed keeps the buffer's memory for the next row.
  v->integer = 0;
  v->real = 0;
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER:
      v->kind = OCI_VALUE_INTEGER;
      v->integer = sqlite3_column_int64(stmt, i);
      break;
    case SQLITE_FLOAT:
      v->kind = OCI_VALUE_REAL;
      v->real = sqlite3_column_double(stmt, i);
      break;
    case SQLITE_TEXT: {
      v->kind = OCI_VALUE_TEXT;
      // The pointer is fetched before the size, so that the size is that of the UTF-8 text.
      const char *t = reinterpret_cast<const char *>(sqlite3_column_text(stmt, i));
      v->bytes.assign(t, static_cast<size_t>(sqlite3_column_bytes(stmt, i)));
      break;
    }
    case SQLITE_BLOB: {
      v->kind = OCI_VALUE_BINARY;
      const char *b = static_cast<const char *>(sqlite3_column_blob(stmt, i));
      int n = sqlite3_column_bytes(stmt, i);
      // The engine answers a null pointer for an empty blob; it becomes an empty value that is
      // still binary, not NULL.
      v->bytes.assign(b != nullptr ? b : "", b != nullptr ? static_cast<size_t>(n) : 0);
      break;
    }
    default:
      v->kind = OCI_VALUE_NULL;
      v->bytes.clear();
      break;
  }
}

// Gives an independent copy that survives the next step, where ColumnView does not.
Val ColumnVal(sqlite3_stmt *stmt, int i) {
  Val v;
  FillVal(stmt, i, &v);
  return v;
}

// Binary values become upper-case hexadecimal, so the bytes 0x0A 0xFF read "0AFF". A NULL comes
// out as empty text.
std::string AsText(const View &v) {
  switch (v.kind) {
    case OCI_VALUE_INTEGER: return std::to_string(v.integer);
    case OCI_VALUE_REAL: return NumberText(v.real);
    case OCI_VALUE_BINARY: return HexUpper(std::string(v.data, v.size));
    default: return std::string(v.data, v.size);
  }
}

// Reads column i as a view into the engine's buffer, valid until the next step.
View ColumnView(sqlite3_stmt *stmt, int i) {
  // Nothing is copied here. The caller must be finished with the view before it steps, resets or
  // finalizes the statement.
  View v;
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER:
      v.kind = OCI_VALUE_INTEGER;
      v.integer = sqlite3_column_int64(stmt, i);
      break;
    case SQLITE_FLOAT:
      v.kind = OCI_VALUE_REAL;
      v.real = sqlite3_column_double(stmt, i);
      break;
    case SQLITE_TEXT:
      v.kind = OCI_VALUE_TEXT;
      v.data = reinterpret_cast<const char *>(sqlite3_column_text(stmt, i));
      v.size = static_cast<size_t>(sqlite3_column_bytes(stmt, i));
      break;
    case SQLITE_BLOB: {
      v.kind = OCI_VALUE_BINARY;
      const char *b = static_cast<const char *>(sqlite3_column_blob(stmt, i));
      v.size = static_cast<size_t>(sqlite3_column_bytes(stmt, i));
      v.data = b != nullptr ? b : "";
      break;
    }
    default:
      break;
  }
  return v;
}

// 0, or 1722 for text that is no number, 932 for binary.
int AsNumber(const View &v, double *out, bool *is_integer, int64_t *integer) {
  *is_integer = false;
  // Integers are passed on through *integer as well, because a double cannot hold all 64-bit
  // values exactly. *integer is set only when *is_integer is true.
  if (v.kind == OCI_VALUE_INTEGER) {
    *out = static_cast<double>(v.integer);
    *is_integer = true;
    *integer = v.integer;
    return 0;
  }
  if (v.kind == OCI_VALUE_REAL) {
    *out = v.real;
    return 0;
  }
  if (v.kind == OCI_VALUE_BINARY) return kInconsistentTypes;
  std::string text(v.data, v.size);
  const char *p = text.c_str();
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  char *end;
  errno = 0;
  // Whole numbers are tried first to keep every digit: "9007199254740993" would lose its last one
  // as a double. "12.5" stops at the point and an overflow sets errno, and both go on to strtod
  // below.
  long long ll = std::strtoll(p, &end, 10);
  while (std::isspace(static_cast<unsigned char>(*end))) ++end;
  if (*p != '\0' && *end == '\0' && errno == 0) {
    *out = static_cast<double>(ll);
    *is_integer = true;
    *integer = ll;
    return 0;
  }
  *out = std::strtod(p, &end);
  while (std::isspace(static_cast<unsigned char>(*end))) ++end;
  // Blank text and text with something behind the number are refused.
  if (*p == '\0' || *end != '\0') return kInvalidNumber;
  return 0;
}

// Of these codes PutValue ends 5 with a zero byte, fills 96 with blanks and puts a length in front
// of 9 (two bytes) and 94 (four bytes); the others get the bare characters.
bool TextTarget(int type) {
  return type == 1 || type == 5 || type == 96 || type == 9 || type == 94 || type == 8;
}
// Here 15 and 95 carry the length in front, in two and four bytes.
bool BinaryTarget(int type) { return type == 23 || type == 24 || type == 15 || type == 95; }
// Adds the integers 3 (signed) and 68 (unsigned), the floating type 4 and the seven-byte date 12.
// BindCommon and odefin refuse other codes, so a type added here also needs its cases in PutValue
// and GetValue.
bool KnownType(int type) {
  return TextTarget(type) || BinaryTarget(type) || type == 3 || type == 68 || type == 4 ||
         type == 12;
}

// Written in the machine's byte order, and by memcpy because the caller's buffer need not be
// aligned. A prefix of 0 writes nothing.
void PutLength(char *dst, int prefix, size_t n) {
  if (prefix == 2) {
    uint16_t v = static_cast<uint16_t>(n);
    std::memcpy(dst, &v, 2);
  } else if (prefix == 4) {
    uint32_t v = static_cast<uint32_t>(n);
    std::memcpy(dst, &v, 4);
  }
}

// Writes one value into a caller's element. ind, length and code may be null. Answers 0, an
// error that fails the row (1722, 932, 1455, 1858), or 1405/1406 when there is no indicator to
// report a NULL or a cut value.
int PutValue(const View &v, int type, char *dst, int capacity, int16_t *ind, uint16_t *length,
             uint16_t *code) {
  // Code and length are cleared first, so no value from an earlier row is left standing on any way
  // out.
  if (code != nullptr) *code = 0;
  if (length != nullptr) *length = 0;
  if (v.kind == OCI_VALUE_NULL) {
    // With an indicator a NULL is a success marked by -1; without one the row reports it through
    // the return value. The buffer is left untouched in both cases.
    if (ind != nullptr) {
      *ind = -1;
      return 0;
    }
    if (code != nullptr) *code = kNullFetched;
    return kNullFetched;
  }
  if (ind != nullptr) *ind = 0;
  if (TextTarget(type) || BinaryTarget(type)) {
    // Text and binary values are written from their own buffer; numbers need their text first.
    bool as_is = v.kind == OCI_VALUE_TEXT || (BinaryTarget(type) && v.kind == OCI_VALUE_BINARY);
    std::string converted;
    if (!as_is) converted = AsText(v);
    std::string_view data = as_is ? std::string_view(v.data, v.size) : std::string_view(converted);
    int prefix = (type == 9 || type == 15) ? 2 : (type == 94 || type == 95) ? 4 : 0;
    // Room for the data after the length in front and the closing zero: a buffer of 10 takes 9
    // characters for type 5 and 8 for type 9.
    int room = capacity - prefix - (type == 5 ? 1 : 0);
    if (room < 0) room = 0;
    size_t n = std::min(data.size(), static_cast<size_t>(room));
    std::memcpy(dst + prefix, data.data(), n);
    // The length in front is that of the bytes stored, not of the value before it was cut.
    PutLength(dst, prefix, n);
    size_t written = n;
    if (type == 5) dst[prefix + n] = '\0';
    // The blanks count as written, so a value of 3 characters in a buffer of 10 reports length 10.
    if (type == 96 && n < static_cast<size_t>(room)) {
      std::memset(dst + n, ' ', static_cast<size_t>(room) - n);
      written = static_cast<size_t>(room);
    }
    if (length != nullptr) *length = static_cast<uint16_t>(std::min<size_t>(written, 65535));
    // A cut value of 20 bytes in a buffer of 10 sets the indicator to 20, the full length, and the
    // column code to kTruncated, and still answers 0. A full length above 32767 does not fit the
    // indicator and becomes -2.
    if (n < data.size()) {
      if (code != nullptr) *code = kTruncated;
      if (ind == nullptr) return kTruncated;
      *ind = data.size() > 32767 ? -2 : static_cast<int16_t>(data.size());
    }
    return 0;
  }
  if (type == 3 || type == 68 || type == 4) {
    double d;
    bool is_integer;
    int64_t i = 0;
    int rc = AsNumber(v, &d, &is_integer, &i);
    if (rc != 0) return rc;
    if (type == 4) {
      // The buffer's length chooses between float and double; lengths under 8 other than 4 are
      // refused.
      if (capacity == 4) {
        float f = static_cast<float>(d);
        std::memcpy(dst, &f, 4);
      } else if (capacity >= 8) {
        std::memcpy(dst, &d, 8);
      } else {
        return kInconsistentTypes;
      }
      if (length != nullptr) *length = static_cast<uint16_t>(capacity == 4 ? 4 : 8);
      return 0;
    }
    if (!is_integer) {
      // The limit lies just under 2^63, so the rounding below stays within 64 bits.
      if (std::fabs(d) >= 9.2e18) return kIntegerOverflow;
      // Halves are rounded away from zero: 2.5 becomes 3 and -2.5 becomes -3.
      i = static_cast<int64_t>(std::llround(d));
    }
    // The widest integer that fits the buffer is used, so a length of 6 stores 4 bytes.
    int width = capacity >= 8 ? 8 : capacity >= 4 ? 4 : capacity >= 2 ? 2 : capacity == 1 ? 1 : 0;
    if (width == 0) return kInconsistentTypes;
    if (type == 68 && i < 0) return kIntegerOverflow;
    // Two bytes take -32768 to 32767 signed and 0 to 65535 unsigned. Eight bytes are left out: an
    // int64_t fits them as it is, and shifting by 64 bits would be undefined.
    if (width < 8) {
      int64_t lo = type == 68 ? 0 : -(int64_t(1) << (width * 8 - 1));
      int64_t hi = type == 68 ? (int64_t(1) << (width * 8)) - 1 : (int64_t(1) << (width * 8 - 1)) - 1;
      if (i < lo || i > hi) return kIntegerOverflow;
    }
    // The value is narrowed into a variable of the right width before it is copied, so the right
    // bytes are taken on machines of either byte order.
    int8_t i8 = static_cast<int8_t>(i);
    int16_t i16 = static_cast<int16_t>(i);
    int32_t i32 = static_cast<int32_t>(i);
    const void *src = width == 1 ? static_cast<const void *>(&i8)
                      : width == 2 ? static_cast<const void *>(&i16)
                      : width == 4 ? static_cast<const void *>(&i32)
                                   : static_cast<const void *>(&i);
    std::memcpy(dst, src, static_cast<size_t>(width));
    if (length != nullptr) *length = static_cast<uint16_t>(width);
    return 0;
  }
  if (type == 12) {
    if (capacity < 7) return kInconsistentTypes;
    int y, mo, d, h, mi, s;
    std::string text(v.data, v.size);
    // Only text that ParseDate accepts can become a date; numbers and binary values are refused.
    if (v.kind != OCI_VALUE_TEXT || !ParseDate(text.c_str(), &y, &mo, &d, &h, &mi, &s)) {
      return kInconsistentTypes;
    }
    // Century and year are stored plus 100 and the time fields plus 1, month and day as they are:
    // midnight on 2024-03-05 becomes 120, 124, 3, 5, 1, 1, 1.
    unsigned char out[7] = {static_cast<unsigned char>(y / 100 + 100),
                            static_cast<unsigned char>(y % 100 + 100),
                            static_cast<unsigned char>(mo),
                            static_cast<unsigned char>(d),
                            static_cast<unsigned char>(h + 1),
                            static_cast<unsigned char>(mi + 1),
                            static_cast<unsigned char>(s + 1)};
    std::memcpy(dst, out, 7);
    if (length != nullptr) *length = 7;
    return 0;
  }
  return kInconsistentTypes;
}

// Reads one element of a caller's bind. 0 or an error (bad type, bad date).
int GetValue(const Bind &b, uint32_t row, Val *out) {
  *out = Val();
  // A negative indicator makes the value NULL, and the buffer is not looked at.
  if (b.indicators != nullptr && b.indicators[row] < 0) return 0;
  const char *p = b.value + static_cast<size_t>(row) * static_cast<size_t>(b.length);
  int n = b.length;
  // A separate length array shortens the element but cannot extend it. Types 9, 15, 94 and 95 are
  // left out since their length stands in the data.
  if (b.lengths != nullptr && (TextTarget(b.type) || BinaryTarget(b.type)) && b.type != 9 &&
      b.type != 15 && b.type != 94 && b.type != 95) {
    n = std::min<int>(n, b.lengths[row]);
  }
  switch (b.type) {
    case 5: {
      // Ends at the zero byte. With a known length the search stays inside the element, so a text
      // that fills it needs no terminator.
      size_t len = n < 0 ? std::strlen(p) : strnlen(p, static_cast<size_t>(n));
      out->kind = OCI_VALUE_TEXT;
      out->bytes.assign(p, len);
      return 0;
    }
    case 1: case 96: case 8:
      out->kind = OCI_VALUE_TEXT;
      out->bytes.assign(p, static_cast<size_t>(n < 0 ? 0 : n));
      return 0;
    case 9: case 15: {
      uint16_t len;
      std::memcpy(&len, p, 2);
      out->kind = b.type == 9 ? OCI_VALUE_TEXT : OCI_VALUE_BINARY;
      // The length found in front is limited to what the element can hold behind it: in an element
      // of 10 bytes at most 8 are taken.
      out->bytes.assign(p + 2, std::min<size_t>(len, static_cast<size_t>(n > 2 ? n - 2 : 0)));
      return 0;
    }
    case 94: case 95: {
      uint32_t len;
      std::memcpy(&len, p, 4);
      out->kind = b.type == 94 ? OCI_VALUE_TEXT : OCI_VALUE_BINARY;
      out->bytes.assign(p + 4, std::min<size_t>(len, static_cast<size_t>(n > 4 ? n - 4 : 0)));
      return 0;
    }
    case 23: case 24:
      out->kind = OCI_VALUE_BINARY;
      out->bytes.assign(p, static_cast<size_t>(n < 0 ? 0 : n));
      return 0;
    case 3: case 68: {
      // Each width is widened on its own: a conditional mixing int32_t and uint32_t would make
      // every signed 4-byte value unsigned.
      out->kind = OCI_VALUE_INTEGER;
      bool is_signed = b.type == 3;
      // The signed and unsigned types differ only in widening: the byte 0xFF reads as -1 for type
      // 3 and as 255 for type 68.
      if (n == 1) {
        int8_t v; std::memcpy(&v, p, 1);
        out->integer = is_signed ? int64_t{v} : int64_t{static_cast<uint8_t>(v)};
      } else if (n == 2) {
        int16_t v; std::memcpy(&v, p, 2);
        out->integer = is_signed ? int64_t{v} : int64_t{static_cast<uint16_t>(v)};
      } else if (n == 4) {
        int32_t v; std::memcpy(&v, p, 4);
        out->integer = is_signed ? int64_t{v} : int64_t{static_cast<uint32_t>(v)};
      } else if (n == 8) {
        int64_t v; std::memcpy(&v, p, 8);
        out->integer = v;
      } else {
        return kInconsistentTypes;
      }
      return 0;
    }
    case 4:
      out->kind = OCI_VALUE_REAL;
      if (n == 4) {
        float f; std::memcpy(&f, p, 4);
        out->real = f;
      } else if (n == 8) {
        std::memcpy(&out->real, p, 8);
      } else {
        return kInconsistentTypes;
      }
      return 0;
    case 12: {
      if (n < 7) return kInconsistentTypes;
      const unsigned char *d = reinterpret_cast<const unsigned char *>(p);
      // The reverse of PutValue: 120 and 124 give 20 * 100 + 24 = 2024.
      int year = (d[0] - 100) * 100 + (d[1] - 100);
      int month = d[2], day = d[3], hour = d[4] - 1, minute = d[5] - 1, second = d[6] - 1;
      // The fields are written as text and parsed again, which leaves the check for impossible
      // dates to ParseDate and gives the form in which the engine stores dates.
      std::string text = FormatDate(year, month, day, hour, minute, second);
      int y, mo, dd, h, mi, s;
      if (!ParseDate(text.c_str(), &y, &mo, &dd, &h, &mi, &s)) return kBadDate;
      out->kind = OCI_VALUE_TEXT;
      out->bytes = text;
      return 0;
    }
    default:
      return kInconsistentTypes;
  }
}

// Text and binary are copied by the engine (SQLITE_TRANSIENT), since the value is a local of
// BindRow that is gone before the statement is stepped.
int BindToStatement(sqlite3_stmt *stmt, int index, const Val &v) {
  switch (v.kind) {
    case OCI_VALUE_INTEGER: return sqlite3_bind_int64(stmt, index, v.integer);
    case OCI_VALUE_REAL: return sqlite3_bind_double(stmt, index, v.real);
    case OCI_VALUE_TEXT:
      return sqlite3_bind_text(stmt, index, v.bytes.data(), static_cast<int>(v.bytes.size()),
                               SQLITE_TRANSIENT);
    case OCI_VALUE_BINARY:
      return sqlite3_bind_blob(stmt, index, v.bytes.data(), static_cast<int>(v.bytes.size()),
                               SQLITE_TRANSIENT);
    default: return sqlite3_bind_null(stmt, index);
  }
}

// Binds every placeholder of the statement from row `row` of the caller's binds.
int BindRow(Cursor *c, uint32_t row) {
  // The engine numbers parameters from 1. Names are looked up with their colon, in the upper-case
  // form BindCommon stored; a parameter without a name or without a bind stops with kNotAllBound.
  int count = sqlite3_bind_parameter_count(c->stmt);
  for (int i = 1; i <= count; ++i) {
    const char *name = sqlite3_bind_parameter_name(c->stmt, i);
    auto it = name != nullptr ? c->binds.find(name) : c->binds.end();
    if (it == c->binds.end()) return kNotAllBound;
    Val v;
    int rc = GetValue(it->second, row, &v);
    if (rc != 0) return rc;
    BindToStatement(c->stmt, i, v);
  }
  return 0;
}

// ---- Describe ----

bool LooksLikeDate(const Val &v) {
  // All 19 characters of a full date and time are demanded, so that shorter text which might pass
  // as a date is still described as text.
  int y, mo, d, h, mi, s;
  return v.kind == OCI_VALUE_TEXT && v.bytes.size() == 19 &&
         ParseDate(v.bytes.c_str(), &y, &mo, &d, &h, &mi, &s);
}

// Takes each column's type from the first source that knows it: a ROWID, the declared type, a
// literal noted by Rewrite, and last the value in the first row. Called from oparse, before any
// variable is bound, so placeholders are NULL while that row is computed.
void Describe(Logon *l, Cursor *c) {
  c->columns.clear();
  int n = sqlite3_column_count(c->stmt);
  bool peeked = false;
  bool has_row = false;
  for (int i = 0; i < n; ++i) {
    Column col;
    // The rewritten statement's items are matched by position. Columns beyond them take the
    // engine's name in upper case.
    const SelectItem *item =
        static_cast<size_t>(i) < c->rewritten.items.size() ? &c->rewritten.items[i] : nullptr;
    col.name = item != nullptr ? item->name : Upper(sqlite3_column_name(c->stmt, i));
    const char *declared = sqlite3_column_decltype(c->stmt, i);
    bool named_rowid = item == nullptr && declared == nullptr && col.name == "ROWID";
    if ((item != nullptr && item->is_rowid) || named_rowid) {
      col.type = TypeFromDeclared("ROWID");
    } else if (declared != nullptr) {
      col.type = TypeFromDeclared(declared);
    } else if (item != nullptr && item->literal == 1) {
      col.type = TypeFromDeclared("NUMBER");
    } else if (item != nullptr && item->literal == 2) {
      col.type = TypeFromDeclared("CHAR");
      col.type.size = col.type.display = item->literal_length;
    } else if (item != nullptr && item->literal == 3) {
      col.type = TypeFromDeclared("VARCHAR2");
      col.type.size = col.type.display = 0;
    } else {
      // An expression: typed from its value in the first row.
      if (!peeked) {
        peeked = true;
        has_row = sqlite3_step(c->stmt) == SQLITE_ROW;
      }
      // Without a row the value is NULL, and the column ends up as VARCHAR2.
      Val v = has_row ? ColumnVal(c->stmt, i) : Val();
      if (v.kind == OCI_VALUE_INTEGER || v.kind == OCI_VALUE_REAL) {
        col.type = TypeFromDeclared("NUMBER");
      } else if (LooksLikeDate(v)) {
        col.type = TypeFromDeclared("DATE");
      } else if (v.kind == OCI_VALUE_BINARY) {
        col.type = TypeFromDeclared("RAW");
      } else {
        col.type = TypeFromDeclared("VARCHAR2");
      }
    }
    const char *table = sqlite3_column_table_name(c->stmt, i);
    const char *origin = sqlite3_column_origin_name(c->stmt, i);
    const char *database = sqlite3_column_database_name(c->stmt, i);
    if (table != nullptr && origin != nullptr) {
      // Only a column taken straight from a table has an origin to ask about. If the question
      // fails, the column stays nullable.
      int not_null = 0, primary = 0, autoinc = 0;
      if (sqlite3_table_column_metadata(l->db, database, table, origin, nullptr, nullptr,
                                        &not_null, &primary, &autoinc) == SQLITE_OK) {
        col.nullable = !(not_null || primary);
      }
    }
    c->columns.push_back(col);
  }
  // Ends the read begun by the peek, which would otherwise stay open until the cursor is executed.
  if (peeked) sqlite3_reset(c->stmt);
}

// ---- PL/SQL ----

std::string Trim(const std::string &s) {
  // Text of nothing but white space ends with b equal to e and gives an empty string.
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// Reads "begin <call>; end;" into a call. 0 or an error with its offset.
int ParseBlock(const std::string &text, PlsqlCall *call, size_t *offset) {
  // Accepts one call, such as "begin :r := f(:a, 'x'); end;", and takes it apart into target, name
  // and arguments. Keywords are looked for in the upper-case copy, while the body is cut from the
  // original so that quoted text keeps its case.
  std::string t = Trim(text);
  std::string up = Upper(t);
  *offset = 0;
  if (up.compare(0, 5, "BEGIN") != 0) return kPlsqlError;
  // The last END closes the block, so a name that contains END earlier in the body does no harm.
  size_t end = up.rfind("END");
  if (end == std::string::npos || end < 5) {
    *offset = t.size();
    return kPlsqlError;
  }
  // After END only a semicolon or nothing may follow.
  std::string tail = Trim(up.substr(end + 3));
  if (!tail.empty() && tail != ";") {
    *offset = end;
    return kPlsqlError;
  }
  std::string body = Trim(t.substr(5, end - 5));
  // The call must end with its own semicolon, which is then taken off so that the search below
  // finds only extra ones.
  if (body.empty() || body.back() != ';') {
    *offset = end;
    return kPlsqlError;
  }
  body = Trim(body.substr(0, body.size() - 1));
  // One call only: a second statement in the block is refused.
  char quote = 0;
  // Semicolons inside single or double quotes are part of the text. A doubled quote closes and
  // opens again at once, which comes to the same.
  for (size_t i = 0; i < body.size(); ++i) {
    char ch = body[i];
    if (quote != 0) {
      if (ch == quote) quote = 0;
    } else if (ch == '\'' || ch == '"') {
      quote = ch;
    } else if (ch == ';') {
      *offset = 5 + i;
      return kPlsqlError;
    }
  }
  // Recognized by name alone. The arguments are not read, since DescribeProcedure works with fixed
  // variable names.
  if (Upper(body).find("DBMS_DESCRIBE.DESCRIBE_PROCEDURE") != std::string::npos) {
    call->describe = true;
    return 0;
  }
  size_t p = 0;
  // A leading variable takes a function's value: ":r := f(1)" gives the target ":R" and the name
  // "F". The assignment sign is required after it.
  if (body[0] == ':') {
    size_t q = 1;
    while (q < body.size() && (std::isalnum(static_cast<unsigned char>(body[q])) || body[q] == '_')) ++q;
    call->target = Upper(body.substr(0, q));
    while (q < body.size() && std::isspace(static_cast<unsigned char>(body[q]))) ++q;
    if (body.compare(q, 2, ":=") != 0) return kPlsqlError;
    p = q + 2;
    while (p < body.size() && std::isspace(static_cast<unsigned char>(body[p]))) ++p;
  }
  size_t name_end = p;
  while (name_end < body.size() && body[name_end] != '(' &&
         !std::isspace(static_cast<unsigned char>(body[name_end]))) {
    ++name_end;
  }
  call->name = Upper(body.substr(p, name_end - p));
  if (call->name.empty()) return kPlsqlError;
  std::string rest = Trim(body.substr(name_end));
  // A call without parentheses has no arguments.
  if (rest.empty()) return 0;
  if (rest.front() != '(' || rest.back() != ')') return kPlsqlError;
  rest = rest.substr(1, rest.size() - 2);
  int depth = 0;
  quote = 0;
  std::string arg;
  // A comma separates arguments only outside quotes and inner parentheses, so "g(1,2), 'a,b'"
  // makes two arguments. Quotes stay in the text, because EvaluateArgument needs the literal as
  // written.
  for (char ch : rest) {
    if (quote != 0) {
      if (ch == quote) quote = 0;
      arg += ch;
      continue;
    }
    if (ch == '\'' || ch == '"') quote = ch;
    if (ch == '(') ++depth;
    if (ch == ')') --depth;
    if (ch == ',' && depth == 0) {
      call->args.push_back(Trim(arg));
      arg.clear();
      continue;
    }
    arg += ch;
  }
  // Empty parentheses add nothing, but after a comma even an empty last argument is kept, so that
  // the count stays true.
  if (!Trim(arg).empty() || !call->args.empty()) call->args.push_back(Trim(arg));
  return 0;
}

const Procedure *FindProcedure(Logon *l, const std::string &dotted) {
  std::string owner, name = dotted;
  // The name stands after the last dot, and only the part right before it is compared with the
  // owner: "A.B.C" looks for C owned by B.
  size_t dot = dotted.rfind('.');
  if (dot != std::string::npos) {
    owner = dotted.substr(0, dot);
    name = dotted.substr(dot + 1);
    size_t inner = owner.rfind('.');
    if (inner != std::string::npos) owner = owner.substr(inner + 1);
  }
  const Procedure *any = nullptr;
  for (const Procedure *p : ProceduresOf(l->sid, l->directory)) {
    if (p->name != name) continue;
    if (!owner.empty() && p->owner != owner) continue;
    // Without an owner the user's own procedure wins wherever it stands in the list; otherwise the
    // first of that name is taken. The pointer leads into a list that can be rebuilt.
    if (owner.empty() && p->owner == l->user) return p;
    if (any == nullptr) any = p;
  }
  return any;
}

OciValue ToOciValue(const Val &v) {
  // Zeroed first, because oci_value_set_bytes frees whatever pointer it finds. The bytes allocated
  // there belong to the caller, and RunCall frees them.
  OciValue out{};
  out.kind = v.kind;
  out.integer = v.integer;
  out.real = v.real;
  if (v.kind == OCI_VALUE_TEXT || v.kind == OCI_VALUE_BINARY) {
    oci_value_set_bytes(&out, v.kind, v.bytes.data(), v.bytes.size());
  }
  return out;
}

Val FromOciValue(const OciValue &v) {
  Val out;
  out.kind = v.kind;
  out.integer = v.integer;
  out.real = v.real;
  // Copies the bytes and leaves the original to be freed by its owner.
  if ((v.kind == OCI_VALUE_TEXT || v.kind == OCI_VALUE_BINARY) && v.bytes != nullptr) {
    out.bytes.assign(v.bytes, v.length);
  }
  return out;
}

// The counterpart of GetValue for one element. Missing arrays stay null instead of being offset,
// since PutValue tests for null.
int WriteBind(Bind &b, uint32_t row, const Val &v) {
  char *dst = b.value + static_cast<size_t>(row) * static_cast<size_t>(b.length);
  return PutValue(v, b.type, dst, b.length, b.indicators != nullptr ? b.indicators + row : nullptr,
                  b.lengths != nullptr ? b.lengths + row : nullptr,
                  b.codes != nullptr ? b.codes + row : nullptr);
}

int DescribeProcedure(Logon *l, Cursor *c) {
  // The variable names here are fixed, so the caller has to bind exactly these, whatever the
  // block's text says. The procedure's name is read from element 0.
  auto name_bind = c->binds.find(":OBJNAM");
  if (name_bind == c->binds.end()) return kNotAllBound;
  Val name;
  int rc = GetValue(name_bind->second, 0, &name);
  if (rc != 0) return rc;
  const Procedure *p = FindProcedure(l, Upper(Trim(name.bytes)));
  if (p == nullptr) return kNoSuchObject;
  std::vector<OciProcArgument> rows = p->rows;
  std::vector<std::string> names = p->arg_names;
  // A procedure without arguments is answered with one row of zeros. Its data type of 0 tells it
  // apart from a real argument, a rule RunCall and is_function keep as well.
  if (rows.empty()) {
    rows.push_back(OciProcArgument{});
    names.emplace_back();
  }
  static const char *const kFields[] = {":OVRLD", ":POS",  ":LEVEL", ":ARGNAM", ":DTYPE", ":DEFSUP",
                                        ":MODE",  ":DTSIZ", ":PREC", ":SCALE",  ":RADIX", ":SPARE"};
  for (const char *field : kFields) {
    auto it = c->binds.find(field);
    if (it == c->binds.end()) return kNotAllBound;
    Bind &b = it->second;
    // No more rows are written than the array has room for, and the count reported below is the
    // shortened one.
    uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(rows.size()), b.max_elements);
    for (uint32_t j = 0; j < n; ++j) {
      const OciProcArgument &a = rows[j];
      Val v;
      v.kind = OCI_VALUE_INTEGER;
      std::string f = field;
      if (f == ":OVRLD") v.integer = a.overload;
      else if (f == ":POS") v.integer = a.position;
      else if (f == ":LEVEL") v.integer = a.level;
      else if (f == ":DTYPE") v.integer = a.data_type;
      else if (f == ":DEFSUP") v.integer = 0;
      else if (f == ":MODE") v.integer = a.mode;
      else if (f == ":DTSIZ") v.integer = a.size;
      else if (f == ":PREC") v.integer = a.precision;
      else if (f == ":SCALE") v.integer = a.scale;
      else if (f == ":RADIX") v.integer = a.radix;
      else if (f == ":SPARE") v.integer = 0;
      else {
        // The remaining field is :ARGNAM. A row without a name, as a function's result may be, is
        // written as NULL.
        v.kind = names[j].empty() ? OCI_VALUE_NULL : OCI_VALUE_TEXT;
        v.bytes = names[j];
      }
      WriteBind(b, j, v);
    }
    if (b.current != nullptr) *b.current = n;
  }
  return 0;
}

// Evaluates a literal argument of a call through the engine.
int EvaluateArgument(Logon *l, Cursor *c, const std::string &text, uint32_t row, Val *out) {
  // The argument is run as a query on DUAL, so constants, expressions and functions are all
  // handled by the engine.
  Rewritten r = Rewrite("SELECT " + text + " FROM DUAL", l->user);
  if (r.error != 0) return r.error;
  sqlite3_stmt *stmt = nullptr;
  if (sqlite3_prepare_v2(l->db, r.sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    return MapSqliteError(l->db, sqlite3_errcode(l->db));
  }
  // BindRow works on the cursor's statement, so the temporary one is put in its place for that
  // call. It must be changed back before anything can leave, or the cursor would finalize a
  // statement that is freed here.
  sqlite3_stmt *saved = c->stmt;
  c->stmt = stmt;
  int rc = BindRow(c, row);
  c->stmt = saved;
  if (rc == 0) {
    int step = sqlite3_step(stmt);
    if (step == SQLITE_ROW) {
      *out = ColumnVal(stmt, 0);
    } else {
      // DUAL should give a row, so anything else is an error of the evaluation itself, such as a
      // failed conversion.
      rc = MapSqliteError(l->db, step);
    }
  }
  sqlite3_finalize(stmt);
  return rc;
}

// A value as the procedure declares its argument: numbers for NUMBER, text for the character types.
int AsArgumentType(uint16_t data_type, Val *v) {
  // NULL fits every declared type.
  if (v->kind == OCI_VALUE_NULL) return 0;
  if (data_type == 2) {
    double d;
    bool is_integer;
    int64_t i = 0;
    int rc = AsNumber(*v, &d, &is_integer, &i);
    if (rc != 0) return rc;
    Val number;
    number.kind = is_integer ? OCI_VALUE_INTEGER : OCI_VALUE_REAL;
    number.integer = i;
    number.real = d;
    *v = number;
  } else if (data_type == 1 || data_type == 96 || data_type == 8) {
    // The text is made while the kind still tells how to read the value; only then is the kind
    // changed.
    std::string text = AsText(*v);
    v->kind = OCI_VALUE_TEXT;
    v->bytes = text;
  }
  return 0;
}

// Carries out one call for one row of binds: choose the overload, gather the arguments, run the
// body, write the results back. Argument bytes are freed on every way out after they are made, so
// errors from there on are kept in rc and not returned at once.
int RunCall(Logon *l, Cursor *c, uint32_t row) {
  if (c->call.describe) return DescribeProcedure(l, c);
  const Procedure *found_procedure = FindProcedure(l, c->call.name);
  if (found_procedure == nullptr) return kPlsqlError;
  // A copy: a stored body may reread the SID's procedures.
  const Procedure procedure = *found_procedure;
  const Procedure *p = &procedure;
  bool is_function = p->is_function();
  // A function needs a variable to take its value, and a procedure must not have one.
  if (is_function != !c->call.target.empty()) return kPlsqlError;
  // The overload whose top-level argument count fits the call.
  uint16_t overload = 0;
  bool found = false;
  std::map<uint16_t, size_t> counts;
  for (const OciProcArgument &a : p->rows) {
    // Only top-level arguments count: position 0 is the function's result, and deeper levels
    // describe parts of an argument. The emplace adds an overload without arguments as zero and
    // leaves a count already made alone.
    if (a.level == 0 && a.position > 0 && a.data_type != 0) ++counts[a.overload];
    counts.emplace(a.overload, 0);
  }
  if (counts.empty()) counts[0] = 0;
  // The map is ordered, so the lowest overload number with the right count is taken. The types of
  // the arguments play no part.
  for (const auto &entry : counts) {
    if (entry.second == c->call.args.size()) {
      overload = entry.first;
      found = true;
      break;
    }
  }
  if (!found) return kPlsqlError;
  std::vector<const OciProcArgument *> rows(c->call.args.size(), nullptr);
  for (const OciProcArgument &a : p->rows) {
    if (a.overload == overload && a.level == 0 && a.position >= 1 &&
        a.position <= rows.size()) {
      // Position 1 goes to index 0. A place without a declared row stays null and is treated below
      // as an input of any type.
      rows[a.position - 1] = &a;
    }
  }
  std::vector<OciValue> args(c->call.args.size());
  int rc = 0;
  for (size_t k = 0; k < args.size() && rc == 0; ++k) {
    const std::string &text = c->call.args[k];
    uint8_t mode = rows[k] != nullptr ? rows[k]->mode : 0;
    Val v;
    // A colon marks a placeholder, which is looked up among the binds; other text is a literal or
    // an expression.
    if (text.size() > 1 && text[0] == ':') {
      auto it = c->binds.find(Upper(text));
      if (it == c->binds.end()) {
        rc = kNotAllBound;
        break;
      }
      // Mode 0 is read only, mode 1 written only, other modes both. An output variable is not
      // read, since its buffer may hold nothing yet.
      if (mode != 1) rc = GetValue(it->second, row, &v);
      if (rc == 0 && rows[k] != nullptr) rc = AsArgumentType(rows[k]->data_type, &v);
    } else if (mode != 0) {
      rc = kPlsqlError;  // an OUT argument must be a variable
    } else {
      rc = EvaluateArgument(l, c, text, row, &v);
    }
    args[k] = ToOciValue(v);
  }
  OciValue result{};
  // A failing call leaves none of a stored body's changes behind, as a failing statement would.
  bool savepoint = rc == 0 && p->body == nullptr && (rc = Exec(l->db, "SAVEPOINT oci_call")) == 0;
  // A registered procedure has a C++ body to call; one without is a stored body, run inside the
  // savepoint set above.
  if (rc == 0 && p->body != nullptr) {
    rc = p->body(p->context, args.data(), static_cast<int>(args.size()), &result);
  } else if (rc == 0) {
    std::vector<std::string> names(args.size());
    for (size_t k = 0; k < rows.size(); ++k) {
      // The distance from the start of rows is the index of the argument's name, because rows and
      // arg_names are filled in parallel.
      if (rows[k] != nullptr) names[k] = p->arg_names[static_cast<size_t>(rows[k] - p->rows.data())];
    }
    rc = RunStoredBody(l, *p, names, args.data(), static_cast<int>(args.size()), &result);
  }
  // Runs through all arguments even after a failure, because each may hold allocated bytes. Values
  // are written back only while everything has succeeded.
  for (size_t k = 0; k < args.size(); ++k) {
    const std::string &text = c->call.args[k];
    uint8_t mode = rows[k] != nullptr ? rows[k]->mode : 0;
    if (rc == 0 && mode != 0 && text.size() > 1 && text[0] == ':') {
      int put = WriteBind(c->binds[Upper(text)], row, FromOciValue(args[k]));
      // A value cut to fit the variable does not fail the call.
      if (put != 0 && put != kTruncated) rc = put;
    }
    std::free(args[k].bytes);
  }
  if (rc == 0 && !c->call.target.empty()) {
    auto it = c->binds.find(c->call.target);
    if (it == c->binds.end()) {
      rc = kNotAllBound;
    } else {
      int put = WriteBind(it->second, row, FromOciValue(result));
      if (put != 0 && put != kTruncated) rc = put;
    }
  }
  std::free(result.bytes);
  if (savepoint) {
    // Rolling back to a savepoint undoes the changes but keeps the savepoint itself, so the
    // release is needed after success and failure alike.
    if (rc != 0) Exec(l->db, "ROLLBACK TO oci_call");
    Exec(l->db, "RELEASE oci_call");
  }
  return rc;
}

// ---- Execution ----

void CommitIfAutocommit(Logon *l) {
  // Called after each DML or PL/SQL execution. Queries do not come here, and DDL commits by the
  // engine's own means.
  if (l->autocommit && InTransaction(l)) Exec(l->db, "COMMIT");
}

int Execute(Logon *l, Cursor *c, uint32_t iterations, uint32_t offset, OciArea *area) {
  area->rows = 0;
  if (!c->parsed) return kNoStatement;
  // Cleared before anything can fail, so that an unsuccessful execution leaves no old result open
  // for fetching.
  c->executed = false;
  c->done = false;
  c->delivered = 0;
  int rc = 0;
  switch (c->kind) {
    case Kind::kCommit:
      // A COMMIT with no transaction open is an error to the engine but a success to the caller,
      // so it is left out.
      return InTransaction(l) ? Exec(l->db, "COMMIT") : 0;
    case Kind::kRollback:
      // Emptied here as orol does, so both ways to roll back leave no signature from before.
      l->dictionary_signature.clear();
      return InTransaction(l) ? Exec(l->db, "ROLLBACK") : 0;
    case Kind::kDdl:
      // DDL ends the transaction first, as it does in the real server.
      if (InTransaction(l) && (rc = Exec(l->db, "COMMIT")) != 0) return rc;
      // A statement that Rewrite reduced to nothing has no prepared form and succeeds without
      // doing anything.
      if (c->stmt == nullptr) return 0;
      sqlite3_reset(c->stmt);
      rc = sqlite3_step(c->stmt);
      return rc == SQLITE_DONE || rc == SQLITE_ROW ? 0 : MapSqliteError(l->db, rc);
    case Kind::kQuery:
      // A statement must be reset before it can be bound again. Only row 0 of the binds is used
      // for a query, and no row is produced yet: the first step is left to ofen.
      sqlite3_reset(c->stmt);
      sqlite3_clear_bindings(c->stmt);
      if ((rc = BindRow(c, 0)) != 0) return rc;
      c->executed = true;
      // One empty slot for each column, so that ofen and oflng can index it by column number.
      c->long_values.assign(c->columns.size(), Val());
      return 0;
    case Kind::kDml:
    case Kind::kPlsql: {
      // All rows of an array share one transaction. If one is already open, the work joins it.
      if (!InTransaction(l) && (rc = Exec(l->db, "BEGIN")) != 0) return rc;
      uint64_t rows = 0;
      // The offset is the first element and iterations the end, not a count: 10 and 4 run elements
      // 4 to 9. The first failure ends the loop.
      for (uint32_t r = offset; r < iterations && rc == 0; ++r) {
        if (c->kind == Kind::kPlsql) {
          rc = RunCall(l, c, r);
          // A block counts as one row, whatever its body changed.
          if (rc == 0) ++rows;
          continue;
        }
        sqlite3_reset(c->stmt);
        sqlite3_clear_bindings(c->stmt);
        if ((rc = BindRow(c, r)) != 0) break;
        int step = sqlite3_step(c->stmt);
        if (step != SQLITE_DONE && step != SQLITE_ROW) {
          rc = MapSqliteError(l->db, step);
          break;
        }
        // One element may change several rows or none, so the engine's count is added up.
        rows += static_cast<uint64_t>(sqlite3_changes(l->db));
      }
      // A statement still stepped would stand in the way of the commit below.
      if (c->stmt != nullptr) sqlite3_reset(c->stmt);
      // Set after a failure as well, so the caller learns how much was done before the failing
      // element.
      area->rows = static_cast<uint32_t>(rows);
      // Commits after a failed element too: the rows before it stay in the database.
      CommitIfAutocommit(l);
      c->executed = c->kind == Kind::kPlsql && rc == 0;
      return rc;
    }
    default:
      return kNoStatement;
  }
}

}  // namespace

// ---- Shared helpers of the other files ----

bool Procedure::is_function() const {
  // A function is known by a top-level row at position 0 with a data type. The row of zeros that
  // stands for a procedure without arguments has type 0 and does not count.
  for (const OciProcArgument &a : rows) {
    if (a.position == 0 && a.level == 0 && a.data_type != 0) return true;
  }
  return false;
}
const std::vector<Procedure> &Procedures() { return S().procedures; }
unsigned long ProceduresVersion() { return S().procedures_version; }

// A directory set by oci_set_home wins over the environment, even an empty one. An empty answer
// makes SidDirectory fail.
std::string HomeDirectory() {
  if (S().home_overridden) return S().home_override;
  const char *home = std::getenv("QOR_OCI_HOME");
  return home != nullptr ? home : "";
}

// Makes another user's file usable under that user's name, so that statements can say OWNER.TABLE.
// It answers 0 also when there is nothing to do, so success does not mean the owner is attached.
int AttachOwner(Logon *l, const std::string &owner) {
  if (owner == l->user || !ValidName(owner)) return 0;
  for (const std::string &a : l->attached) {
    if (a == owner) return 0;
  }
  std::string file = l->directory + "/" + owner + ".db";
  struct stat st;
  // An owner without a file has never stored anything. The statement that names it fails later as
  // a missing table.
  if (stat(file.c_str(), &st) != 0) return 0;
  // Not attempted while a transaction is open. oparse asks again for each owner its statement
  // names, so a later parse can still attach it.
  if (InTransaction(l)) return 0;
  // %Q writes the path as a quoted string and %w doubles any double quote in the name; the result
  // is freed with the engine's own function.
  char *sql = sqlite3_mprintf("ATTACH DATABASE %Q AS \"%w\"", file.c_str(), owner.c_str());
  int rc = Exec(l->db, sql);
  sqlite3_free(sql);
  if (rc != 0) return rc;
  // Noted only after success, so a failed attempt can be repeated.
  l->attached.push_back(owner);
  std::string wal = "PRAGMA \"" + owner + "\".journal_mode=WAL";
  sqlite3_exec(l->db, wal.c_str(), nullptr, nullptr, nullptr);
  return 0;
}

// Turns the connection's latest error into an Oracle number. Call it before anything else uses the
// connection, because message and extended code are those of the last call.
int MapSqliteError(sqlite3 *db, int code) {
  const char *message = sqlite3_errmsg(db);
  int extended = sqlite3_extended_errcode(db);
  // An error raised by Fail carries its number: "ORA-01722: invalid number" gives 1722, as atoi
  // stops at the colon.
  if (std::strncmp(message, "ORA-", 4) == 0) return std::atoi(message + 4);
  // The engine reports these cases under one general code, so only the wording tells them apart.
  if (std::strstr(message, "no such table") != nullptr) return kNoSuchTable;
  if (std::strstr(message, "no such column") != nullptr) return kInvalidIdentifier;
  if (std::strstr(message, "no such function") != nullptr) return kInvalidIdentifier;
  if (std::strstr(message, "duplicate column name") != nullptr) return kColumnExists;
  if (std::strstr(message, "already exists") != nullptr) return kNameUsed;
  if (std::strstr(message, "syntax error") != nullptr ||
      std::strstr(message, "incomplete input") != nullptr) {
    return kInvalidSql;
  }
  if (extended == SQLITE_CONSTRAINT_UNIQUE || extended == SQLITE_CONSTRAINT_PRIMARYKEY) {
    return kUniqueViolated;
  }
  if (extended == SQLITE_CONSTRAINT_NOTNULL) return kCannotInsertNull;
  // The low byte is the basic code: 517, a form of busy, gives 5, which is SQLITE_BUSY.
  int primary = (code != 0 ? code : extended) & 0xFF;
  if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) return kResourceBusy;
  // What has no Oracle counterpart is placed above kSqliteBase, where ErrorText knows it as an
  // error of the engine.
  return kSqliteBase + primary;
}

// The strings are constants, so the pointers stay valid and must not be freed. Both oerhms and
// Fail take their wording from here.
const char *ErrorText(int code) {
  switch (code) {
    case 0: return "normal, successful completion";
    case 1: return "unique constraint violated";
    case 54: return "resource busy and acquire with NOWAIT specified";
    case 900: return "invalid SQL statement";
    case 903: return "invalid table name";
    case 904: return "invalid column name";
    case 911: return "invalid character";
    case 932: return "inconsistent datatypes";
    case 933: return "SQL command not properly ended";
    case 942: return "table or view does not exist";
    case 955: return "name is already used by an existing object";
    case 1001: return "invalid cursor";
    case 1002: return "fetch out of sequence";
    case 1003: return "no statement parsed";
    case 1007: return "variable not in select list";
    case 1008: return "not all variables bound";
    case 1012: return "not logged on";
    case 1017: return "invalid username/password; logon denied";
    case 1034: return "ORACLE not available";
    case 1036: return "illegal variable name/number";
    case 1400: return "mandatory (NOT NULL) column is missing or NULL during insert";
    case 1403: return "no data found";
    case 1405: return "fetched column value is NULL";
    case 1406: return "fetched column value was truncated";
    case 1422: return "exact fetch returns more than requested number of rows";
    case 1425: return "escape character must be character string of length 1";
    case 1428: return "argument is out of range";
    case 1430: return "column being added already exists in table";
    case 1426: return "numeric overflow";
    case 1438: return "value larger than specified precision allowed for this column";
    case 1455: return "converting column overflows integer datatype";
    case 1476: return "divisor is equal to zero";
    case 1722: return "invalid number";
    case 1821: return "date format not recognized";
    case 1830: return "date format picture ends before converting entire input string";
    case 1841: return "(full) year must be between -4713 and +9999, and not be 0";
    case 1843: return "not a valid month";
    case 1847: return "day of month must be between 1 and last day of month";
    case 1848: return "day of year must be between 1 and 365 (366 for leap year)";
    case 1850: return "hour must be between 0 and 23";
    case 1851: return "minutes must be between 0 and 59";
    case 1852: return "seconds must be between 0 and 59";
    case 1858: return "a non-numeric character was found where a numeric was expected";
    case 3001: return "unimplemented feature";
    case 12899: return "value too large for column";
    case 4043: return "object does not exist";
    case 6503: return "PL/SQL: Function returned without value";
    case 6550: return "PL/SQL: the block cannot be compiled";
    default: return code > kSqliteBase ? "error in the embedded database" : "unknown error";
  }
}

}  // namespace oci

using namespace oci;

extern "C" {

// ---- Fixture calls ----

void oci_set_home(const char *directory) {
  // Null gives the choice back to the environment variable.
  S().home_overridden = directory != nullptr;
  S().home_override = directory != nullptr ? directory : "";
}

int oci_create_database(const char *sid) {
  std::string dir = SidDirectory(sid != nullptr ? Upper(sid) : "");
  if (dir.empty()) return kNotAvailable;
  // A directory that is already there counts as success, so the call can be repeated.
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return kNotAvailable;
  return 0;
}

// Adds a user or changes the password of an existing one. The database file itself is created at
// the first logon.
int oci_create_user(const char *sid, const char *user, const char *password) {
  std::string dir = SidDirectory(sid != nullptr ? Upper(sid) : "");
  std::string name = Upper(user != nullptr ? user : "");
  if (dir.empty() || password == nullptr) return kNotAvailable;
  if (!ValidName(name)) return kLogonDenied;
  uint8_t salt_bytes[16];
  int fd = open("/dev/urandom", O_RDONLY);
  // Fewer bytes than asked for are treated as a failure, so no salt is made from a half-filled
  // buffer.
  if (fd < 0 || read(fd, salt_bytes, sizeof salt_bytes) != static_cast<ssize_t>(sizeof salt_bytes)) {
    if (fd >= 0) close(fd);
    return kNotAvailable;
  }
  close(fd);
  std::string salt = Hex(salt_bytes, sizeof salt_bytes);
  std::vector<UserRow> users = ReadUsers(dir);
  bool replaced = false;
  for (UserRow &u : users) {
    // A new salt is used for an existing user too, so the same password gives a different digest.
    if (u.name == name) {
      u.salt = salt;
      u.digest = Digest(salt, password);
      replaced = true;
    }
  }
  if (!replaced) users.push_back({name, salt, Digest(salt, password)});
  // The list is written to a second file and then renamed over the first, so a logon meanwhile
  // reads the old list or the new one but no half-written file.
  std::string temp = dir + "/users.new";
  {
    // The inner block closes the stream, which writes out its buffer, before the rename.
    std::ofstream out(temp, std::ios::trunc);
    for (const UserRow &u : users) out << u.name << ' ' << u.salt << ' ' << u.digest << '\n';
    if (!out) return kNotAvailable;
  }
  if (rename(temp.c_str(), (dir + "/users").c_str()) != 0) return kNotAvailable;
  return 0;
}

// Returns the full length of the path without the final zero, so an answer of size or more means
// it was cut. It returns 0 if the SID or the owner is not valid.
size_t oci_owner_file(const char *sid, const char *owner, char *buffer, size_t size) {
  std::string dir = SidDirectory(sid != nullptr ? Upper(sid) : "");
  std::string name = Upper(owner != nullptr ? owner : "");
  std::string path = dir.empty() || !ValidName(name) ? "" : dir + "/" + name + ".db";
  if (buffer != nullptr && size > 0) {
    size_t n = std::min(path.size(), size - 1);
    std::memcpy(buffer, path.data(), n);
    buffer[n] = '\0';
  }
  return path.size();
}

void oci_value_set_bytes(OciValue *value, int kind, const char *bytes, size_t length) {
  // Releases the value's earlier bytes, so the structure must have been zeroed or filled by this
  // function before, and the new bytes must not lie in the old buffer.
  std::free(value->bytes);
  value->kind = kind;
  // One byte more than asked, for a closing zero that length does not count; it also avoids a
  // request for zero bytes.
  value->bytes = static_cast<char *>(std::malloc(length + 1));
  // Without memory the value becomes NULL, so a reader finds no bytes where none were stored.
  if (value->bytes == nullptr) {
    value->kind = OCI_VALUE_NULL;
    value->length = 0;
    return;
  }
  if (length > 0) std::memcpy(value->bytes, bytes, length);
  value->bytes[length] = '\0';
  value->length = length;
}

int oci_register_procedure(const char *sid, const char *owner, const char *name,
                           const OciProcArgument *rows, int row_count, OciProcedureBody body,
                           void *context) {
  // A body is required: RunCall takes a procedure without one for a stored body.
  if (sid == nullptr || owner == nullptr || name == nullptr || body == nullptr) return kPlsqlError;
  Procedure p;
  p.sid = Upper(sid);
  p.owner = Upper(owner);
  p.name = Upper(name);
  if (!ValidName(p.sid) || !ValidName(p.owner) || !ValidName(p.name)) return kPlsqlError;
  for (int i = 0; i < row_count; ++i) {
    p.rows.push_back(rows[i]);
    // Names are copied in upper case and the caller's pointer is then dropped, so the caller may
    // free its rows after this call.
    p.arg_names.push_back(rows[i].name != nullptr ? Upper(rows[i].name) : "");
    p.rows.back().name = nullptr;
  }
  p.body = body;
  p.context = context;
  auto &list = S().procedures;
  for (auto it = list.begin(); it != list.end(); ++it) {
    // Registering the same SID, owner and name again replaces the earlier entry.
    if (it->sid == p.sid && it->owner == p.owner && it->name == p.name) {
      list.erase(it);
      break;
    }
  }
  list.push_back(p);
  // Shows holders of the old list that they have to read it again.
  ++S().procedures_version;
  return 0;
}

void oci_clear_procedures(void) {
  S().procedures.clear();
  ++S().procedures_version;
}

unsigned long oci_call_count(const char *call) {
  // A call that was not made, or a null name, counts as 0.
  auto it = S().counts.find(call != nullptr ? call : "");
  return it == S().counts.end() ? 0 : it->second;
}

void oci_reset_counts(void) { S().counts.clear(); }

int oci_set_call_log(const char *path) {
  State &s = S();
  // Set even when the path is null, so that switching the log off is not undone by the environment
  // variable at the next call.
  s.log_checked = true;
  if (s.log != nullptr) std::fclose(s.log);
  s.log = nullptr;
  if (path == nullptr) return 0;
  s.log = std::fopen(path, "a");
  return s.log != nullptr ? 0 : -1;
}

unsigned long oci_dictionary_builds(void) { return DictionaryBuilds(); }

void oci_inject_fault(const char *call, int kind, int code) {
  // Faults queue up: two for the same call strike the next two calls of that name.
  if (call != nullptr) S().faults.push_back({call, kind, code});
}

void oci_clear_faults(void) { S().faults.clear(); }

// ---- Logon ----

int orlon(OciLogonArea *lda, OciHostArea *hda, const char *user, int user_length,
          const char *password, int password_length, int audit) {
  (void)audit;
  if (lda == nullptr) return kLogonDenied;
  // Cleared before anything can fail, so after a refused logon the area has kind 0 and other calls
  // do not take it for a session.
  std::memset(lda, 0, sizeof *lda);
  CallScope scope{"orlon", lda};
  int code;
  if (Enter(scope, &code)) return code;
  // A negative length means the text ends with a zero byte. The password follows the same rule.
  std::string name = user == nullptr ? "" : user_length < 0 ? user : std::string(user, static_cast<size_t>(user_length));
  std::string secret;
  if (password != nullptr) {
    secret = password_length < 0 ? password : std::string(password, static_cast<size_t>(password_length));
  }
  size_t slash = name.find('/');
  // A slash divides the name only if no separate password was given; otherwise it stays part of
  // the name.
  if (password == nullptr && slash != std::string::npos) {
    secret = name.substr(slash + 1);
    name.resize(slash);
  }
  const char *sid_env = std::getenv("ORACLE_SID");
  std::string sid = Upper(sid_env != nullptr ? sid_env : "");
  size_t at = name.find('@');
  // A SID written after the name takes the place of ORACLE_SID.
  if (at != std::string::npos) {
    sid = Upper(name.substr(at + 1));
    name.resize(at);
  }
  name = Upper(name);
  // Name and SID go to the log; the password does not.
  scope.detail = "user=" + name + " sid=" + sid;
  std::string dir = SidDirectory(sid);
  struct stat st;
  // A SID without a directory is reported as not available before any user is looked up.
  if (dir.empty() || stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return Finish(scope, kNotAvailable);
  }
  if (!ValidName(name)) return Finish(scope, kLogonDenied);
  bool accepted = false;
  std::vector<UserRow> users = ReadUsers(dir);
  // The list is read to its end even after a match. An unknown user and a wrong password then give
  // the same error.
  for (const UserRow &u : users) {
    if (u.name == name && ConstantTimeEqual(Digest(u.salt, secret), u.digest)) accepted = true;
  }
  if (!accepted) return Finish(scope, kLogonDenied);

  auto logon = std::make_unique<Logon>();
  logon->number = ++S().next_number;
  logon->serial = NewSerial(logon->number);
  logon->sid = sid;
  logon->user = name;
  logon->directory = dir;
  // Each user has a file of his own, which is the main database of his connection; the other
  // users' files are attached to it.
  std::string file = dir + "/" + name + ".db";
  if (sqlite3_open_v2(file.c_str(), &logon->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                      nullptr) != SQLITE_OK) {
    // The engine may hand out a handle even when opening fails, and it has to be closed.
    sqlite3_close(logon->db);
    return Finish(scope, kNotAvailable);
  }
  // Results now carry the extended codes, which is why MapSqliteError masks the low byte before it
  // compares.
  sqlite3_extended_result_codes(logon->db, 1);
  sqlite3_exec(logon->db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  // Comes before any of the caller's statements is prepared, so that they find the Oracle
  // functions. The logon's address is stored there and stays the same when its owner moves into
  // the map.
  RegisterFunctions(logon->db, logon.get());
  for (const UserRow &u : users) {
    // An owner that cannot be attached does not stop the logon.
    if (u.name != name) AttachOwner(logon.get(), u.name);
  }
  // Filled in only now that nothing can fail any more; FindLogon checks all three fields.
  lda->kind = 1;
  lda->number = logon->number;
  lda->serial = logon->serial;
  if (hda != nullptr) {
    std::memset(hda, 0, sizeof *hda);
    std::memcpy(hda->bytes, &logon->number, sizeof logon->number);
  }
  S().logons[logon->number] = std::move(logon);
  return Finish(scope, 0);
}

// Commits open work, drops the session's cursors and closes the connection. The caller's copies of
// the area then lead nowhere, since the number is gone from the map.
int ologof(OciLogonArea *lda) {
  CallScope scope{"ologof", lda};
  int code;
  if (Enter(scope, &code)) return code;
  Logon *l = FindLogon(lda);
  // A second log-off through another copy of the same area finds nothing and does no harm.
  if (l == nullptr) return Finish(scope, 0);
  if (InTransaction(l)) Exec(l->db, "COMMIT");
  // Erasing a cursor finalizes its statement, which must happen before the connection is closed.
  // The iterator is taken from erase, as the old one is no longer valid.
  for (auto it = S().cursors.begin(); it != S().cursors.end();) {
    if (it->second->logon == l->number) {
      it = S().cursors.erase(it);
    } else {
      ++it;
    }
  }
  sqlite3_close_v2(l->db);
  S().logons.erase(l->number);
  return Finish(scope, 0);
}

int obreak(OciLogonArea *lda) {
  CallScope scope{"obreak", lda};
  int code;
  if (Enter(scope, &code)) return code;
  Logon *l = FindLogon(lda);
  // Makes a running statement stop with an error at the engine's next check. Without a session
  // there is nothing to interrupt and the call still succeeds.
  if (l != nullptr) sqlite3_interrupt(l->db);
  return Finish(scope, 0);
}

// The common part of the four calls below, chosen by number: 0 and 1 switch autocommit on and off,
// 2 commits, and 3 rolls back.
static int LogonCall(const char *name, OciLogonArea *lda, int what) {
  CallScope scope{name, lda};
  int code;
  if (Enter(scope, &code)) return code;
  Logon *l = FindLogon(lda);
  if (l == nullptr) return Finish(scope, kNotLoggedOn);
  int rc = 0;
  switch (what) {
    // Switching on commits nothing by itself; open work waits for the next DML, PL/SQL, DDL or
    // commit.
    case 0: l->autocommit = true; break;
    case 1: l->autocommit = false; break;
    case 2: rc = InTransaction(l) ? Exec(l->db, "COMMIT") : 0; break;
    default:
      l->dictionary_signature.clear();
      rc = InTransaction(l) ? Exec(l->db, "ROLLBACK") : 0;
      break;
  }
  return Finish(scope, rc);
}

int ocon(OciLogonArea *lda) { return LogonCall("ocon", lda, 0); }
int ocof(OciLogonArea *lda) { return LogonCall("ocof", lda, 1); }
int ocom(OciLogonArea *lda) { return LogonCall("ocom", lda, 2); }
int orol(OciLogonArea *lda) { return LogonCall("orol", lda, 3); }

// ---- Cursors ----

int oopen(OciCursorArea *cda, OciLogonArea *lda, const char *dbn, int dbn_length, int area_size,
          const char *user, int user_length) {
  (void)dbn; (void)dbn_length; (void)area_size; (void)user; (void)user_length;
  if (cda == nullptr) return kInvalidCursor;
  // Cleared before Enter, so that a failed open leaves an area FindCursor refuses.
  std::memset(cda, 0, sizeof *cda);
  CallScope scope{"oopen", cda};
  int code;
  if (Enter(scope, &code)) {
    // The caller may look for the error in either area, so it is stored in the logon's as well as
    // the cursor's.
    if (lda != nullptr) lda->rc = static_cast<int16_t>(code);
    return code;
  }
  Logon *l = FindLogon(lda);
  if (l == nullptr) {
    if (lda != nullptr) {
      lda->rc = static_cast<int16_t>(kNotLoggedOn);
      lda->error = kNotLoggedOn;
    }
    return Finish(scope, kNotLoggedOn);
  }
  // The cursor stores the logon's number and not a pointer, so LogonOf can tell when the session
  // has ended.
  auto c = std::make_unique<Cursor>();
  c->number = ++S().next_number;
  c->serial = NewSerial(c->number);
  c->logon = l->number;
  cda->kind = 2;
  cda->number = c->number;
  cda->serial = c->serial;
  cda->logon = l->number;
  S().cursors[c->number] = std::move(c);
  lda->rc = 0;
  return Finish(scope, 0);
}

int oclose(OciCursorArea *cda) {
  CallScope scope{"oclose", cda};
  int code;
  if (Enter(scope, &code)) return code;
  Cursor *c = FindCursor(cda);
  // A cursor that is unknown or already closed is no error, so closing twice does no harm.
  if (c != nullptr) S().cursors.erase(c->number);
  return Finish(scope, 0);
}

int oparse(OciCursorArea *cda, const char *text, int32_t length, int deferred, uint32_t language) {
  (void)deferred; (void)language;
  CallScope scope{"oparse", cda};
  int code;
  if (Enter(scope, &code)) return code;
  Cursor *c = FindCursor(cda);
  if (c == nullptr) return Finish(scope, kInvalidCursor);
  Logon *l = LogonOf(c);
  if (l == nullptr) return Finish(scope, kNotLoggedOn);
  // Everything tied to the old statement goes before the new text is looked at. Binds and defines
  // have to be made again after each parse, and a failed parse leaves the cursor without a
  // statement to run.
  cda->parse_offset = 0;
  cda->rows = 0;
  sqlite3_finalize(c->stmt);
  c->stmt = nullptr;
  c->parsed = false;
  c->executed = false;
  c->binds.clear();
  c->defines.clear();
  c->columns.clear();
  c->call = PlsqlCall();
  if (text == nullptr) return Finish(scope, kNoStatement);
  std::string sql = length < 0 ? text : std::string(text, static_cast<size_t>(length));
  scope.detail = "length=" + std::to_string(sql.size());
  // The dictionary is brought up to date before the text is rewritten and prepared, so that a
  // query on it is described and run against current contents.
  int rc = RefreshDictionary(l);
  if (rc != 0) return Finish(scope, rc);
  c->rewritten = Rewrite(sql, l->user);
  Rewritten &r = c->rewritten;
  if (r.error != 0) {
    cda->parse_offset = static_cast<uint16_t>(std::min<size_t>(r.error_offset, 65535));
    return Finish(scope, r.error);
  }
  c->kind = r.kind;
  // Other users' files must be attached before the statement is prepared, or their tables would
  // not be found.
  for (const std::string &owner : r.owners) AttachOwner(l, owner);
  if (r.kind == Kind::kPlsql) {
    size_t offset = 0;
    // Blocks are not given to the engine. The caller's own text is parsed here, and the call is
    // carried out by RunCall.
    rc = ParseBlock(sql, &c->call, &offset);
    if (rc != 0) {
      cda->parse_offset = static_cast<uint16_t>(std::min<size_t>(offset, 65535));
      return Finish(scope, rc);
    }
    c->parsed = true;
    return Finish(scope, 0);
  }
  // Nothing is left to prepare, as for a commit; Execute goes by the kind alone.
  if (r.sql.empty()) {
    c->parsed = true;
    return Finish(scope, 0);
  }
  const char *tail = nullptr;
  int prc = sqlite3_prepare_v2(l->db, r.sql.c_str(), static_cast<int>(r.sql.size()), &c->stmt, &tail);
  // Tried only after the engine has complained about HAVING and Rewrite has noted where it stands,
  // so other errors pass through unchanged.
  if (prc != SQLITE_OK && r.having_at != std::string::npos &&
      std::strstr(sqlite3_errmsg(l->db), "HAVING") != nullptr) {
    // HAVING without GROUP BY: the whole result is one group.
    r.sql.insert(r.having_at, "GROUP BY NULL ");
    // The inserted text is 14 characters long. Offsets behind it move by as much, so that
    // OriginalOffset still points into the caller's text.
    for (auto &p : r.offsets) {
      if (p.first >= r.having_at) p.first += 14;
    }
    prc = sqlite3_prepare_v2(l->db, r.sql.c_str(), static_cast<int>(r.sql.size()), &c->stmt, &tail);
  }
  if (prc != SQLITE_OK) {
    // Message and offset are read before the statement is finalized, while they still belong to
    // the failed prepare.
    rc = MapSqliteError(l->db, prc);
    int offset = sqlite3_error_offset(l->db);
    // The engine counts in the rewritten text, so its offset is carried back to the original. An
    // unknown place is reported as 0, and large ones are held at 65535, the limit of the field.
    cda->parse_offset = static_cast<uint16_t>(
        std::min<size_t>(offset >= 0 ? OriginalOffset(r, static_cast<size_t>(offset)) : 0, 65535));
    sqlite3_finalize(c->stmt);
    c->stmt = nullptr;
    return Finish(scope, rc);
  }
  // Text with nothing but blanks or comments prepares without error and without a statement.
  if (c->stmt == nullptr) return Finish(scope, kNoStatement);
  if (r.kind == Kind::kQuery) {
    // What Rewrite took for a query must not change anything, since queries run outside the
    // transaction handling in Execute.
    if (!sqlite3_stmt_readonly(c->stmt)) return Finish(scope, kInvalidSql);
    Describe(l, c);
    // One define for each column, none of them set yet, so odefin and ofen can index by position.
    c->defines.assign(c->columns.size(), Define());
  }
  c->parsed = true;
  return Finish(scope, 0);
}

int odescr(OciCursorArea *cda, int position, int32_t *size, int16_t *internal_type, char *name,
           int32_t *name_length, int32_t *display_size, int16_t *precision, int16_t *scale,
           int16_t *nulls_allowed) {
  CallScope scope{"odescr", cda};
  int code, fault = 0;
  if (Enter(scope, &code, &fault)) return code;
  Cursor *c = FindCursor(cda);
  if (c == nullptr) return Finish(scope, kInvalidCursor);
  if (!c->parsed) return Finish(scope, kNoStatement);
  // Positions start at 1. The first one past the end gives OCI_NO_MORE_COLUMNS, by which a caller
  // that does not know the number of columns finds the last.
  if (position < 1 || static_cast<size_t>(position) > c->columns.size()) {
    return Finish(scope, OCI_NO_MORE_COLUMNS);
  }
  const Column &col = c->columns[static_cast<size_t>(position) - 1];
  if (size != nullptr) *size = col.type.size;
  if (internal_type != nullptr) *internal_type = fault == OCI_FAULT_TYPE_106 ? 106 : col.type.internal;
  if (name != nullptr && name_length != nullptr) {
    // On entry name_length is the size of the buffer, on return the number of characters stored. A
    // longer name is cut, and no closing zero is added.
    size_t n = std::min<size_t>(col.name.size(), static_cast<size_t>(std::max<int32_t>(*name_length, 0)));
    std::memcpy(name, col.name.data(), n);
    *name_length = static_cast<int32_t>(n);
  }
  if (display_size != nullptr) *display_size = col.type.display;
  if (precision != nullptr) *precision = col.type.precision;
  if (scale != nullptr) *scale = col.type.scale;
  if (nulls_allowed != nullptr) *nulls_allowed = col.nullable ? 1 : 0;
  return Finish(scope, 0);
}

// Checks the variable against the statement and remembers the caller's pointers under its
// upper-case name. No value is read here.
static int BindCommon(const char *call, OciCursorArea *cda, const std::string &raw_name,
                      const Bind &bind) {
  CallScope scope{call, cda};
  int code;
  if (Enter(scope, &code)) return code;
  Cursor *c = FindCursor(cda);
  if (c == nullptr) return Finish(scope, kInvalidCursor);
  if (!c->parsed) return Finish(scope, kNoStatement);
  std::string name = Upper(raw_name);
  scope.detail = "name=" + name + " type=" + std::to_string(bind.type) +
                 " length=" + std::to_string(bind.length);
  // At least a colon and one more character are needed.
  if (name.size() < 2 || name[0] != ':') return Finish(scope, kBadVariable);
  if (!KnownType(bind.type) || bind.value == nullptr) return Finish(scope, kInconsistentTypes);
  if (c->kind == Kind::kPlsql) {
    std::string block = Upper(c->rewritten.sql);
    size_t at = block.find(name);
    bool found = false;
    // Looks for the name as a whole word: ":A" does not count inside ":AB", so the search goes on
    // until the character after it is no letter, digit or underscore.
    while (at != std::string::npos && !found) {
      size_t after = at + name.size();
      found = after >= block.size() || !(std::isalnum(static_cast<unsigned char>(block[after])) ||
                                         block[after] == '_');
      at = block.find(name, at + 1);
    }
    if (!found) return Finish(scope, kBadVariable);
  } else if (c->stmt == nullptr || sqlite3_bind_parameter_index(c->stmt, name.c_str()) == 0) {
    return Finish(scope, kBadVariable);
  }
  // Binding the same name again replaces the earlier buffer.
  c->binds[name] = bind;
  return Finish(scope, 0);
}

int obndrn(OciCursorArea *cda, int marker, void *value, int value_length, int external_type,
           int scale, int16_t *indicators, const char *format, int format_length, int format_type) {
  (void)scale; (void)format; (void)format_length; (void)format_type;
  Bind b;
  b.value = static_cast<char *>(value);
  b.length = value_length;
  b.type = external_type;
  b.indicators = indicators;
  // Numbered markers are bound as names: marker 1 becomes ":1".
  return BindCommon("obndrn", cda, ":" + std::to_string(marker), b);
}

int obndrv(OciCursorArea *cda, const char *name, int name_length, void *value, int value_length,
           int external_type, int scale, int16_t *indicators, const char *format,
           int format_length, int format_type) {
  (void)scale; (void)format; (void)format_length; (void)format_type;
  // Only indicators are given here, so the arrays for lengths and codes stay null and GetValue
  // goes by value_length.
  Bind b;
  b.value = static_cast<char *>(value);
  b.length = value_length;
  b.type = external_type;
  b.indicators = indicators;
  std::string n = name == nullptr ? "" : name_length < 0 ? name : std::string(name, static_cast<size_t>(name_length));
  return BindCommon("obndrv", cda, n, b);
}

int obndra(OciCursorArea *cda, const char *name, int name_length, void *value, int value_length,
           int external_type, int scale, int16_t *indicators, uint16_t *lengths,
           uint16_t *codes, uint32_t max_elements, uint32_t *current_elements,
           const char *format, int format_length, int format_type) {
  (void)scale; (void)format; (void)format_length; (void)format_type;
  Bind b;
  b.value = static_cast<char *>(value);
  b.length = value_length;
  b.type = external_type;
  b.indicators = indicators;
  b.lengths = lengths;
  b.codes = codes;
  // Without a place to report the count, the variable is a plain one and holds a single element.
  b.max_elements = current_elements != nullptr ? max_elements : 1;
  b.current = current_elements;
  std::string n = name == nullptr ? "" : name_length < 0 ? name : std::string(name, static_cast<size_t>(name_length));
  return BindCommon("obndra", cda, n, b);
}

static int ExecuteCall(const char *call, OciCursorArea *cda, int iterations, int offset) {
  CallScope scope{call, cda};
  int code;
  if (Enter(scope, &code)) return code;
  Cursor *c = FindCursor(cda);
  if (c == nullptr) return Finish(scope, kInvalidCursor);
  Logon *l = LogonOf(c);
  if (l == nullptr) return Finish(scope, kNotLoggedOn);
  // At least one element must be left to run, so the offset has to lie below iterations.
  if (iterations < 1 || offset < 0 || offset >= iterations) return Finish(scope, kInvalidSql);
  scope.detail = "iterations=" + std::to_string(iterations);
  int rc = Execute(l, c, static_cast<uint32_t>(iterations), static_cast<uint32_t>(offset), cda);
  return Finish(scope, rc);
}

// A plain execution is an array execution of one element, starting at 0.
int oexec(OciCursorArea *cda) { return ExecuteCall("oexec", cda, 1, 0); }
int oexn(OciCursorArea *cda, int iterations, int row_offset) {
  return ExecuteCall("oexn", cda, iterations, row_offset);
}

int odefin(OciCursorArea *cda, int position, void *buffer, int buffer_length, int external_type,
           int scale, int16_t *indicators, const char *format, int format_length, int format_type,
           uint16_t *returned_lengths, uint16_t *column_codes) {
  (void)scale; (void)format; (void)format_length; (void)format_type;
  CallScope scope{"odefin", cda};
  int code;
  if (Enter(scope, &code)) return code;
  Cursor *c = FindCursor(cda);
  if (c == nullptr) return Finish(scope, kInvalidCursor);
  // Columns are known only after a query has been parsed, so a define comes between oparse and
  // ofen.
  if (!c->parsed || c->kind != Kind::kQuery) return Finish(scope, kNoStatement);
  scope.detail = "position=" + std::to_string(position) + " type=" + std::to_string(external_type);
  if (position < 1 || static_cast<size_t>(position) > c->columns.size()) {
    return Finish(scope, kVariableNotInList);
  }
  if (!KnownType(external_type) || buffer == nullptr || buffer_length < 0) {
    return Finish(scope, kInconsistentTypes);
  }
  // The pointers are kept until the next parse and written to by each fetch. For a batch they must
  // have room for as many elements as rows are asked for.
  Define &d = c->defines[static_cast<size_t>(position) - 1];
  d.set = true;
  d.buffer = static_cast<char *>(buffer);
  d.length = buffer_length;
  d.type = external_type;
  d.indicators = indicators;
  d.lengths = returned_lengths;
  d.codes = column_codes;
  return Finish(scope, 0);
}

int ofen(OciCursorArea *cda, int rows) {
  CallScope scope{"ofen", cda};
  int code;
  if (Enter(scope, &code)) return code;
  Cursor *c = FindCursor(cda);
  if (c == nullptr) return Finish(scope, kInvalidCursor);
  Logon *l = LogonOf(c);
  if (l == nullptr) return Finish(scope, kNotLoggedOn);
  // Execution comes first, and it must have succeeded.
  if (!c->executed || c->kind != Kind::kQuery) return Finish(scope, kFetchOutOfSequence);
  // Once the end is reached the statement is not stepped again, since the engine would start the
  // query over.
  if (c->done) return Finish(scope, OCI_END_OF_FETCH);
  if (rows < 1) rows = 1;
  int rc = 0;
  int delivered = 0;
  size_t n = c->columns.size();
  while (delivered < rows) {
    int step = sqlite3_step(c->stmt);
    // The end may come in the middle of a batch: the rows already stored are counted below, so a
    // caller has to use them although the code says end of fetch.
    if (step == SQLITE_DONE) {
      c->done = true;
      rc = OCI_END_OF_FETCH;
      break;
    }
    if (step != SQLITE_ROW) {
      rc = MapSqliteError(l->db, step);
      break;
    }
    size_t r = static_cast<size_t>(delivered);
    int row_rc = 0;
    for (size_t i = 0; i < n; ++i) {
      int internal = c->columns[i].type.internal;
      // Long columns are kept even without a define, because oflng reads them in pieces later.
      bool is_long = internal == 8 || internal == 24;
      const Define &d = c->defines[i];
      if (!d.set && !is_long) continue;
      View v = ColumnView(c->stmt, static_cast<int>(i));
      if (d.set) {
        int put = PutValue(v, d.type, d.buffer + r * static_cast<size_t>(d.length), d.length,
                           d.indicators != nullptr ? d.indicators + r : nullptr,
                           d.lengths != nullptr ? d.lengths + r : nullptr,
                           d.codes != nullptr ? d.codes + r : nullptr);
        // The first problem of a row is remembered, but its remaining columns are still written.
        if (put != 0 && row_rc == 0) row_rc = put;
      }
      if (is_long) {
        // The view ends with the next step, so the value is copied. Assigning into the same slot
        // reuses its memory from row to row.
        Val &keep = c->long_values[i];
        keep.kind = v.kind;
        keep.integer = v.integer;
        keep.real = v.real;
        keep.bytes.assign(v.data, v.size);
      }
    }
    // A row with a problem counts as delivered and ends the batch. The next fetch goes on with the
    // row after it.
    ++delivered;
    if (row_rc != 0) {
      rc = row_rc;
      break;
    }
  }
  c->delivered += static_cast<uint64_t>(delivered);
  // Counts up over the fetches since execution: batches of 10, 10 and 4 rows end at 24.
  cda->rows += static_cast<uint32_t>(delivered);
  scope.detail = "rows=" + std::to_string(rows) + " delivered=" + std::to_string(delivered);
  return Finish(scope, rc);
}

int oflng(OciCursorArea *cda, int position, void *buffer, int32_t buffer_length, int external_type,
          uint32_t *returned_length, int32_t offset) {
  CallScope scope{"oflng", cda};
  int code;
  if (Enter(scope, &code)) return code;
  if (returned_length != nullptr) *returned_length = 0;
  Cursor *c = FindCursor(cda);
  if (c == nullptr) return Finish(scope, kInvalidCursor);
  // Works on the last row fetched, so there must have been one. Reaching the end of the fetch does
  // not discard it.
  if (!c->executed || c->kind != Kind::kQuery || c->delivered == 0) {
    return Finish(scope, kFetchOutOfSequence);
  }
  if (position < 1 || static_cast<size_t>(position) > c->columns.size()) {
    return Finish(scope, kVariableNotInList);
  }
  int internal = c->columns[static_cast<size_t>(position) - 1].type.internal;
  if (internal != 8 && internal != 24) return Finish(scope, kInconsistentTypes);
  // Types 94 and 95 put four bytes of length in front, which come out of the buffer's size.
  int prefix = external_type == 94 || external_type == 95 ? 4 : 0;
  if (buffer == nullptr || buffer_length < prefix || offset < 0 ||
      !(external_type == 94 || external_type == 95 || external_type == 8 ||
        external_type == 24 || external_type == 1 || external_type == 23)) {
    return Finish(scope, kInconsistentTypes);
  }
  const Val &v = c->long_values[static_cast<size_t>(position) - 1];
  std::string data = v.kind == OCI_VALUE_TEXT || v.kind == OCI_VALUE_BINARY ? v.bytes : v.kind == OCI_VALUE_NULL ? "" : AsText(v);
  // Starting at or past the end gives an empty piece and success, by which the caller knows it has
  // everything. A value of 100000 bytes read in pieces of 32768 ends with 1696 bytes at offset
  // 98304.
  size_t from = std::min(data.size(), static_cast<size_t>(offset));
  size_t n = std::min(data.size() - from, static_cast<size_t>(buffer_length - prefix));
  char *out = static_cast<char *>(buffer);
  std::memcpy(out + prefix, data.data() + from, n);
  // The length in front is that of this piece; the same number goes to returned_length.
  PutLength(out, prefix, n);
  if (returned_length != nullptr) *returned_length = static_cast<uint32_t>(n);
  scope.detail = "position=" + std::to_string(position) + " piece=" + std::to_string(n);
  return Finish(scope, 0);
}

int oerhms(OciLogonArea *lda, int16_t code_in, char *buffer, int buffer_size) {
  // No area is attached, so asking for a message does not overwrite the return code in the
  // caller's logon area.
  CallScope scope{"oerhms", nullptr};
  (void)lda;
  int code, fault = 0;
  if (Enter(scope, &code, &fault)) return code;
  // Without room for the closing zero nothing is written, and the call succeeds.
  if (buffer == nullptr || buffer_size < 1) return Finish(scope, 0);
  if (fault == OCI_FAULT_EMPTY_TEXT) {
    buffer[0] = '\0';
    return Finish(scope, 0);
  }
  int number = code_in < 0 ? -code_in : code_in;
  char text[512];
  std::snprintf(text, sizeof text, "ORA-%05d: %s\n", number, ErrorText(code_in < 0 ? 0 : number));
  size_t n = std::strlen(text);
  size_t room = static_cast<size_t>(buffer_size) - 1;
  // A message too long for the buffer is cut, and its last character is made a newline again, so
  // that it ends as a complete one does.
  if (n > room) {
    n = room;
    if (n > 0) text[n - 1] = '\n';
  }
  std::memcpy(buffer, text, n);
  buffer[n] = '\0';
  return Finish(scope, 0);
}

}  // extern "C"
