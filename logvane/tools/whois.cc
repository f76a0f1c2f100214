// The whois tool: Whois.conf, the choice of servers, the conversation with each server, the
// retry ladder and the answer page with its new-query form.
#include "logvane/tools/whois.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "logvane/chart/compact_hash.h"
#include "logvane/common/error_output.h"
#include "logvane/common/form.h"
#include "logvane/common/os.h"
#include "logvane/common/socket_client.h"
#include "logvane/common/token_file.h"
#include "logvane/report/string_util.h"
#include "logvane/tools/html_writer.h"
#include "logvane/tools/perl_config.h"

namespace {

// Answers a whois query with an HTML page. WhoisMain loads servers and code lists from Whois.conf,
// reads the settings, takes the query from a form or the command line, and picks the servers to
// ask. GetWhoisInfo leaves an accepted answer in the shared whois_file, and PrintHTMLWhoisInfo
// must copy it to the page before the next request empties that file. Failures reach
// PrintErrorBlock through failure_recorded and answer_too_long. When no server of a list has an
// answer, ShortenWhoisQuery cuts the query and the list is asked again. WhoisCleanUp frees the
// tables and removes the temporary file.
struct WhoisServer {
  std::string name;
  std::string display;
  std::string host;
  std::string suffix;
  unsigned short port = 0;
  std::vector<std::string> code_lists;
};

// Code-list names of one code, newest first (reverse file order).
using CodeLists = std::vector<std::string>;

std::vector<WhoisServer> servers;  // reverse file order: the newest server first
// Maps a code to its CodeLists, which the table frees through FreeCodeLists.
HTab* codes = nullptr;
HTab* config = nullptr;
HTab* form = nullptr;
FILE* whois_file = nullptr;
std::string whois_path;
// Must be set before WhoisCreateTmpFile, which builds the file name from it.
std::string temp_base;
// Stays set once a request has failed, so among several servers one failure makes PrintErrorBlock
// report missing data instead of "No Match...".
bool failure_recorded = false;
// Set when the last failure was an answer longer than the bound; cleared by any other failure.
bool answer_too_long = false;
// What one server may take and send: its whole answer within answer_timeout_ms, at most
// answer_max_bytes of it. Without these a server that drips or floods holds the tool, and
// fills the disk, for as long as it likes.
int answer_timeout_ms = SOCKET_RECEIVE_TIMEOUT_MS;
long answer_max_bytes = WHOIS_MAX_ANSWER_DEFAULT;

// The monotonic clock keeps deadlines right when the system time is changed.
long long NowMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void RecordFailure(int kind) {
  SetLastErrorCode(kind);
  failure_recorded = true;
  answer_too_long = false;
}

// Host and port are replaced together when the configuration names a default server.
std::string default_host = WHOIS_DEFAULT_SERVER;
unsigned short default_port = WHOIS_PORT;

// A line in which CheckLine finds one of these makes the whole answer count as no match.
const char* const kRefusals[] = {"no match", "no entries", "error", "no entry", "no domain"};

void FreeCodeLists(void* value) { delete static_cast<CodeLists*>(value); }

// Empty parts are dropped and blanks are kept: "com,,net," gives "com" and "net".
std::vector<std::string> SplitCommas(const char* text) {
  std::vector<std::string> parts;
  std::string current;
  for (const char* p = text;; ++p) {
    if (*p == ',' || *p == '\0') {
      // The terminating NUL passes through this branch too, so the last part is stored before the
      // loop ends.
      if (!current.empty()) parts.push_back(current);
      current.clear();
      if (*p == '\0') break;
    } else {
      current += *p;
    }
  }
  return parts;
}

// Splits a directive "WORD,name..." into its word and the rest.
void SplitDirective(const char* directive, std::string* word, std::string* name) {
  const char* comma = strchr(directive, ',');
  // "SERVER,main" gives the word "SERVER" and the name "main"; without a comma the name is empty,
  // which the callers treat as fatal for their own directive.
  if (comma == nullptr) {
    *word = directive;
    name->clear();
  } else {
    word->assign(directive, static_cast<size_t>(comma - directive));
    *name = comma + 1;
  }
}

// Fills codes from the CODELIST directives and skips the others. BuildWhoisServersLList reads the
// same file again for the servers, so the two don't depend on each other's order.
void BuildCodesHTab(const char* path) {
  codes = NewHTab(263);
  codes->freeValue = FreeCodeLists;
  OpenTokenFile(path);
  char directive[TOKEN_TEXT_SIZE], name[TOKEN_TEXT_SIZE], value[TOKEN_TEXT_SIZE];
  std::string word, list_name;
  while (GetNextDirective(directive) != nullptr) {
    SplitDirective(directive, &word, &list_name);
    if (stricmp(word.c_str(), "CODELIST") != 0) continue;
    if (list_name.empty()) ExitWithError(LV_CONFIGURATION "CodeList directive without a name");
    while (GetNextDirectiveParam("CODELIST", name, value) != nullptr) {
      if (stricmp(name, "CODES") != 0) continue;
      for (const std::string& code : SplitCommas(value)) {
        HItem* item = HInstall(code.c_str(), codes);
        if (item->value == nullptr) item->value = new CodeLists;
        CodeLists* lists = static_cast<CodeLists*>(item->value);
        // Inserting at the front stores lists A and B of one code as {B, A}; GetServerLList walks
        // backwards to get file order again.
        lists->insert(lists->begin(), list_name);
      }
    }
  }
  CloseTokenFile();
}

void BuildWhoisServersLList(const char* path) {
  OpenTokenFile(path);
  char directive[TOKEN_TEXT_SIZE], name[TOKEN_TEXT_SIZE], value[TOKEN_TEXT_SIZE];
  std::string word, server_name;
  while (GetNextDirective(directive) != nullptr) {
    SplitDirective(directive, &word, &server_name);
    if (stricmp(word.c_str(), "SERVER") != 0) continue;
    if (server_name.empty()) ExitWithError(LV_CONFIGURATION "Whois Server directive without a name");
    WhoisServer server;
    server.name = server_name;
    while (GetNextDirectiveParam("SERVER", name, value) != nullptr) {
      if (stricmp(name, "HOST") == 0) {
        // An empty HOST leaves host empty, and GetWhoisInfo then asks default_host.
        if (value[0] != '\0') server.host = value;
      } else if (stricmp(name, "PORT") == 0) {
        long port = strtol(value, nullptr, 10);
        // 0 stands for no usable port, for example after "70000"; GetWhoisInfo turns it into
        // WHOIS_PORT.
        server.port = port > 0 && port <= 65535 ? static_cast<unsigned short>(port) : 0;
      } else if (stricmp(name, "CODELIST") == 0) {
        server.code_lists = SplitCommas(value);
      } else if (stricmp(name, "DISPLAYNAME") == 0) {
        server.display = value;
      } else if (stricmp(name, "SUFFIX") == 0) {
        server.suffix = value;
      }
    }
    // The server is added once its parameters are read. Pointers into servers are taken only after
    // this loading, because an insertion would invalidate them.
    servers.insert(servers.begin(), server);
  }
  CloseTokenFile();
}

// Servers of the code lists holding code: lists in file order, servers in file order.
std::vector<const WhoisServer*> GetServerLList(const std::string& code) {
  std::vector<const WhoisServer*> chosen;
  HItem* item = HLookUp(codes, code.c_str());
  // An unknown code gives an empty list, for which WhoisMain asks the default server.
  if (item == nullptr || item->value == nullptr) return chosen;
  const CodeLists& lists = *static_cast<CodeLists*>(item->value);
  for (auto list = lists.rbegin(); list != lists.rend(); ++list) {
    for (auto server = servers.rbegin(); server != servers.rend(); ++server) {
      for (const std::string& served : server->code_lists) {
        if (stricmp(served.c_str(), list->c_str()) == 0) {
          // The pointer leads into servers and holds only while that vector is unchanged.
          chosen.push_back(&*server);
          // One match is enough: a server is added once for each list, however often it names that
          // list.
          break;
        }
      }
    }
  }
  return chosen;
}

// Checks one line [begin, end): notes whether it holds text, answers whether it refuses.
bool CheckLine(const char* begin, const char* end, bool* has_text) {
  // Skipping '%' lets a refusal written as a remark, such as "% no entries", be checked like plain
  // text.
  while (begin < end && (*begin == ' ' || *begin == '\t' || *begin == '%' || *begin == '\r')) {
    ++begin;
  }
  const char* last = end;
  while (last > begin && isspace(static_cast<unsigned char>(last[-1]))) --last;
  // A blank line, or one with only '%' signs, leaves has_text as it was, so the flag adds up over
  // all lines of an answer.
  if (last == begin) return false;
  *has_text = true;
  std::string line(begin, static_cast<size_t>(last - begin));
  for (const char* phrase : kRefusals) {
    if (strnstr(line.c_str(), phrase, strlen(phrase)) != nullptr) return true;
  }
  return false;
}

// Lines of an answer that arrives in pieces: a line split between two pieces is checked
// whole, so a refusal cut in two still counts.
class AnswerChecker {
 public:
  // Answers true when a complete line of the text so far refuses.
  bool Add(const char* piece, size_t length) {
    // Holds the unfinished line from the previous piece, now joined with the new bytes.
    pending_.append(piece, length);
    size_t start = 0;
    for (size_t newline; (newline = pending_.find('\n', start)) != std::string::npos;
         start = newline + 1) {
      if (CheckLine(pending_.data() + start, pending_.data() + newline, &has_text_)) return true;
    }
    // Only the text after the last newline stays, to be completed by the next piece.
    pending_.erase(0, start);
    // A line without end is bounded: what could begin a refusal is long checked by then.
    if (pending_.size() > 4 * WHOIS_PIECE_SIZE) {
      // The overlong part is checked as if it were a line and then dropped, which keeps memory
      // bounded.
      if (CheckLine(pending_.data(), pending_.data() + pending_.size(), &has_text_)) return true;
      pending_.clear();
    }
    return false;
  }
  // Checks a last line that came without a newline. Call it once the server has closed the
  // connection, or that line goes unchecked.
  bool Finish() {
    bool refused = CheckLine(pending_.data(), pending_.data() + pending_.size(), &has_text_);
    pending_.clear();
    return refused;
  }
  bool has_text() const { return has_text_; }

