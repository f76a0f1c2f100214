// Connect and DriverConnect: the keyword table, connection-string parsing, data-source sections
// of the client configuration file, and the connection parameters handed to ConnOpen.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "share/dataset.h"
#include "share/errors.h"
#include "util/cfg_get.h"
#include "util/strutil.h"
#include "zapi/zapi_int.h"

namespace {

struct Attr {
  const char *key;        // in the connection string, or none
  const char *config_key; // in the data-source section, or none
  bool traced;
  int max_length;         // of a value read from the configuration
  int given;              // the connection string named the key
  char *value;
};

enum { A_DSN, A_DATABASE, A_OPTIONS, A_UID, A_READONLY, A_PWD, A_HOST, A_SVT, A_SERVEROPTIONS,
       A_FBS, A_NLB, A_PROTO, A_COUNT };

Attr attrs[A_COUNT] = {
    {"DSN", nullptr, true, 0, 0, nullptr},
    {"DATABASE", "Database", true, 81, 0, nullptr},
    {"OPTIONS", "Options", true, 81, 0, nullptr},
    {"UID", "UserName", true, 41, 0, nullptr},
    {"READONLY", "ReadOnly", true, 5, 0, nullptr},
    {"PWD", "Password", false, 41, 0, nullptr},
    {"HOST", "Host", true, 41, 0, nullptr},
    {"SVT", "ServerType", true, 81, 0, nullptr},
    {nullptr, "ServerOptions", false, 81, 0, nullptr},
    {"FBS", "FetchBufferSize", true, 5, 0, nullptr},
    {"NLB", "NoLoginBox", true, 5, 0, nullptr},
    {"PROTO", "Protocol", true, 21, 0, nullptr},
};

void ClearAttrs() {
  for (Attr &row : attrs) {
    if (row.value != nullptr && &row == &attrs[A_PWD]) memset(row.value, 0, strlen(row.value));
    free(row.value);
    row.value = nullptr;
    row.given = 0;
  }
}

void GiveAttr(int row, const char *value, size_t length) {
  char *copy = static_cast<char *>(malloc(length + 1));
  if (copy == nullptr) return;
  memcpy(copy, value, length);
  copy[length] = '\0';
  free(attrs[row].value);
  attrs[row].value = copy;
  attrs[row].given = 1;
}

// The rows the connection string left open, from the data source's section.
void FillFromSection() {
  const char *dsn = attrs[A_DSN].value;
  const char *section = attrs[A_DSN].given && dsn != nullptr && dsn[0] != '\0' ? dsn : "Default";
  for (Attr &row : attrs) {
    if (row.given || row.config_key == nullptr) continue;
    char *buffer = static_cast<char *>(malloc(static_cast<size_t>(row.max_length) + 1));
    if (buffer == nullptr) return;
    GetPrivateProfileString(section, row.config_key, "", buffer, row.max_length, nullptr);
    free(row.value);
    row.value = buffer;
  }
}

bool BeginsYes(const char *text) {
  return text != nullptr && (text[0] == 'T' || text[0] == 't' || text[0] == 'Y' || text[0] == 'y');
}

// One entry of a connection string: its key and its value, the value unquoted. A value that
// opens with '{' runs to the matching '}' ("}}" stands for a '}' inside), so that a ';' in a
// password or a name stays part of it; anything between that brace and the next ';' is dropped.
// Other values run to the next ';' as they are. A '{' that is never closed is not guessed at:
// the string is refused, since reading it to the end would swallow the keys after it.
struct Entry {
  std::string key;
  std::string value;
  bool has_equals = false;
  bool is_unclosed = false;
};

// Reads the entry starting at text; answers where the next one starts, or nullptr at the end.
const char *NextEntry(const char *text, Entry *entry) {
  *entry = Entry{};
  const char *p = text;
  while (*p != '\0' && *p != ';' && *p != '=') entry->key += *p++;
  if (*p == '=') {
    entry->has_equals = true;
    ++p;
    if (*p == '{') {
      ++p;
      entry->is_unclosed = true;
      while (*p != '\0') {
        if (*p == '}') {
          if (p[1] != '}') {
            ++p;
            entry->is_unclosed = false;
            break;
          }
          ++p;
        }
        entry->value += *p++;
      }
      while (*p != '\0' && *p != ';') ++p;
    } else {
      while (*p != '\0' && *p != ';') entry->value += *p++;
    }
  } else {
    // An entry without '=' is skipped whole.
    while (*p != '\0' && *p != ';') ++p;
  }
  return *p == ';' ? p + 1 : nullptr;
}

// A value as the completed connection string writes it: in braces when it holds a character
// that would otherwise end or open a value.
std::string QuoteValue(const char *value) {
  if (strpbrk(value, ";{}") == nullptr) return value;
  std::string out = "{";
  for (const char *p = value; *p != '\0'; ++p) {
    out += *p;
    if (*p == '}') out += '}';
  }
  return out + "}";
}

// The connection string for the trace, every password value replaced.
std::string MaskPasswords(const char *text) {
  std::string out;
  const char *entry = text;
  while (true) {
    Entry parsed;
    const char *next = NextEntry(entry, &parsed);
    size_t length = next != nullptr ? static_cast<size_t>(next - 1 - entry) : strlen(entry);
    if (parsed.has_equals && stricmp(parsed.key.c_str(), "PWD") == 0)
      out += parsed.key + "=****";
    else
      out.append(entry, length);
    if (next == nullptr) break;
    out += ';';
    entry = next;
  }
  return out;
}

char *CopyOrNull(const char *text) { return text != nullptr ? strdup(text) : nullptr; }

// Steps shared by Connect and DriverConnect once the keyword table is filled: the connection's
// parameters, the trace, ConnOpen, and the output connection string.
ZAPI_RETCODE ConnectWithAttrs(ConnObj *conn, const std::string &traced_input, bool have_input,
                              char *szConnStrOut, int32_t cbConnStrOutMax,
                              ZAPI_SWORD *pcbConnStrOut) {
  if ((conn->flags & CONN_NO_LOGIN_BOX) || BeginsYes(attrs[A_NLB].value)) {
    conn->flags |= CONN_NO_LOGIN_BOX;
    if (!attrs[A_UID].given || attrs[A_UID].value == nullptr || attrs[A_UID].value[0] == '\0') {
      const char *dsn = attrs[A_DSN].value;
      const char *section = dsn != nullptr && dsn[0] != '\0' ? dsn : "Default";
      char user[41];
      GetPrivateProfileString(section, "UserName", "", user, sizeof user, nullptr);
      GiveAttr(A_UID, user, strlen(user));
    }
  }
  const char *uid = attrs[A_UID].value != nullptr ? attrs[A_UID].value : "";
  const char *pwd = attrs[A_PWD].value != nullptr ? attrs[A_PWD].value : "";
  const char *dsn =
      attrs[A_DSN].value != nullptr && attrs[A_DSN].value[0] != '\0' ? attrs[A_DSN].value
                                                                     : "Default";
  // Without its section and without a host of its own, a data source can only end as an unknown
  // host at the broker lookup; say instead that the data source is not there.
  bool is_source_missing =
      (pConfig == nullptr || QOR_Cfg_find(pConfig, dsn, nullptr) != 0) &&
      (attrs[A_HOST].value == nullptr || attrs[A_HOST].value[0] == '\0');
  ConnFreeConnParams(conn);
  conn->uid = strdup(uid);
  conn->pwd = strdup(pwd);
  conn->database = CopyOrNull(attrs[A_DATABASE].value);
  conn->options = CopyOrNull(attrs[A_OPTIONS].value);
  conn->server_type = CopyOrNull(attrs[A_SVT].value);
  conn->server_options = CopyOrNull(attrs[A_SERVEROPTIONS].value);
  conn->host = CopyOrNull(attrs[A_HOST].value);
  conn->proto = CopyOrNull(attrs[A_PROTO].value);
  conn->dsn = strdup(dsn);
  conn->flags &= static_cast<uns16>(~(CONN_NO_LOGIN_BOX | CONN_READ_ONLY));
  if (BeginsYes(attrs[A_READONLY].value)) conn->flags |= CONN_READ_ONLY;
  long rows = attrs[A_FBS].value != nullptr ? strtol(attrs[A_FBS].value, nullptr, 10) : 0;
  // The block size travels as a 16-bit row count; a value it cannot hold falls back as 0 does.
  conn->fetch_block_rows = rows <= 0 || rows > 65535 ? 60 : static_cast<sgn32>(rows);

  std::string output = "DSN=" + QuoteValue(dsn) + ";UID=" + QuoteValue(uid) +
                       ";PWD=" + QuoteValue(pwd) +
                       ";DATABASE=" + QuoteValue(conn->database ? conn->database : "") +
                       ";HOST=" + QuoteValue(conn->host ? conn->host : "") +
                       ";FBS=" + std::to_string(conn->fetch_block_rows);

  if (fDebug) {
    Debug("connStr=[%s]", have_input ? traced_input.c_str() : "<null>");
    for (const Attr &row : attrs) {
      if (!row.traced) continue;
      Debug("  key=[%s] data=[%s] supplied=%d", row.key ? row.key : "<null>",
            row.value ? row.value : "<null>", row.given);
    }
    Debug("cn_dbpath=[%s] cn_dbopts=[%s] cn_readonly=%d", conn->database ? conn->database : "",
          conn->options ? conn->options : "", (conn->flags & CONN_READ_ONLY) ? 1 : 0);
    Debug("cn_fetchSize=%d cn_dbhost=[%s] cn_svtype=[%s]", conn->fetch_block_rows,
          conn->host ? conn->host : "", conn->server_type ? conn->server_type : "");
  }
  ParseOptions(nullptr, nullptr);
  if (conn->database == nullptr || conn->options == nullptr || conn->host == nullptr ||
      conn->uid == nullptr || conn->pwd == nullptr || conn->dsn == nullptr) {
    conn->error = ZERR_NO_MEMORY;
    return SQL_ERROR;
  }
  if (is_source_missing) {
    Debug("ConnOpen: data source [%s] not found", conn->dsn);
    // The row's own words first, then which file was looked in and what was wrong with it.
    std::string text = std::string("[Driver]") + QOR_ErrorRow(ZERR_NO_DATA_SOURCE)->text + ": ";
    if (ConfigProblem()[0] != '\0') {
      text += std::string("the configuration file ") + ConfigPath() + " (from " + ConfigSource() +
              ") cannot be read: " + ConfigProblem();
    } else {
      text += std::string("data source '") + conn->dsn + "' has no section and no Host in " +
              ConfigPath();
    }
    ConnAddMessage(conn, (text + "[SQLSTATE:" + QOR_ErrorRow(ZERR_NO_DATA_SOURCE)->sqlstate + "]").c_str(), 0);
    conn->error = 0;
    return SQL_ERROR;
  }
  ConnOpen(conn);
  if (conn->state != 2) return SQL_ERROR;
  // The caller learns the whole length, and a cut string is reported as cut: a completed string
  // missing its tail would connect elsewhere or without the password when used again.
  ZAPI_RETCODE answer = SQL_SUCCESS;
  if (szConnStrOut != nullptr && cbConnStrOutMax > 0) {
    uns16 size = cbConnStrOutMax > 65535 ? 65535 : static_cast<uns16>(cbConnStrOutMax);
    if (StrCopyOut(output.c_str(), szConnStrOut, size, nullptr) != 0) {
      conn->error = ZERR_TRUNCATED;
      answer = SQL_SUCCESS_WITH_INFO;
    }
  }
  if (pcbConnStrOut != nullptr) {
    *pcbConnStrOut = output.size() > 32767 ? 32767 : static_cast<ZAPI_SWORD>(output.size());
  }
  std::fill(output.begin(), output.end(), '\0');
  return answer;
}

bool BadLength(int32_t length) { return length < 0 && length != SQL_NTS; }

} // namespace

