// Test support: a scripted database driver that records its calls, for testing the agent core and
// its clients without a database.
#include "dbsv/test_driver.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "dbsv/agent.h"
#include "dbsv/driver_api.h"
#include "share/dataset.h"
#include "share/handle.h"

namespace testdriver {
namespace {

// Plays a database driver out of a script: tests or LoadScript fill one process-wide State with
// columns, rows, parameters and queued failures, and the slots answer from it. DRV_Init loads the
// script, then fills the table of slots the agent calls. Apart from ErrInfoSlot, a slot records
// its call, then answers a queued failure if there is one, and only after that checks its handle
// and does its work. Objects live in maps under the handles given out for them, and error texts
// wait on their object until they are read.
struct Failure {
  int code;
  std::vector<std::string> texts;
};

// Error state of one object. Scripted and QueueErrors append texts, and ErrInfoSlot hands them out
// and empties it, so a text is reported once.
struct Errors {
  int32_t native = 0;
  std::deque<std::string> texts;
};

struct ServerObject {
  Errors errors;
};

struct ConnectionObject {
  Errors errors;
  handle_t server = 0;
};

// A cursor owns its parameter set. Two flags decide what it may do: Execute needs prepared, Fetch
// needs open.
struct CursorObject {
  Errors errors;
  handle_t connection = 0;
  std::string name;
  std::string statement;
  bool prepared = false;
  bool open = false;
  // Index of the next row to fetch in State::rows. The rows are shared by all cursors, but each
  // cursor keeps its own place.
  size_t next_row = 0;
  Dataset *parameters = nullptr;