 private:
  std::string pending_;
  bool has_text_ = false;
};

// Asks one server and returns 1 only when the answer arrived whole, holds text and has no refusal;
// out then contains it. A return of 0 covers both failure and no match, and only failure sets
// failure_recorded. With a server given, host_in and port_in are ignored.
int GetWhoisInfo(const WhoisServer* server, const std::string& host_in, unsigned short port_in,
                 const char* query, FILE* out) {
  std::string host = host_in;
  unsigned short port = port_in;
  std::string request = query;
  if (server != nullptr) {
    host = server->host.empty() ? default_host : server->host;
    // The server's own port counts even when its host falls back to default_host; default_port
    // isn't used here.
    port = server->port;
    request += server->suffix;
  }
  if (port == 0) port = WHOIS_PORT;
  request += " \n";
  int fd = Connect(host.c_str(), port);
  if (fd < 0) {
    // Only the flags are set, since RecordFailure would also put another error code in place of
    // the one at hand.
    failure_recorded = true;
    answer_too_long = false;
    return 0;
  }
  size_t sent = 0;
  // Send may take only part of the request, so the rest is sent again from where it stopped.
  while (sent < request.size()) {
    int n = Send(fd, request.data() + sent, request.size() - sent, 0);
    if (n <= 0) {
      RecordFailure(SOCKET_FAILED_SEND);
      Disconnect(fd);
      return 0;
    }
    sent += static_cast<size_t>(n);
  }
  // Buffered bytes must go out before the truncation, or they could be written into the emptied
  // file later. Without truncation, a short answer would keep the tail of a longer one before it.
  fflush(out);
  if (ftruncate(fileno(out), 0) != 0 || fseek(out, 0, SEEK_SET) != 0) {
    Disconnect(fd);
    ExitWithError("\nFile Error:\nError writing to temporary whois file\n");
  }
  AnswerChecker checker;
  char piece[WHOIS_PIECE_SIZE + 1];
  // One deadline covers the whole answer: each receive gets only the time that is left, so many
  // small pieces can't extend it.
  const long long deadline = NowMs() + answer_timeout_ms;
  long received = 0;
  for (;;) {
    const long long left = deadline - NowMs();
    int n;
    if (left <= 0) {
      // No receive was tried, so errno is set by hand to make this look like a timed-out one.
      errno = ETIMEDOUT;
      n = -1;
    } else {
      n = ReceiveWithin(fd, piece, WHOIS_PIECE_SIZE, 0, static_cast<int>(left));
    }
    if (n < 0) {
      RecordFailure(SOCKET_FAILED_RECEIVE);
      Disconnect(fd);
      return 0;
    }
    // Zero bytes mean that the server has closed the connection, which ends the answer.
    if (n == 0) break;
    received += n;
    // Checked before the piece is written, so the file doesn't grow beyond the bound.
    // RecordFailure isn't used because it would clear answer_too_long.
    if (received > answer_max_bytes) {
      failure_recorded = true;
      answer_too_long = true;
      Disconnect(fd);
      return 0;
    }
    // A refusal ends the exchange early but is no failure, so the page can say "No Match...".
    if (checker.Add(piece, static_cast<size_t>(n))) {
      Disconnect(fd);
      return 0;
    }
    if (fwrite(piece, 1, static_cast<size_t>(n), out) != static_cast<size_t>(n)) {
      Disconnect(fd);
      ExitWithError("\nFile Error:\nError writing to temporary whois file\n");
    }
  }
  Disconnect(fd);
  if (checker.Finish()) return 0;
  if (fflush(out) != 0) ExitWithError("\nFile Error:\nError writing to temporary whois file\n");
  return checker.has_text() ? 1 : 0;
}

// Percent-encoding for a path segment of a link: unreserved bytes stay.
std::string EncodePathSegment(const std::string& text) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type keeps bytes from 0x80 up valid for isalnum and for the two digit lookups. A
  // slash, 0x2F, becomes "%2F": 2 from the high half and 15, or F, from the low half.
  for (unsigned char c : text) {
    if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

void WriteEscaped(const std::string& text) { LVWriteEscaped(text.c_str()); }

void PrintHTMLWhoisInfo(const std::string& source) {
  LVWrite("<H5>Source: ");
  WriteEscaped(source);
  LVWrite("</H5>\n<pre>\n\n");
  // The stream was last written to; flushing and rewinding are needed before it may be read.
  fflush(whois_file);
  rewind(whois_file);
  char line[WHOIS_QUERY_MAX + 1];
  while (fgets(line, sizeof line, whois_file) != nullptr) LVWriteEscaped(line);
  LVWrite("\n\n</pre>");
}

// A given reason wins, then a recorded failure, and otherwise the block reports no match. Pass
// null to let the flags decide.
void PrintErrorBlock(const char* reason) {
  LVWrite("<pre>\n\n");
  if (reason != nullptr) {
    LVWriteEscaped(reason);
  } else if (failure_recorded) {
    LVWrite("Sorry, no data could be retrieved.\n");
    if (answer_too_long) {
      const std::string message = "The answer was longer than " +
                                  std::to_string(answer_max_bytes) + " bytes and was not kept.";
      LVWriteEscaped(message.c_str());
    } else if (const char* message = GetConnectErrorMsg()) {
      LVWriteEscaped(message);
    }
  } else {
    LVWrite("No Match...");
  }
  LVWrite("\n\n</pre>");
}

void WriteBackLink(const char* out_url, const std::string& name_base, const char* category) {
  LVWrite("[<A HREF=\"");
  // The name is percent-encoded as one path segment first; the finished address is then escaped
  // for the HTML attribute.
  WriteEscaped(std::string(out_url) + EncodePathSegment(name_base) + ".html#" +
               GetAnchorName(category));
  LVWrite("\">Back To Parent Report</A>]");
}

void PrintHTMLWhoisForm(const std::string& dispatcher, const std::string& name_base,
                        const char* category, const std::string& query,
                        const std::string& selected) {
  LVWrite("<A NAME=\"NewQuery\">\n");
  LVWriteFormTag((dispatcher + "/whois/" + EncodePathSegment(name_base)).c_str(), "POST");
  // Carries the category into the next request, so that its back link leads to the same anchor.
  LVWriteFormInputTag("HIDDEN", "WhoisCategory", category, 0);
  LVWriteTable(650, 0, 2, 2);
  const int widths[4] = {90, 12, 170, 378};
  const char* aligns[4] = {"RIGHT", "LEFT", "RIGHT", "LEFT"};
  for (int row = 0; row < 3; ++row) {
    LVWrite("<TR>\n");
    for (int cell = 0; cell < 4; ++cell) {
      LVWriteCellDataHeader(widths[cell], 0, 0, "TOP", aligns[cell]);
      if (row == 0 && cell == 0) LVWriteFormInputTag("SUBMIT", "SUBMIT", "New Query", 0);
      if (row == 0 && cell == 2) LVWrite("Search for:&nbsp;");
      if (row == 0 && cell == 3) LVWriteFormTextTag("WhoisQuery", query.c_str(), 25);
      if (row == 1 && cell == 2) LVWrite("On a listed server:&nbsp;");
      if (row == 1 && cell == 3) {
        LVWrite("<SELECT NAME=\"WhoisServer\">\n");
        LVMenuOption related = {"relServ", "All related servers", 0};
        LVWriteMenuOption(&related);
        // The servers appear in vector order, the last one of Whois.conf first.
        for (const WhoisServer& server : servers) {
          LVMenuOption option = {server.name.c_str(),
                                 server.display.empty() ? server.name.c_str()
                                                        : server.display.c_str(),
                                 server.name == selected ? 1 : 0};
          LVWriteMenuOption(&option);
        }
        LVMenuOption all = {"allServ", "All servers in this list!", 0};
        LVWriteMenuOption(&all);
        LVWrite("</SELECT>\n");
      }
      if (row == 2 && cell == 2) LVWrite("Or on this server:&nbsp;");
      if (row == 2 && cell == 3) LVWriteFormTextTag("WhoisHost", "", 25);
      // The last cell and row stay open here and are closed after the loop, together with the
      // table.
      LVWrite(cell == 3 && row == 2 ? "" : "</TD>\n");
    }
    LVWrite(row == 2 ? "" : "</TR>\n");
  }
  LVWrite("</TD>\n</TR>\n</TABLE>\n");
  LVWrite("</FORM>");
}

// A line break in the query would split the request into two lines for the server. Bytes from 0x80
// up pass, so text that isn't ASCII can be sent.
bool HasControlCharacters(const std::string& text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

void ParseHostPort(const std::string& text, std::string* host, unsigned short* port) {
  // The last colon separates the port: "host:4343" gives 4343, while "host:99999" and "host:abc"
  // fall back to WHOIS_PORT.
  size_t colon = text.rfind(':');
  long number = 0;
  if (colon == std::string::npos) {
    *host = text;
  } else {
    *host = text.substr(0, colon);
    number = strtol(text.c_str() + colon + 1, nullptr, 10);
  }
  *port = number > 0 && number <= 65535 ? static_cast<unsigned short>(number) : WHOIS_PORT;
}

// Applies to a server typed into the form. Besides WHOIS_PORT it accepts the default server's port
// and those of the listed servers, unless the configuration sets the key to "1" and so opens all
// ports.
bool PortAllowed(unsigned short port) {
  if (port == WHOIS_PORT) return true;
  const char* any = GetVariable(config, WHOIS_ANY_PORT_KEY);
  if (any != nullptr && strcmp(any, "1") == 0) return true;
  if (port == default_port) return true;
  for (const WhoisServer& server : servers) {
    if (server.port == port) return true;
  }
  return false;
}

const char* RequiredEnv(const char* name, const char* message) {
  const char* value = OSGetEnv(name);
  // The message goes in as an argument, so a percent sign in it isn't read as a format.
  if (value == nullptr) ExitWithError("%s", message);
  return value;
}

// Reads a setting in seconds and returns milliseconds: "30" gives 30000. Zero, negative numbers,
// text and values from 3600 up give the fallback; the limit also keeps the product within int.
int Seconds(const char* key, int fallback_ms) {
  const char* text = GetVariable(config, key);
  if (text == nullptr || *text == '\0') return fallback_ms;
  long seconds = strtol(text, nullptr, 10);
  return seconds > 0 && seconds < 3600 ? static_cast<int>(seconds * 1000) : fallback_ms;
}

}  // namespace

// Accepts digits, stars and dots with exactly three dots, so "192.0.2.*" and "192.0.2." count as
// numerical but "192.0.2" doesn't. The shortened forms of an address must pass too, because
// ShortenWhoisQuery tests its own results again.
extern "C" int IsNumerical(const char* query) {
  if (query == nullptr || *query == '\0') return 0;
  int dots = 0;
  for (const char* p = query; *p != '\0'; ++p) {
    if (*p == '.') {
      ++dots;
    } else if (!isdigit(static_cast<unsigned char>(*p)) && *p != '*') {
      return 0;
    }
  }
  return dots == 3 ? 1 : 0;
}

// Looks for a refusal in one NUL-terminated text, including a last line without a newline. It
// keeps nothing between calls; a line split over two pieces needs AnswerChecker.
extern "C" int CheckWhoisResponse(const char* piece) {
  if (piece == nullptr) return 0;
  bool has_text = false;
  const char* start = piece;
  for (;;) {
    const char* newline = strchr(start, '\n');
    const char* end = newline != nullptr ? newline : start + strlen(start);
    if (CheckLine(start, end, &has_text)) return 1;
    if (newline == nullptr) return 0;
    start = newline + 1;
  }
}

extern "C" int ShortenWhoisQuery(char* query) {
  size_t length = strlen(query);
  if (length == 0) return 0;
  if (!IsNumerical(query)) {
    const char* first_dot = strchr(query, '.');
    if (first_dot == nullptr || strchr(first_dot + 1, '.') == nullptr) return 0;
    // Source and target overlap, so memmove is needed; the extra byte is the terminator.
    memmove(query, first_dot + 1, strlen(first_dot + 1) + 1);
    return 1;
  }
  char& last = query[length - 1];
  if (last == '.') return 0;
  if (isdigit(static_cast<unsigned char>(last))) {
    last = '*';
  } else {
    query[--length] = '\0';
    if (length == 0) return 0;
    // The star is dropped and the digit before it becomes the new star.
    query[length - 1] = '*';
  }
  // A star alone after the dot stands for the whole part, so it is removed: "192.0.2.*" ends as
  // "192.0.2.".
  if (length >= 2 && query[length - 2] == '.') query[length - 1] = '\0';
  return 1;
}

extern "C" const char* GetAnchorName(const char* category) {
  if (category != nullptr && strcmp(category, "Visitor") == 0) return "whois_visitors";
  if (category != nullptr && strcmp(category, "VisitorTransfer") == 0) {
    return "whois_visitors_transfer";
  }
  // Null and unknown categories also lead to the companies anchor.
  return "whois_companies";
}

extern "C" FILE* WhoisCreateTmpFile(const char* extension) {
  const char* out = OSGetEnv("LOGVANE_OUT");
  if (out == nullptr) ExitWithError("\nFile Error:\nCan't create temporary file\n");
  // No slash is added after LOGVANE_OUT, so its value has to end with one.
  std::string path = std::string(out) + "tmp/" + temp_base + (extension ? extension : "");
  // Created new, never through a link someone left at the name.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  FILE* stream = fd >= 0 ? fdopen(fd, "w+") : nullptr;
  if (stream == nullptr) {
    // When fdopen fails the descriptor still belongs to this code and must be closed here.
    if (fd >= 0) close(fd);
    ExitWithError("\nFile Error:\nCan't create temp file %s\n", path.c_str());
  }
  OSChangeMod(path.c_str(), "rw");
  return stream;
}

extern "C" void WhoisCleanUp(int) {
  SocketKill();
  KillHTab(codes);
  KillHTab(config);
  KillHTab(form);
  // The tables are gone now; clearing the pointers keeps later code from using them.
  codes = config = form = nullptr;
  servers.clear();
  if (whois_file != nullptr) {
    fclose(whois_file);
    whois_file = nullptr;
    if (OSGetEnv("LOGVANE_OUT") == nullptr) {
      fprintf(stderr,
              "Logvane Whois Error:\nIn function: %s\nCan't find Logvane environment.\nYou must "
              "run this application using Logvane's dispatcher\n",
              "RemoveTmpFile");
      exit(-3);
    }
    // whois_path must name the file that WhoisCreateTmpFile opened; it is removed after the stream
    // is closed.
    OSRemoveFile(whois_path.c_str());
  }
  OSCleanUp();
}

extern "C" int WhoisMain(int argc, char** argv) {
  OSInit();
  if (!SocketInit()) ExitWithError("Socket error, can't initialyse...");
  const char* home = RequiredEnv("LOGVANE_HOME", "Environment:\nMissing Logvane_HOME\n");
  // A slash is added only if LOGVANE_HOME lacks one; testing home[0] first avoids reading before
  // an empty string.
  std::string conf = std::string(home) + (home[0] && home[strlen(home) - 1] == '/' ? "" : "/") +
                     "config/Whois.conf";
  BuildCodesHTab(conf.c_str());
  BuildWhoisServersLList(conf.c_str());
  config = NewHTab(19);
  config->freeValue = FreeVariableValue;
  form = NewHTab(7);
  form->freeValue = FreeVariableValue;

  // One argument, the name base, means a form request whose query comes from the form. Three
  // arguments are the name base, category and query of a direct call.
  const bool cgi = argc == 2;
  if (argc != 2 && argc != 4) ExitWithError("Environment:\nIncorrect call for %s\n", "Logvane Whois");
  if (cgi && OSGetEnv("REQUEST_METHOD") == nullptr) {
    ExitWithError("Environment:\n%s can't find REQUEST_METHOD\n", "Logvane Whois");
  }
  const char* config_path =
      RequiredEnv("LOGVANE_CONFIG", "Environment:\nMissing Logvane_CONFIG\n");
  FILE* config_stream = fopen(config_path, "r");
  if (config_stream == nullptr) ExitWithError(LV_CANT_READ, config_path);
  ReadPerlConfigStream(config_stream, config, 2046);
  fclose(config_stream);

  LVHTMLHeader header = {};
  header.title = "Logvane Whois Data";
  header.bgImage = GetFormValue(config, "BgImgURL");
  header.bannerImage = GetFormValue(config, "BannerImgURL");
  header.bgColor = GetFormValue(config, "BgColor");
  header.textColor = GetFormValue(config, "TextColor");
  header.linkColor = GetFormValue(config, "LinkColor");
  header.vlinkColor = GetFormValue(config, "VLinkColor");
  header.alinkColor = GetFormValue(config, "ALinkColor");
  const char* out_url = GetVariable(config, "LvOutURL");
  // An empty address counts as absent, which leaves out both back links.
  if (out_url != nullptr && *out_url == '\0') out_url = nullptr;
  if (const char* server = GetVariable(config, WHOIS_DEFAULT_SERVER_KEY)) {
    if (*server != '\0') ParseHostPort(server, &default_host, &default_port);
  }
  // The same limit serves twice: as the deadline for a whole answer in GetWhoisInfo and as the
  // socket's receive timeout.
  answer_timeout_ms = Seconds(WHOIS_RECEIVE_TIMEOUT_KEY, SOCKET_RECEIVE_TIMEOUT_MS);
  SocketSetTimeouts(Seconds(WHOIS_CONNECT_TIMEOUT_KEY, SOCKET_CONNECT_TIMEOUT_MS),
                    answer_timeout_ms);
  if (const char* text = GetVariable(config, WHOIS_MAX_ANSWER_KEY)) {
    const long bytes = strtol(text, nullptr, 10);
    // A value out of range is ignored and the default stays. The lower limit leaves room for one
    // full piece.
    if (bytes >= WHOIS_PIECE_SIZE && bytes <= WHOIS_MAX_ANSWER_LIMIT) answer_max_bytes = bytes;
  }

  std::string name_base = argv[1];
  std::string category, query, server_choice = "relServ", typed_host;
  if (cgi) {
    if (GetFormInput(form) == 0) ExitWithError("Form:\nCan't read form data\n");
    query = GetFormValue(form, "WhoisQuery");
    category = GetFormValue(form, "WhoisCategory");
    server_choice = GetFormValue(form, "WhoisServer");
    typed_host = GetFormValue(form, "WhoisHost");
  } else {
    category = argv[2];
    if (argv[3] == nullptr || argv[3][0] == '\0') {
      ExitWithError("Environment:\nInvalid argument for %s\n", "Logvane Whois");
    }
    query = argv[3];
  }
  if (query.size() > WHOIS_QUERY_MAX) query.resize(WHOIS_QUERY_MAX);
  const std::string dispatcher =
      RequiredEnv("DISPATCHER_URL", "Environment Error\nMissing DISPATCHER_URL\n");

  char stamp[64];
  // Time and process id together keep the names of parallel runs apart.
  snprintf(stamp, sizeof stamp, "%8.8d%d", static_cast<int>(time(nullptr)),
           static_cast<int>(getpid()));
  temp_base = stamp;
  whois_file = WhoisCreateTmpFile(".whois");
  // Repeats the path built in WhoisCreateTmpFile, so both must change together, or WhoisCleanUp
  // will remove the wrong name.
  whois_path = std::string(OSGetEnv("LOGVANE_OUT")) + "tmp/" + temp_base + ".whois";

  // The page.
  LVWriteReset(0);
  LVWriteHTMLHeader(&header);
  LVWrite("<CENTER><H3>Whois data for '");
  WriteEscaped(query);
  LVWrite("' </H3></CENTER>\n<CENTER>\n");
  if (out_url != nullptr) WriteBackLink(out_url, name_base, category.c_str());
  LVWrite("[<A HREF=\"#NewQuery\">New Query</A>]</CENTER><P>");
  LVWriteRuler(&header, 0);

  std::string selected;
  // Comes before the branches that send, so it covers typed, chosen and listed servers alike.
  if (HasControlCharacters(query)) {
    PrintErrorBlock("Sorry, this query holds control characters and was not sent.");
  } else if (!typed_host.empty()) {
    std::string host;
    unsigned short port;
    ParseHostPort(typed_host, &host, &port);
    if (!PortAllowed(port)) {
      std::string reason = "Sorry, port " + std::to_string(port) +
                           " may not be asked on a typed server: only port 43 and the ports of "
                           "the listed servers are allowed here.";
      PrintErrorBlock(reason.c_str());
    } else if (GetWhoisInfo(nullptr, host, port, query.c_str(), whois_file)) {
      PrintHTMLWhoisInfo(typed_host);
    } else {
      PrintErrorBlock(nullptr);
    }
  } else if (server_choice != "relServ" && server_choice != "allServ") {
    const WhoisServer* chosen = nullptr;
    for (const WhoisServer& server : servers) {
      // There is no break, so of two servers with the same name the last in the vector wins, which
      // is the first in Whois.conf. An unknown name leaves chosen null, and the default server is
      // asked.
      if (server.name == server_choice) chosen = &server;
    }
    if (GetWhoisInfo(chosen, default_host, default_port, query.c_str(), whois_file)) {
      PrintHTMLWhoisInfo(chosen != nullptr && !chosen->display.empty() ? chosen->display
                                                                       : default_host);
      if (chosen != nullptr) selected = chosen->name;
    } else {
      PrintErrorBlock(nullptr);
    }
  } else {
    std::vector<const WhoisServer*> list;
    const std::string::size_type dot = query.rfind('.');
    const std::string code = dot == std::string::npos ? query : query.substr(dot + 1);
    // An address has no such code, so all listed servers are asked.
    if (server_choice == "allServ" || IsNumerical(query.c_str())) {
      for (const WhoisServer& server : servers) list.push_back(&server);
    } else {
      list = GetServerLList(code);
    }
    if (list.empty()) {
      if (GetWhoisInfo(nullptr, default_host, default_port, query.c_str(), whois_file)) {
        PrintHTMLWhoisInfo(default_host);
      } else {
        PrintErrorBlock(nullptr);
      }
    } else {
      // The ladder edits this copy; query keeps the full text for the new form.
      std::vector<char> current(query.begin(), query.end());
      current.push_back('\0');
      bool found = false;
      // Every step shortens the query, so the ladder ends; the bound only guards the loop.
      for (int step = 0; step < 64; ++step) {
        // The loop goes on after a success, so the page can show several answers to one query. The
        // form then preselects the server that answered last.
        for (const WhoisServer* server : list) {
          if (GetWhoisInfo(server, default_host, default_port, current.data(), whois_file)) {
            PrintHTMLWhoisInfo(server->display.empty() ? default_host : server->display);
            selected = server->name;
            found = true;
          }
        }
        if (found) break;
        LVWrite("No match for ");
        LVWriteEscaped(current.data());
        // When nothing can be cut, the line ends here and the error block follows.
        if (!ShortenWhoisQuery(current.data())) {
          LVWrite("<P>");
          break;
        }
        LVWrite(", trying <B>");
        LVWriteEscaped(current.data());
        LVWrite("</B>...<BR>");
      }
      if (!found) PrintErrorBlock(nullptr);
    }
  }

  LVWriteRuler(&header, 0);
  PrintHTMLWhoisForm(dispatcher, name_base, category.c_str(), query, selected);
  LVWriteRuler(&header, 0);
  if (out_url != nullptr) {
    LVWrite("<P>\n");
    WriteBackLink(out_url, name_base, category.c_str());
    LVWrite("<P>\n");
  }
  LVWrite("<P><CENTER><FONT SIZE=\"-1\">Logvane Whois, part of Logvane</FONT></CENTER>\n");
  LVWrite("</BODY></HTML>");
  // The page is flushed before the cleanup starts.
  LVFlush();
  WhoisCleanUp(0);
  return 0;
}