extern "C" {

int GetPrivateProfileString(const char *section, const char *key, const char *fallback,
                            char *buffer, int length, const char *) {
  const char *value = nullptr;
  if (pConfig == nullptr || QOR_Cfg_getstring(pConfig, section, key, &value) != 0 ||
      value == nullptr || value[0] == '\0') {
    value = fallback;
    if (value == nullptr || strcmp(value, " ") == 0) value = "";
  }
  size_t full = strlen(value);
  if (buffer != nullptr && length > 0) {
    size_t n = full < static_cast<size_t>(length) - 1 ? full : static_cast<size_t>(length) - 1;
    memcpy(buffer, value, n);
    buffer[n] = '\0';
  }
  return static_cast<int>(full);
}

int QORGetProfileString(const char *section, const char *key, const char *fallback, char *buffer,
                        int length) {
  return GetPrivateProfileString(section, key, fallback, buffer, length, nullptr);
}

int ParseOptions(const char *text, const char *) {
  ClearAttrs();
  if (text == nullptr) return 0;
  const char *entry = text;
  int result = 0;
  while (entry != nullptr) {
    Entry parsed;
    entry = NextEntry(entry, &parsed);
    if (parsed.is_unclosed) result = -1;
    if (!parsed.has_equals) continue;
    for (int row = 0; row < A_COUNT; ++row) {
      const char *key = attrs[row].key;
      if (key != nullptr && stricmp(key, parsed.key.c_str()) == 0) {
        GiveAttr(row, parsed.value.data(), parsed.value.size());
        break;
      }
    }
    std::fill(parsed.value.begin(), parsed.value.end(), '\0');
  }
  FillFromSection();
  return result;
}

const char *ParsedValue(const char *key, int *given) {
  for (const Attr &row : attrs) {
    const char *name = row.key != nullptr ? row.key : row.config_key;
    if (stricmp(name, key) == 0) {
      if (given != nullptr) *given = row.given;
      return row.value;
    }
  }
  if (given != nullptr) *given = 0;
  return nullptr;
}

ZAPI_RETCODE _SQLConnect(ConnObj *conn, const char *szDSN, int32_t cbDSN, const char *szUID,
                         int32_t cbUID, const char *szPWD, int32_t cbPWD) {
  if (conn->state == 2) {
    conn->error = ZERR_ALREADY_CONNECTED;
    return SQL_ERROR;
  }
  if (BadLength(cbDSN) || BadLength(cbUID) || BadLength(cbPWD)) {
    conn->error = ZERR_BAD_LENGTH;
    return SQL_ERROR;
  }
  char *dsn = nullptr, *uid = nullptr, *pwd = nullptr;
  StrCopyIn(&dsn, szDSN, cbDSN);
  StrCopyIn(&uid, szUID, cbUID);
  StrCopyIn(&pwd, szPWD, cbPWD);
  // The three values go into the table as given: pasted into a connection string and parsed again,
  // a ';' inside a password would add keys of the caller's choosing (another HOST, say).
  ClearAttrs();
  GiveAttr(A_DSN, dsn, strlen(dsn));
  GiveAttr(A_UID, uid, strlen(uid));
  GiveAttr(A_PWD, pwd, strlen(pwd));
  FillFromSection();
  std::string traced = std::string("DSN=") + dsn + ";UID=" + uid + ";PWD=****";
  memset(pwd, 0, strlen(pwd));
  free(dsn);
  free(uid);
  free(pwd);
  return ConnectWithAttrs(conn, traced, true, nullptr, 0, nullptr);
}

ZAPI_RETCODE _SQLDriverConnect(ConnObj *conn, ZAPI_HWND, const char *szConnStrIn,
                               int32_t cbConnStrIn, char *szConnStrOut, int32_t cbConnStrOutMax,
                               ZAPI_SWORD *pcbConnStrOut, uint32_t) {
  if (conn->state == 2) {
    conn->error = ZERR_ALREADY_CONNECTED;
    return SQL_ERROR;
  }
  if (BadLength(cbConnStrIn)) {
    conn->error = ZERR_BAD_LENGTH;
    return SQL_ERROR;
  }
  char *copy = nullptr;
  if (szConnStrIn == nullptr || cbConnStrIn == 0) StrCopyIn(&copy, "", 0);
  else StrCopyIn(&copy, szConnStrIn, cbConnStrIn);
  int parsed = ParseOptions(copy, nullptr);
  std::string traced = MaskPasswords(copy);
  bool have_input = szConnStrIn != nullptr;
  memset(copy, 0, strlen(copy));
  free(copy);
  if (parsed != 0) {
    ParseOptions(nullptr, nullptr);
    Debug("DriverConnect: a '{' in the connection string is never closed");
    conn->error = ZERR_CONNECT_STRING;
    return SQL_ERROR;
  }
  return ConnectWithAttrs(conn, traced, have_input, szConnStrOut, cbConnStrOutMax, pcbConnStrOut);
}

} // extern "C"
