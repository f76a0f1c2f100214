// Test support of the JDBC agent's tests.
#include "agents/jdbc/jdbc_test_env.h"

#include <arpa/inet.h>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace jdbctest {

// Builds the world the JDBC agent's tests run in and gives them low-level probes of it. Start
// fills a temporary directory with a database, ini files and a script, then starts the broker; the
// other Chain methods work on that directory or through that broker, so they need a successful
// Start first. Stop ends the broker and removes the directory. The free functions work without a
// Chain: they watch processes by pid, and build, send for and take apart RPC records on a plain
// socket.
std::string JdbcAgent() { return QOR_JDBC_AGENT; }
std::string OdbcAgent() { return QOR_ODBC_AGENT; }

// Order matters: the broker's settings and environment must be complete before it starts, while
// zapi.ini can only be written afterwards because it needs the broker's UDP port. A false return
// leaves the temporary directory in place; Stop removes it.
bool Chain::Start(const std::string &jdbc_options) {
  broker.dir = proc::TempDir();
  const std::string &dir = broker.dir;
  db = dir + "/sample.db";
  zapiini = dir + "/zapi.ini";
  std::string out;
  std::ofstream(dir + "/sample.sql")
      << "CREATE TABLE parts (id INTEGER PRIMARY KEY, name VARCHAR(20) NOT NULL, quantity INTEGER,"
         " price DECIMAL(8,2));\n"
         "INSERT INTO parts VALUES (1, 'bolt', 120, 0.25);\n"
         "INSERT INTO parts VALUES (2, 'nut', 300, 0.10);\n"
         "INSERT INTO parts VALUES (3, 'washer', NULL, 0.05);\n"
         "INSERT INTO parts VALUES (4, 'bracket', 12, 4.75);\n"
         "CREATE TABLE notes (id INTEGER, body TEXT);\n";
  if (proc::Run("sqlite3 -batch '" + db + "' < '" + dir + "/sample.sql'", &out) != 0) return false;
  std::ofstream(dir + "/odbc.ini") << "[sample]\nDriver = /usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so\n"
                                   << "Database = " << db << "\nTimeout = 5000\n";
  // ODBCSYSINI below points here, so unixODBC takes its system files from this directory and not
  // from the machine's own. The file can be empty because odbc.ini gives the driver by library
  // path.
  std::ofstream(dir + "/odbcinst.ini") << "";
  for (const std::string &e : {"ODBCINI=" + dir + "/odbc.ini", "ODBCSYSINI=" + dir,
                               "QOR_TESTDRIVER_SCRIPT=" + dir + "/script"}) {
    broker.env.push_back(e);
  }
  broker.env.insert(broker.env.end(), extra_env.begin(), extra_env.end());
  std::ofstream(dir + "/script") << "";
  broker.Configure({"ODBC = " + OdbcAgent() + " +loglevel 7 +logfile " + dir + "/odbc.log",
                    "Test = " + drvtest::TestAgent(),
                    "JDBC = " + JdbcAgent() + " +zapiini " + zapiini + " +loglevel 7 +logfile " +
                        dir + "/jdbc.log " + jdbc_options});
  if (!broker.Start()) return false;
  // Each ServerType repeats a service name given to Configure above, and Database a section of
  // odbc.ini where the type is ODBC. [Default] names a source that odbc.ini lacks.
  std::ofstream(zapiini) << "[Protocol TCP]\nBrokerPort = " << broker.udp_port << "\n"
                         << "[Communications]\nBrokerTimeout = 5\nRetryTimeout = 1\n"
                         << "ReceiveTimeout = 20\n"
                         << "[Sample]\nServerType = ODBC\nDatabase = sample\nHost = 127.0.0.1\n"
                         << "[Scripted]\nServerType = Test\nDatabase = x\nHost = 127.0.0.1\n"
                         << "[Default]\nServerType = ODBC\nDatabase = nosuchsource\n"
                         << "Host = 127.0.0.1\n";
  drvtest::LoadSettings(dir, broker.udp_port, "", 20);
  return true;
}

void Chain::Stop() {
  broker.Stop();
  drvtest::ClearSettings();
  std::string out;
  if (!broker.dir.empty()) proc::Run("rm -rf '" + broker.dir + "'", &out);
}