  ~CursorObject() {
    if (parameters != nullptr) {
      Dataset_Done(parameters);
      free(parameters);
    }
  }
};

struct IntOrText {
  bool is_int = false;
  int32_t number = 0;
  std::string text;
};

// What the script asks for and what the calls have left behind, shared by all slots. The queues
// are keyed by slot number, the same number Record writes, and are used first in, first out.
struct State {
  std::map<int, std::deque<Failure>> failures;
  std::vector<Column> columns;
  std::vector<std::vector<std::optional<std::string>>> rows;
  std::map<uint32_t, IntOrText> parameters;
  bool init_fails = false;
  bool scroll_slots = false;
  std::vector<Call> calls;
  FILE *record = nullptr;
  int cursor_serial = 0;
  int term_hook_keeps = -1;  // -1: no hook
  std::vector<Column> param_descs;                            // none: one integer "P1"
  std::optional<std::vector<std::optional<std::string>>> output_row;  // a fetch of 0 rows
  std::map<int, std::deque<int>> statuses;  // answered after the slot did its work
};

State &S() {
  static State *state = new State;  // lives for the process; freed objects are tracked below
  return *state;
}

// A table that is all zero but for its tag. Reset puts the tags back after HandleDone, so the
// tables start each test with the same tags.
HandleTable TableWithTag(uns32 tag) {
  HandleTable table;
  memset(&table, 0, sizeof table);
  table.tag = tag;
  return table;
}

HandleTable srvHandles = TableWithTag(QOR_TAG_SERVERS);
HandleTable conHandles = TableWithTag(QOR_TAG_CONNECTIONS);
HandleTable crsHandles = TableWithTag(QOR_TAG_CURSORS);

// Every registered object, so Reset can free what a test left open.
std::map<handle_t, std::unique_ptr<ServerObject>> g_servers;
// These maps own the objects, while the handle tables hold plain pointers to them. An end slot
// therefore unregisters the handle before it erases the entry, so that no handle leads to a freed
// object.
std::map<handle_t, std::unique_ptr<ConnectionObject>> g_connections;
std::map<handle_t, std::unique_ptr<CursorObject>> g_cursors;

const char *Or(const char *text, const char *fallback = "-") {
  return text != nullptr ? text : fallback;
}

std::string Hex(uint32_t v) {
  char buffer[16];
  snprintf(buffer, sizeof buffer, "0x%08x", v);
  return buffer;
}

// Keeps the call in memory for Calls and, when DRV_Init opened a record file, adds a line such as
// "19 0x00000005 rows=2". The flush after each line lets another process read it at once and keeps
// it if this one is killed.
void Record(int slot, handle_t handle, const std::string &args) {
  State &s = S();
  s.calls.push_back({slot, handle, args});
  if (s.record != nullptr) {
    fprintf(s.record, "%d %s %s\n", slot, Hex(handle).c_str(), args.c_str());
    fflush(s.record);
  }
}

// Clears the pointer too, so that the destructor of the cursor does not release the set a second
// time.
void FreeParameters(CursorObject *cursor) {
  if (cursor->parameters != nullptr) {
    Dataset_Done(cursor->parameters);
    free(cursor->parameters);
    cursor->parameters = nullptr;
  }
}

// Tries the three tables in turn. Null means that the handle belongs to no registered object,
// which the parameter slots and ErrInfoSlot use as their handle check.
Errors *ErrorsOf(handle_t handle) {
  if (auto *c = static_cast<CursorObject *>(HandleValidate(&crsHandles, handle))) return &c->errors;
  if (auto *c = static_cast<ConnectionObject *>(HandleValidate(&conHandles, handle))) {
    return &c->errors;
  }
  if (auto *s = static_cast<ServerObject *>(HandleValidate(&srvHandles, handle))) {
    return &s->errors;
  }
  return nullptr;
}

// Answers a scripted failure of the slot, if one is queued; -1 otherwise.
// The status a slot answers after doing its work: the next one scripted, else fallback.
int Status(int slot, int fallback = 0) {
  auto &queue = S().statuses[slot];
  if (queue.empty()) return fallback;
  int code = queue.front();
  queue.pop_front();
  return code;
}

// Takes the next queued failure of the slot and puts its texts on the object of error_handle. The
// code is answered even when that handle validates in no table; the texts are then dropped.
// Callers stop at any code of 0 or more, so a queued 0 makes a slot answer success without doing
// its work.
int Scripted(int slot, handle_t error_handle) {
  auto &queue = S().failures[slot];
  if (queue.empty()) return -1;
  Failure f = queue.front();
  queue.pop_front();
  if (Errors *errors = ErrorsOf(error_handle)) {
    for (const std::string &t : f.texts) errors->texts.push_back(t);
  }
  return f.code;
}

CursorObject *CursorOf(handle_t h) {
  return static_cast<CursorObject *>(HandleValidate(&crsHandles, h));
}
ConnectionObject *ConnectionOf(handle_t h) {
  return static_cast<ConnectionObject *>(HandleValidate(&conHandles, h));
}

// Starts the scripted rows from the first one again, so executing a cursor twice gives the same
// rows twice.
void OpenResult(CursorObject *cursor) {
  cursor->open = true;
  cursor->next_row = 0;
}

// Builds a description array from the scripted columns, for the caller to free or pass on. The
// script gives one length for a column, so it serves as transfer length, precision and display
// size alike. On a null answer *count is left unset.
Coldesc *Describe(uint16_t *count) {
  const auto &columns = S().columns;
  Coldesc *descs = AllocColdesc(static_cast<int>(columns.size()));
  if (descs == nullptr) return nullptr;
  for (size_t i = 0; i < columns.size(); ++i) {
    Coldesc &d = descs[i];
    snprintf(d.name, sizeof d.name, "%s", columns[i].name.c_str());
    d.sqltype = columns[i].sqltype;
    d.ctype = columns[i].ctype;
    d.transfer_length = columns[i].transfer_length;
    d.precision = columns[i].transfer_length;
    d.display_size = columns[i].transfer_length;
    d.nullable = 1;
  }
  *count = static_cast<uint16_t>(columns.size());
  return descs;
}

// Bytes of a hexadecimal text ("01AB"); other characters end it.
std::string HexBytes(const std::string &text) {
  std::string bytes;
  // Works by pairs: "01AB" gives the bytes 0x01 and 0xAB, "01A" gives only 0x01 because a single
  // last digit makes no pair.
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    char pair[3] = {text[i], text[i + 1], 0};
    char *end = nullptr;
    long b = strtol(pair, &end, 16);
    // Both characters must be digits: for "0G" strtol stops after the 0, and the text ends there.
    if (end != pair + 2) break;
    bytes += static_cast<char>(b);
  }
  return bytes;
}

template <class T>
void Put(unsigned char *cell, T value) {
  memcpy(cell, &value, sizeof value);
}

// Writes a script value into a cell of the column's type: numbers parsed, dates as
// YYYY-MM-DD, times as HH:MM:SS, timestamps as "YYYY-MM-DD HH:MM:SS[.nanoseconds]", binary values
// in hexadecimal; texts cut to the cell. False when the value does not fit the type.
bool FillCell(const Coldata &col, unsigned char *cell, const std::string &v) {
  const char *t = v.c_str();
  switch (col.ctype) {
    case QOR_C_BIT: case QOR_C_UTINYINT: Put<uint8_t>(cell, static_cast<uint8_t>(strtoul(t, nullptr, 10))); return true;
    case QOR_C_STINYINT: Put<int8_t>(cell, static_cast<int8_t>(strtol(t, nullptr, 10))); return true;
    case QOR_C_SSHORT: Put<int16_t>(cell, static_cast<int16_t>(strtol(t, nullptr, 10))); return true;
    case QOR_C_USHORT: Put<uint16_t>(cell, static_cast<uint16_t>(strtoul(t, nullptr, 10))); return true;
    case QOR_C_SLONG: Put<int32_t>(cell, static_cast<int32_t>(strtol(t, nullptr, 10))); return true;
    case QOR_C_ULONG: Put<uint32_t>(cell, static_cast<uint32_t>(strtoul(t, nullptr, 10))); return true;
    case QOR_C_FLOAT: Put<float>(cell, strtof(t, nullptr)); return true;
    case QOR_C_DOUBLE: Put<double>(cell, strtod(t, nullptr)); return true;
    case QOR_C_DATE: {
      int y = 0; unsigned m = 0, d = 0;
      if (sscanf(t, "%d-%u-%u", &y, &m, &d) != 3) return false;
      Put(cell, DateCell{static_cast<sgn16>(y), static_cast<uns16>(m), static_cast<uns16>(d)});
      return true;
    }
    case QOR_C_TIME: {
      unsigned h = 0, mi = 0, sec = 0;
      if (sscanf(t, "%u:%u:%u", &h, &mi, &sec) != 3) return false;
      Put(cell, TimeCell{static_cast<uns16>(h), static_cast<uns16>(mi), static_cast<uns16>(sec)});
      return true;
    }
    case QOR_C_TIMESTAMP: {
      int y = 0; unsigned mo = 0, d = 0, h = 0, mi = 0, sec = 0, f = 0;
      // Six parts are enough, since the fraction is optional; without one f stays 0.
      if (sscanf(t, "%d-%u-%u %u:%u:%u.%u", &y, &mo, &d, &h, &mi, &sec, &f) < 6) return false;
      TimestampCell ts{};
      ts.year = static_cast<sgn16>(y);
      ts.month = static_cast<uns16>(mo); ts.day = static_cast<uns16>(d);
      ts.hour = static_cast<uns16>(h); ts.minute = static_cast<uns16>(mi);
      ts.second = static_cast<uns16>(sec); ts.fraction = f;
      Put(cell, ts);
      return true;
    }
    case QOR_C_LONGCHAR: case QOR_C_LONGBIN: {
      std::string bytes = col.ctype == QOR_C_LONGBIN ? HexBytes(v) : v;
      LongValue value;
      value.length = static_cast<uns32>(bytes.size());
      // One byte more than the value: it holds a closing zero that length does not count, and it
      // keeps an empty value from asking malloc for 0 bytes.
      value.data = static_cast<unsigned char *>(malloc(bytes.size() + 1));
      if (value.data == nullptr) return false;
      memcpy(value.data, bytes.data(), bytes.size());
      value.data[bytes.size()] = 0;
      // The cell holds only length and pointer, so from here the buffer belongs to the data set.
      Put(cell, value);
      return true;
    }
    case QOR_C_BINARY: {
      std::string bytes = HexBytes(v);
      memcpy(cell, bytes.data(), std::min<size_t>(bytes.size(), col.element_length));
      return true;
    }
    case QOR_C_VCHAR8: case QOR_C_VCHAR16: case QOR_C_VCHAR32:
    case QOR_C_VBIN8: case QOR_C_VBIN16: case QOR_C_VBIN32: {
      // Relies on the order of the type codes: the three VCHAR codes follow one another, the three
      // VBIN codes do too and come after them. The distance from the first of its group then gives
      // kind 0, 1 or 2 and a length prefix of 1, 2 or 4 bytes.
      bool binary = col.ctype >= QOR_C_VBIN8;
      std::string bytes = binary ? HexBytes(v) : v;
      int kind = (col.ctype - (binary ? QOR_C_VBIN8 : QOR_C_VCHAR8));
      uint32_t width = kind == 0 ? 1 : kind == 1 ? 2 : 4;
      // Keeps the subtraction below from wrapping round when the cell cannot even hold its prefix.
      if (col.element_length < width) return false;
      uint32_t length = static_cast<uint32_t>(
          std::min<size_t>(bytes.size(), col.element_length - width));
      // The prefix must be able to hold the length: with a 300-byte cell and a 1-byte prefix, 299
      // bytes would have room but only 255 are kept.
      if (width == 1 && length > 0xFF) length = 0xFF;
      if (width == 2 && length > 0xFFFF) length = 0xFFFF;
      if (width == 1) cell[0] = static_cast<unsigned char>(length);
      else if (width == 2) Put<uint16_t>(cell, static_cast<uint16_t>(length));
      else Put<uint32_t>(cell, length);
      memcpy(cell + width, bytes.data(), length);
      return true;
    }
    case QOR_C_CHAR: {
      // A fixed-length text is padded with blanks, as a CHAR column is.
      size_t len = std::min<size_t>(v.size(), col.element_length);
      memset(cell, ' ', col.element_length);
      memcpy(cell, v.data(), len);
      return true;
    }
    default: {
      // There must be room for the closing zero: a cell of 5 bytes keeps "abcd" of "abcdef".
      if (col.element_length == 0) return false;
      size_t len = std::min<size_t>(v.size(), col.element_length - 1);
      memcpy(cell, v.data(), len);
      cell[len] = 0;
      return true;
    }
  }
}

// One data set row from script values, typed by the descriptions.
int FillSetRow(Dataset *set, size_t r, const std::vector<std::optional<std::string>> &row) {
  // Stops at the shorter of the two, so extra script values are ignored and columns without a
  // value stay as AllocDataset left them, as NULL values do.
  for (size_t c = 0; c < set->columns_in_use && c < row.size(); ++c) {
    Coldata &col = set->columns[c];
    if (!row[c].has_value()) continue;
    if (!FillCell(col, Dataset_Cell(&col, static_cast<unsigned>(r)), *row[c])) return 15;
    // Set only once the cell is written, so a value that could not be written is not marked as
    // present.
    col.indicators[r] = 0;
  }
  return 0;
}

// The fetch of 0 rows: the output values, typed by the parameter descriptions that are not
// plain inputs; no scripted values give an empty set.
int FillOutputRow(Dataset *set) {
  std::vector<Coldesc> descs;
  for (const Column &p : S().param_descs) {
    // Only names that begin with * are outputs: with parameters P1 and *P2 and an output row of
    // one value, the set gets a single column *P2.
    if (p.name.compare(0, 1, "*") != 0) continue;
    Coldesc d{};
    snprintf(d.name, sizeof d.name, "%s", p.name.c_str());
    d.sqltype = p.sqltype;
    d.ctype = p.ctype;
    d.transfer_length = p.transfer_length;
    descs.push_back(d);
  }
  if (!S().output_row.has_value() || descs.empty()) return 0;
  int code = AllocDataset(descs.data(), static_cast<unsigned>(descs.size()), 1, set);
  if (code != 0) return code;
  code = FillSetRow(set, 0, *S().output_row);
  if (code == 0) set->rows_in_use = 1;
  return code;
}

int FillRows(CursorObject *cursor, uint16_t wanted, Dataset *set) {
  const State &s = S();
  // With 5 rows and 2 wanted, successive fetches give 2, 2 and 1 rows, and the next one finds
  // nothing left.
  size_t left = s.rows.size() - cursor->next_row;
  if (left == 0) return 82;  // IM907: no data found
  size_t n = std::min<size_t>(left, wanted);
  uint16_t count = 0;
  Coldesc *descs = Describe(&count);
  if (descs == nullptr) return 16;
  int code = AllocDataset(descs, count, static_cast<unsigned>(n), set);
  free(descs);
  if (code != 0) return code;
  for (size_t r = 0; r < n; ++r) {
    // Each value is written as its column's type; one that cannot be is the agent's failure
    // (the cells written so far are released with the set).
    set->rows_in_use = static_cast<uint16_t>(r + 1);
    code = FillSetRow(set, r, s.rows[cursor->next_row + r]);
    if (code != 0) return code;
  }
  set->rows_in_use = static_cast<uint16_t>(n);
  // Moved on only after all rows are filled, so a failed fetch leaves the cursor where it was.
  cursor->next_row += n;
  return 0;
}

// Joins the arguments of a catalogue call for the record, with - for a null one: null, "dbo" and
// "t" give "-|dbo|t".
std::string Texts(std::initializer_list<const char *> texts) {
  std::string out;
  for (const char *t : texts) {
    if (!out.empty()) out += "|";
    out += Or(t);
  }
  return out;
}

// ---- The slots ----

int GetDrvParameter(handle_t h, uns32 id, void *buffer, uns32 size, uns16 *length) {
  // Only the low 16 bits of size count: 0x10040 is recorded, and used, as 64.
  Record(0, h, "id=" + Hex(id) + " size=" + std::to_string(size & 0xFFFF) +
                   (length == nullptr ? " length=none" : ""));
  int scripted = Scripted(0, h);
  if (scripted >= 0) return scripted;
  // The handle is only checked, not used to choose a value: parameters are kept once for the whole
  // driver.
  if (ErrorsOf(h) == nullptr) return 21;
  auto it = S().parameters.find(id);
  if (it == S().parameters.end()) return 1;
  if (it->second.is_int) {
    if (buffer != nullptr) memcpy(buffer, &it->second.number, 4);
    if (length != nullptr) *length = 4;
    return 0;
  }
  sgn16 copied = 0;
  int r = StrCopyOut(it->second.text.c_str(), static_cast<char *>(buffer),
                     static_cast<uns16>(size & 0xFFFF), &copied);
  if (length != nullptr) *length = static_cast<uns16>(copied);
  return r == 0 ? 0 : 19;
}

int SetDrvParameter(handle_t h, uns32 id, void *value) {
  // Bits 24 to 27 of the id name the kind of value: 0x02000007 gives 2, an integer, and 0x01000007
  // gives 1, a text.
  unsigned kind = (id >> 24) & 0xF;
  // An integer value is read here, before any check, so value must not be null for kind 2; a null
  // text is recorded as -.
  std::string shown = kind == 1   ? std::string("str=") + Or(static_cast<const char *>(value))
                      : kind == 2 ? "int=" + std::to_string(*static_cast<int32_t *>(value))
                                  : "value=?";
  Record(1, h, "id=" + Hex(id) + " " + shown);
  int scripted = Scripted(1, h);
  if (scripted >= 0) return scripted;
  if (ErrorsOf(h) == nullptr) return 21;
  IntOrText v;
  if (kind == 2) {
    v.is_int = true;
    v.number = *static_cast<int32_t *>(value);
  } else if (kind == 1) {
    v.text = Or(static_cast<const char *>(value), "");
  } else {
    return 1;
  }
  S().parameters[id] = v;
  return 0;
}

int ErrInfoSlot(handle_t h, ErrInfo *info) {
  Record(2, h, "");
  Errors *errors = ErrorsOf(h);
  if (errors == nullptr) return 21;
  info->native_error = errors->native;
  info->count = static_cast<uns32>(errors->texts.size());
  // One entry more than there are texts leaves a null at the end, and asks for an array even when
  // there are no texts.
  info->texts = static_cast<char **>(calloc(errors->texts.size() + 1, sizeof(char *)));
  if (info->texts == nullptr) return 16;
  for (size_t i = 0; i < errors->texts.size(); ++i) info->texts[i] = strdup(errors->texts[i].c_str());
  // Emptied last, so a failed allocation of the array leaves the errors for the next call.
  errors->texts.clear();
  errors->native = 0;
  return 0;
}

int ServerSlot(Server *server, handle_t *out) {
  Record(3, 0, std::string("options=") + Or(server->server_options) +
                   " type=" + Or(server->server_type));
  int scripted = Scripted(3, 0);
  if (scripted >= 0) return scripted;
  // Until the map takes it, the object belongs to this function, so a failed registration frees
  // it. The map entry needs the handle, so registration comes first.
  auto object = std::make_unique<ServerObject>();
  if (HandleRegister(&srvHandles, out, object.get()) != 0) return 16;
  g_servers[*out] = std::move(object);
  return 0;
}

int EndServer(handle_t h) {
  Record(4, h, "");
  int scripted = Scripted(4, h);
  if (scripted >= 0) return scripted;
  if (HandleValidate(&srvHandles, h) == nullptr) return 21;
  HandleUnregister(&srvHandles, h);
  // Connections opened under the server are left open; each ends through its own call or Reset.
  g_servers.erase(h);
  return 0;
}

int ConnectSlot(handle_t server, Connect *c, handle_t *out) {
  // Only the length of the password goes into the record: "secret" becomes "6 chars".
  std::string password = c != nullptr && c->password != nullptr
                             ? std::to_string(strlen(c->password)) + " chars"
                             : "none";
  Record(5, server,
         c == nullptr ? std::string("none")
                      : std::string("host=") + Or(c->host) + " type=" + Or(c->server_type) +
                            " db=" + Or(c->database) + " dsn=" + Or(c->dsn) +
                            " options=" + Or(c->options) + " ro=" +
                            std::to_string(c->read_only) + " user=" + Or(c->user) +
                            " password=" + password + " protocol=" + Or(c->protocol));
  int scripted = Scripted(5, server);
  if (scripted >= 0) return scripted;
  if (HandleValidate(&srvHandles, server) == nullptr) return 21;
  if (c == nullptr) return 21;
  auto object = std::make_unique<ConnectionObject>();
  object->server = server;
  if (HandleRegister(&conHandles, out, object.get()) != 0) return 16;
  g_connections[*out] = std::move(object);
  return 0;
}

int EndConnect(handle_t h) {
  Record(6, h, "");
  int scripted = Scripted(6, h);
  if (scripted >= 0) return scripted;
  if (ConnectionOf(h) == nullptr) return 21;
  HandleUnregister(&conHandles, h);
  g_connections.erase(h);
  return 0;
}

int CursorSlot(handle_t connection, handle_t *out) {
  Record(7, connection, "");
  int scripted = Scripted(7, connection);
  if (scripted >= 0) return scripted;
  if (ConnectionOf(connection) == nullptr) return 21;
  auto object = std::make_unique<CursorObject>();
  object->connection = connection;
  // Names run SQL_CUR1, SQL_CUR2 and so on, and Reset starts them over, so a test can expect fixed
  // names.
  object->name = "SQL_CUR" + std::to_string(++S().cursor_serial);
  if (HandleRegister(&crsHandles, out, object.get()) != 0) return 16;
  g_cursors[*out] = std::move(object);
  return 0;
}

int EndCursor(handle_t h) {
  Record(8, h, "");
  int scripted = Scripted(8, h);
  if (scripted >= 0) return scripted;
  CursorObject *cursor = CursorOf(h);
  if (cursor == nullptr) return 21;
  FreeParameters(cursor);
  HandleUnregister(&crsHandles, h);
  g_cursors.erase(h);
  return 0;
}

int GetCursorName(handle_t h, char *buffer, uns16 size, uns16 *length) {
  Record(9, h, "size=" + std::to_string(size));
  int scripted = Scripted(9, h);
  if (scripted >= 0) return scripted;
  CursorObject *cursor = CursorOf(h);
  if (cursor == nullptr) return 21;
  sgn16 copied = 0;
  int r = StrCopyOut(cursor->name.c_str(), buffer, size, &copied);
  if (length != nullptr) *length = static_cast<uns16>(copied);
  return r == 0 ? 0 : 19;
}

int SetCursorName(handle_t h, const char *name) {
  Record(10, h, std::string("name=") + Or(name));
  int scripted = Scripted(10, h);
  if (scripted >= 0) return scripted;
  CursorObject *cursor = CursorOf(h);
  if (cursor == nullptr) return 21;
  cursor->name = Or(name, "");
  return 0;
}

int Prepare(handle_t h, const char *sql) {
  Record(11, h, std::string("sql=") + Or(sql));
  int scripted = Scripted(11, h);
  if (scripted >= 0) return scripted;
  CursorObject *cursor = CursorOf(h);
  if (cursor == nullptr) return 21;
  cursor->statement = Or(sql, "");
  cursor->prepared = true;
  // A result of the earlier statement is gone: Fetch answers 64 until Execute opens a new one.
  cursor->open = false;
  return 0;
}

int Parameters(handle_t h, Dataset *set) {
  // Recorded before anything else because the failure path releases the set whose counts are read
  // here.
  Record(12, h, set == nullptr ? std::string("none")
                               : "columns=" + std::to_string(set->columns_in_use) +
                                     " rows=" + std::to_string(set->rows_in_use));
  CursorObject *cursor = CursorOf(h);
  // The data set is the driver's from now on, whatever the answer.
  auto release = [set]() {
    if (set != nullptr) {
      Dataset_Done(set);
      free(set);
    }
  };
  int scripted = Scripted(12, h);
  if (scripted >= 0 || cursor == nullptr) {
    release();
    return scripted >= 0 ? scripted : 21;
  }
  FreeParameters(cursor);
  cursor->parameters = set;
  return 0;
}

int Execute(handle_t h) {
  Record(13, h, "");
  int scripted = Scripted(13, h);
  if (scripted >= 0) return scripted;
  CursorObject *cursor = CursorOf(h);
  if (cursor == nullptr) return 21;
  if (!cursor->prepared) return 22;
  OpenResult(cursor);
  // The result is opened whatever status is scripted: after "status 13 5" this answers 5 and the
  // rows can still be fetched.
  return Status(13);
}

int ExecuteN(handle_t h, uns16 first, uns16 second, uns16 *out) {
  Record(14, h, "first=" + std::to_string(first) + " second=" + std::to_string(second));
  int scripted = Scripted(14, h);
  if (scripted >= 0) return scripted;
  if (out != nullptr) *out = 0;
  // No cursor gets past this slot: a valid one is answered 43 unless a script says otherwise.
  return CursorOf(h) == nullptr ? 21 : 43;
}

int DescribeColumns(handle_t h, uns16 *count, Coldesc **descs) {
  Record(15, h, "");
  int scripted = Scripted(15, h);
  if (scripted >= 0) return scripted;
  if (CursorOf(h) == nullptr) return 21;
  *descs = Describe(count);
  return *descs == nullptr ? 16 : 0;
}

int DescribeParams(handle_t h, uns16 *count, Coldesc **descs) {
  Record(16, h, "");
  int scripted = Scripted(16, h);
  if (scripted >= 0) return scripted;
  if (CursorOf(h) == nullptr) return 21;
  if (!S().param_descs.empty()) {
    const auto &params = S().param_descs;
    *descs = AllocColdesc(static_cast<int>(params.size()));
    if (*descs == nullptr) return 16;
    for (size_t i = 0; i < params.size(); ++i) {
      Coldesc &d = (*descs)[i];
      snprintf(d.name, sizeof d.name, "%s", params[i].name.c_str());
      d.sqltype = params[i].sqltype;
      d.ctype = params[i].ctype;
      d.transfer_length = params[i].transfer_length;
      d.precision = params[i].transfer_length;
      d.nullable = 1;
    }
    *count = static_cast<uns16>(params.size());
    return 0;
  }
  *count = 1;
  *descs = AllocColdesc(1);
  if (*descs == nullptr) return 16;
  snprintf((*descs)[0].name, sizeof (*descs)[0].name, "P1");
  (*descs)[0].sqltype = 4;
  (*descs)[0].ctype = 5;
  return 0;
}

int NativeSQL(handle_t h, const char *sql, char *buffer, uns16 size, uns16 *length) {
  Record(17, h, std::string("sql=") + Or(sql) + " size=" + std::to_string(size));
  int scripted = Scripted(17, h);
  if (scripted >= 0) return scripted;
  if (ConnectionOf(h) == nullptr) return 21;
  sgn16 copied = 0;
  int r = StrCopyOut(Or(sql, ""), buffer, size, &copied);
  if (length != nullptr) *length = static_cast<uns16>(copied);
  return r == 0 ? 0 : 19;
}

int Bind(handle_t h, uns16 count, Bindesc *binds) {
  std::string args = "count=" + std::to_string(count);
  if (count > 0 && binds != nullptr) {
    args += " first=" + std::to_string(binds[0].sqltype) + "/" + std::to_string(binds[0].ctype);
  }
  Record(18, h, args);
  int scripted = Scripted(18, h);
  if (scripted >= 0) return scripted;
  return CursorOf(h) == nullptr ? 21 : 0;
}

int Fetch(handle_t h, uns16 rows, Dataset *set) {
  Record(19, h, "rows=" + std::to_string(rows));
  int scripted = Scripted(19, h);
  if (scripted >= 0) return scripted;
  CursorObject *cursor = CursorOf(h);
  if (cursor == nullptr) return 21;
  if (!cursor->open) return 64;  // 24000: invalid cursor state
  if (rows == 0) return FillOutputRow(set);  // the output-parameter fetch, never a result row
  return FillRows(cursor, rows, set);
}

// The common course of slots that need only a valid cursor. success is the answer when nothing
// goes wrong, so MoreResults can pass 73.
int CursorOnly(int slot, handle_t h, int success = 0) {
  Record(slot, h, "");
  int scripted = Scripted(slot, h);
  if (scripted >= 0) return scripted;
  return CursorOf(h) == nullptr ? 21 : success;
}

int Close(handle_t h) {
  int r = CursorOnly(20, h);
  if (r == 0) CursorOf(h)->open = false;
  return r;
}

int ConnectionOnly(int slot, handle_t h) {
  Record(slot, h, "");
  int scripted = Scripted(slot, h);
  if (scripted >= 0) return scripted;
  return ConnectionOf(h) == nullptr ? 21 : 0;
}

int Commit(handle_t h) { return ConnectionOnly(21, h); }
int Rollback(handle_t h) { return ConnectionOnly(22, h); }

// The conversion rows of kind 1: a fixed pair, enough for callers to see rows arrive.
ParameterConversion g_conversions[] = {{1, 254, 0x1}, {5, 10, 0x3}};

int GetOpTable(handle_t h, OpTable *table) {
  Record(23, h, "kind=" + std::to_string(table != nullptr ? table->kind : -1));
  int scripted = Scripted(23, h);
  if (scripted >= 0) return scripted;
  if (ConnectionOf(h) == nullptr) return 21;
  // Kind 1 is the only table there is. The rows handed out are the static pair, not a copy, so
  // they stay the driver's.
  if (table == nullptr || table->kind != 1) return 43;
  table->count = 2;
  table->rows = g_conversions;
  return 0;
}

int MoreResults(handle_t h) {
  // A 73 from CursorOnly sends the call on to the status queue; anything else, 21 for a bad cursor
  // for example, is the answer.
  int r = CursorOnly(24, h, 73);
  if (r != 73) return r;
  // A scripted status stands for a further result (0, with the rows read again) or 80.
  int status = Status(24, 73);
  if (status == 0) OpenResult(CursorOf(h));
  return status;
}

// The common course of the catalogue slots. They open the same scripted rows an executed statement
// would, and mark the cursor as prepared so that Execute can run it again.
int Catalogue(int slot, handle_t h, const std::string &args) {
  Record(slot, h, args);
  int scripted = Scripted(slot, h);
  if (scripted >= 0) return scripted;
  CursorObject *cursor = CursorOf(h);
  if (cursor == nullptr) return 21;
  cursor->prepared = true;
  OpenResult(cursor);
  return 0;
}

int DDColumnPrivilegesSlot(handle_t h, DDColumnPrivileges *a) {
  return Catalogue(25, h, a ? Texts({a->qualifier, a->owner, a->table, a->column}) : "none");
}
int DDColumnsSlot(handle_t h, DDColumns *a) {
  return Catalogue(26, h, a ? Texts({a->qualifier, a->owner, a->table, a->column}) : "none");
}
int DDForeignKeysSlot(handle_t h, DDForeignKeys *a) {
  return Catalogue(27, h,
                   a ? Texts({a->pk_qualifier, a->pk_owner, a->pk_table, a->fk_qualifier,
                              a->fk_owner, a->fk_table})
                     : "none");
}
int DDPrimaryKeysSlot(handle_t h, DDPrimaryKeys *a) {
  return Catalogue(28, h, a ? Texts({a->qualifier, a->owner, a->table}) : "none");
}
int DDProcedureColumnsSlot(handle_t h, DDProcedureColumns *a) {
  return Catalogue(29, h, a ? Texts({a->qualifier, a->owner, a->procedure, a->column}) : "none");
}
int DDProceduresSlot(handle_t h, DDProcedures *a) {
  return Catalogue(30, h, a ? Texts({a->qualifier, a->owner, a->procedure}) : "none");
}
int DDSpecialColumnsSlot(handle_t h, DDSpecialColumns *a) {
  return Catalogue(31, h,
                   a ? Texts({a->qualifier, a->owner, a->table}) + " " +
                           std::to_string(a->column_type) + "/" + std::to_string(a->scope) + "/" +
                           std::to_string(a->nullable)
                     : "none");
}
int DDStatisticsSlot(handle_t h, DDStatistics *a) {
  return Catalogue(32, h,
                   a ? Texts({a->qualifier, a->owner, a->table}) + " " +
                           std::to_string(a->unique) + "/" + std::to_string(a->accuracy)
                     : "none");
}
int DDTablePrivilegesSlot(handle_t h, DDTablePrivileges *a) {
  return Catalogue(33, h, a ? Texts({a->qualifier, a->owner, a->table}) : "none");
}
int DDTablesSlot(handle_t h, DDTables *a) {
  return Catalogue(34, h, a ? Texts({a->qualifier, a->owner, a->table, a->table_types}) : "none");
}
int DDTypeInfoSlot(handle_t h, sgn16 type) {
  return Catalogue(35, h, "type=" + std::to_string(type));
}

int ExtendedFetch(handle_t h, RowSet **rowset, sgn32 first, uns32 *rows, sgn32 *total) {
  Record(36, h, "first=" + std::to_string(first));
  int scripted = Scripted(36, h);
  if (scripted >= 0) return scripted;
  if (CursorOf(h) == nullptr) return 21;
  int r = RS_Create(rowset, 1);
  if (r != 0) return r;
  *rows = 1;
  *total = -1;
  return 0;
}

int SetPos(handle_t h, sgn32 row, uns16 operation, uns16 lock, uns16 **status, uns32 *count,
           Dataset *values, uns16 *columns, uns32 column_count) {
  Record(37, h, "row=" + std::to_string(row) + " op=" + std::to_string(operation) +
                    " lock=" + std::to_string(lock) +
                    " values=" + (values ? std::to_string(values->columns_in_use) : "none") +
                    " columns=" + std::to_string(column_count));
  // Both the data set and the column numbers are the driver's now.
  if (values != nullptr) {
    // Released before the scripted answer is looked up, so a failing call frees them as well; the
    // record above had to read values first.
    Dataset_Done(values);
    free(values);
  }
  free(columns);
  int scripted = Scripted(37, h);
  if (scripted >= 0) return scripted;
  if (CursorOf(h) == nullptr) return 21;
  *status = static_cast<uns16 *>(calloc(2, sizeof(uns16)));
  if (*status == nullptr) return 16;
  *count = 2;
  return 0;
}

}  // namespace

// Puts the driver back to an empty script with no open objects, for the next test. The record file
// and the count of the termination hook are kept.
void Reset() {
  State &s = S();
  for (auto &entry : g_cursors) FreeParameters(entry.second.get());
  g_cursors.clear();
  g_connections.clear();
  g_servers.clear();
  HandleDone(&srvHandles);
  HandleDone(&conHandles);
  HandleDone(&crsHandles);
  srvHandles.tag = QOR_TAG_SERVERS;
  conHandles.tag = QOR_TAG_CONNECTIONS;
  crsHandles.tag = QOR_TAG_CURSORS;
  s.failures.clear();
  s.columns.clear();
  s.rows.clear();
  s.parameters.clear();
  s.init_fails = false;
  s.scroll_slots = false;
  s.calls.clear();
  s.cursor_serial = 0;
  s.param_descs.clear();
  s.output_row.reset();
  s.statuses.clear();
}

// Failures of a slot queue up: two calls to FailNext for slot 13 make the next two Execute calls
// fail, in that order.
void FailNext(int slot, int code, const std::vector<std::string> &texts) {
  S().failures[slot].push_back({code, texts});
}

// Texts are added behind those already waiting, while native replaces the earlier number. A handle
// that validates nowhere is ignored.
void QueueErrors(uint32_t handle, const std::vector<std::string> &texts, int32_t native) {
  if (Errors *errors = ErrorsOf(handle)) {
    errors->native = native;
    for (const std::string &t : texts) errors->texts.push_back(t);
  }
}