// The SQL goes through a file, so quotes in it need no shell escaping. Columns are joined by
// sqlite3's default bar and NULL prints as nothing: the row with id 3 comes back as
// "3|washer||0.05". The exit status is not reported.
std::vector<std::string> Chain::Sqlite(const std::string &sql) const {
  std::string out;
  std::ofstream(broker.dir + "/query.sql") << sql << "\n";
  proc::Run("sqlite3 -batch '" + db + "' < '" + broker.dir + "/query.sql'", &out);
  std::vector<std::string> lines;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Appends, so the sections written by Start stay; calling it before Start would lose the text,
// since Start rewrites both files.
void Chain::AddPostgres(const std::string &socket_dir, uint16_t port) const {
  std::ofstream(broker.dir + "/odbc.ini", std::ios::app)
      << "[pg]\nDriver = /usr/lib/x86_64-linux-gnu/odbc/psqlodbca.so\nServername = " << socket_dir
      << "\nPort = " << port << "\nDatabase = postgres\nUsername = postgres\nPassword =\n";
  std::ofstream(zapiini, std::ios::app)
      << "[Pg]\nServerType = ODBC\nDatabase = pg\nHost = 127.0.0.1\n";
}

// Replaces the whole script; nothing of an earlier one remains.
void Chain::Script(const std::string &text) const {
  std::ofstream(broker.dir + "/script") << text;
}

bool Chain::Open(jdbc::Client *client) const {
  std::string error;
  return client->OpenThroughBroker("127.0.0.1", "JDBC", &error);
}

std::vector<int> Chain::Pids(const std::string &program) const {
  std::vector<int> pids;
  std::istringstream in(broker.Log());
  std::string line;
  while (std::getline(in, line)) {
    size_t at = line.find("agent ");
    if (at == std::string::npos || line.find(" started: ") == std::string::npos) continue;
    if (line.find(program) == std::string::npos) continue;
    // The number follows the six characters of "agent ": in "agent 4711 started: /x/jdbc_agent"
    // parsing begins at 4711 and stops at the blank.
    pids.push_back(atoi(line.c_str() + at + 6));
  }
  return pids;
}

// Signal 0 only checks for existence. A process that may not be signalled still counts as alive,
// and so does a zombie until it is reaped. Zero and negative pids are refused because kill would
// address process groups.
bool Alive(int pid) { return pid > 0 && (kill(pid, 0) == 0 || errno != ESRCH); }

// Checks about every 20 ms and once more after the last sleep: 50 gives checks near 0, 20, 40 and
// 60 ms, and 0 gives a single check.
bool WaitGone(int pid, int millis) {
  for (int waited = 0; waited < millis; waited += 20) {
    if (!Alive(pid)) return true;
    usleep(20000);
  }
  return !Alive(pid);
}

// Arguments must already be XDR-encoded. Ten header words make 40 bytes, so without arguments the
// record mark is 0x80000028 (last fragment, length 40) and the record has 44 bytes.
std::vector<unsigned char> CallRecord(uint32_t xid, uint32_t procedure,
                                      const std::vector<unsigned char> &arguments) {
  // Message type 0 is a call and 2 the RPC version; the four closing zeros are an empty credential
  // and an empty verifier.
  std::vector<uint32_t> words = {xid, 0, 2, 300273, 1, procedure, 0, 0, 0, 0};
  std::vector<unsigned char> body;
  for (uint32_t w : words) {
    for (int shift = 24; shift >= 0; shift -= 8) body.push_back(static_cast<unsigned char>(w >> shift));
  }
  body.insert(body.end(), arguments.begin(), arguments.end());
  uint32_t header = 0x80000000u | static_cast<uint32_t>(body.size());
  std::vector<unsigned char> record;
  for (int shift = 24; shift >= 0; shift -= 8) record.push_back(static_cast<unsigned char>(header >> shift));
  record.insert(record.end(), body.begin(), body.end());
  return record;
}

// The caller owns the returned socket and must close it.
int Dial(uint16_t port) {
  int sock = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(sock, reinterpret_cast<struct sockaddr *>(&address), sizeof address) != 0) {
    close(sock);
    return -1;
  }
  return sock;
}

// Gathers chunks until the length in the record mark is covered: a mark of 0x80000018 asks for 4 +
// 24 bytes. The time limit applies to each wait, not to the whole read. Bytes after the first
// record are dropped, so have one reply outstanding at a time.
std::vector<unsigned char> ReadRecord(int sock, int millis) {
  std::vector<unsigned char> bytes;
  struct pollfd pfd = {sock, POLLIN, 0};
  while (poll(&pfd, 1, millis) == 1) {
    unsigned char chunk[4096];
    ssize_t got = recv(sock, chunk, sizeof chunk, 0);
    if (got <= 0) break;
    bytes.insert(bytes.end(), chunk, chunk + got);
    if (bytes.size() >= 4 && bytes.size() >= 4 + (Word(bytes, 0) & 0x7FFFFFFFu)) {
      return std::vector<unsigned char>(bytes.begin() + 4, bytes.begin() + 4 + (Word(bytes, 0) & 0x7FFFFFFFu));
    }
  }
  return {};
}

// The index is a byte offset, so the second word is at 4. Bytes 00 04 94 F1 give 300273. Too few
// bytes give 0xFFFFFFFF, which a real word can also hold.
uint32_t Word(const std::vector<unsigned char> &bytes, size_t index) {
  if (bytes.size() < index + 4) return 0xFFFFFFFFu;
  return (static_cast<uint32_t>(bytes[index]) << 24) | (static_cast<uint32_t>(bytes[index + 1]) << 16) |
         (static_cast<uint32_t>(bytes[index + 2]) << 8) | bytes[index + 3];
}

}  // namespace jdbctest