// Replaces the result for all cursors. An open cursor keeps its next_row, so set a result before
// the cursor is executed and not between its fetches.
void SetResult(const std::vector<Column> &columns,
               const std::vector<std::vector<std::optional<std::string>>> &rows) {
  S().columns = columns;
  S().rows = rows;
}

void SetIntParameter(uint32_t id, int32_t value) {
  IntOrText v;
  v.is_int = true;
  v.number = value;
  S().parameters[id] = v;
}

void SetStringParameter(uint32_t id, const std::string &value) {
  IntOrText v;
  v.text = value;
  S().parameters[id] = v;
}

void SetInitFails(bool fails) { S().init_fails = fails; }
void SetScrollSlots(bool filled) { S().scroll_slots = filled; }

const std::vector<Call> &Calls() { return S().calls; }
void ClearCalls() { S().calls.clear(); }

// A parameter set counts as an object of its own: one server, one connection and one cursor with
// parameters give 4. Once every object has been ended the answer is 0, so a test can check that
// nothing was left open.
int OpenObjects() {
  int parameter_sets = 0;
  for (auto &entry : g_cursors) parameter_sets += entry.second->parameters != nullptr;
  return static_cast<int>(g_servers.size() + g_connections.size() + g_cursors.size()) +
         parameter_sets;
}

// Runs the script line by line, one verb with its arguments on each; blank lines and those
// starting with # are skipped. An unknown verb or a missing argument stops it with false, and what
// the lines before it set stays set. Row lines add to the result, in contrast to SetResult, which
// replaces it.
bool LoadScript(const std::string &path) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string verb;
    if (!(words >> verb) || verb[0] == '#') continue;
    std::string rest;
    // The rest of the line with leading blanks removed; blanks inside it and at its end belong to
    // the value.
    auto tail = [&words]() {
      std::string t;
      std::getline(words, t);
      size_t b = t.find_first_not_of(' ');
      return b == std::string::npos ? std::string() : t.substr(b);
    };
    auto split = [](const std::string &text) {
      std::vector<std::string> parts;
      // No text gives no parts, so a fail line may leave the texts out. Empty fields between bars
      // are kept, so "a||b" gives three parts.
      if (text.empty()) return parts;
      size_t start = 0;
      for (;;) {
        size_t bar = text.find('|', start);
        parts.push_back(text.substr(start, bar - start));
        if (bar == std::string::npos) break;
        start = bar + 1;
      }
      return parts;
    };
    if (verb == "init-fail") {
      SetInitFails(true);
    } else if (verb == "term-hook") {
      if (!(words >> S().term_hook_keeps)) return false;
    } else if (verb == "scroll-slots") {
      SetScrollSlots(true);
    } else if (verb == "fail") {
      int slot, code;
      if (!(words >> slot >> code)) return false;
      // "fail 13 22 first|second" makes the next Execute answer 22 and puts two texts on its
      // cursor.
      FailNext(slot, code, split(tail()));
    } else if (verb == "column") {
      Column c;
      if (!(words >> c.name >> c.ctype >> c.sqltype >> c.transfer_length)) return false;
      if (c.ctype < 0 || c.ctype > QOR_C_MAX) return false;
      S().columns.push_back(c);
    } else if (verb == "paramdesc") {
      Column c;
      if (!(words >> c.name >> c.ctype >> c.sqltype >> c.transfer_length)) return false;
      S().param_descs.push_back(c);
    } else if (verb == "status") {
      int slot, code;
      if (!(words >> slot >> code)) return false;
      S().statuses[slot].push_back(code);
    } else if (verb == "outrow") {
      std::vector<std::optional<std::string>> row;
      std::string text = tail();
      for (const std::string &v : text.empty() ? std::vector<std::string>{""} : split(text)) {
        row.push_back(v == "\\N" ? std::nullopt : std::optional<std::string>(v));
      }
      // A later outrow line replaces the earlier one, where row lines add rows.
      S().output_row = row;
    } else if (verb == "row") {
      std::vector<std::optional<std::string>> row;
      std::string text = tail();
      // An empty line is one empty value, not a row of NULLs.
      for (const std::string &v : text.empty() ? std::vector<std::string>{""} : split(text)) {
        // The field \N stands for NULL: "1|\N|" gives 1, NULL and an empty text.
        row.push_back(v == "\\N" ? std::nullopt : std::optional<std::string>(v));
      }
      S().rows.push_back(row);
    } else if (verb == "param") {
      std::string id, kind;
      if (!(words >> id >> kind)) return false;
      // The id is read as hexadecimal with or without 0x, so it can be written as the record shows
      // it.
      uint32_t number = static_cast<uint32_t>(strtoul(id.c_str(), nullptr, 16));
      if (kind == "int") {
        int32_t v;
        if (!(words >> v)) return false;
        SetIntParameter(number, v);
      } else {
        SetStringParameter(number, tail());
      }
    } else {
      return false;
    }
  }
  return true;
}

// The table DRV_Init hands to the agent.
DriverOps g_ops;

void FillOps(DriverOps *ops) {
  // Slots not filled below stay null, which is how ExtendedFetch and SetPos are absent without
  // scroll-slots.
  memset(ops, 0, sizeof *ops);
  ops->GetDrvParameter = GetDrvParameter;
  ops->SetDrvParameter = SetDrvParameter;
  ops->ErrInfo = ErrInfoSlot;
  ops->Server = ServerSlot;
  ops->EndServer = EndServer;
  ops->Connect = ConnectSlot;
  ops->EndConnect = EndConnect;
  ops->Cursor = CursorSlot;
  ops->EndCursor = EndCursor;
  ops->GetCursorName = GetCursorName;
  ops->SetCursorName = SetCursorName;
  ops->Prepare = Prepare;
  ops->Parameters = Parameters;
  ops->Execute = Execute;
  ops->ExecuteN = ExecuteN;
  ops->DescribeColumns = DescribeColumns;
  ops->DescribeParams = DescribeParams;
  ops->NativeSQL = NativeSQL;
  ops->Bind = Bind;
  ops->Fetch = Fetch;
  ops->Close = Close;
  ops->Commit = Commit;
  ops->Rollback = Rollback;
  ops->GetOpTable = GetOpTable;
  ops->MoreResults = MoreResults;
  ops->DDColumnPrivileges = DDColumnPrivilegesSlot;
  ops->DDColumns = DDColumnsSlot;
  ops->DDForeignKeys = DDForeignKeysSlot;
  ops->DDPrimaryKeys = DDPrimaryKeysSlot;
  ops->DDProcedureColumns = DDProcedureColumnsSlot;
  ops->DDProcedures = DDProceduresSlot;
  ops->DDSpecialColumns = DDSpecialColumnsSlot;
  ops->DDStatistics = DDStatisticsSlot;
  ops->DDTablePrivileges = DDTablePrivilegesSlot;
  ops->DDTables = DDTablesSlot;
  ops->DDTypeInfo = DDTypeInfoSlot;
  if (S().scroll_slots) {
    ops->ExtendedFetch = ExtendedFetch;
    ops->SetPos = SetPos;
  }
}

}  // namespace testdriver

extern "C" const char *const agent_banner =
    "Test Database Agent\nVersion 1.0 (build 1)\nLinux x86_64";

namespace {

// A termination hook as a driver sets one at connect time: it keeps the agent running for the
// first signals the script names, then lets it end.
int KeepRunningHook(int) {
  testdriver::Record(-1, 0, "term-hook");
  // With "term-hook 2" the first two calls answer 1 and the third answers 0.
  if (testdriver::S().term_hook_keeps > 0) {
    --testdriver::S().term_hook_keeps;
    return 1;
  }
  return 0;
}

}  // namespace

extern "C" int DRV_Init(DBI *dbi) {
  using namespace testdriver;
  const char *script = getenv(TESTDRIVER_SCRIPT_ENV);
  // The script comes first: it decides whether this call fails, whether a hook is set and which
  // slots FillOps fills in.
  if (script != nullptr && !LoadScript(script)) return 1;
  const char *record = getenv(TESTDRIVER_RECORD_ENV);
  if (record != nullptr && S().record == nullptr) S().record = fopen(record, "a");
  if (S().init_fails) return 1;
  // "term-hook 0" still sets the hook, which then answers 0 at its first call; without such a line
  // the count stays -1 and no hook is set.
  if (S().term_hook_keeps >= 0) sigterm_hook = KeepRunningHook;
  FillOps(&g_ops);
  dbi->remote = 0;
  dbi->ops = &g_ops;
  return 0;
}
