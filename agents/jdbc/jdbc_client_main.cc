// jdbc_client: runs one SQL statement through a JDBC agent and prints its rows, tab-separated.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "agents/jdbc/jdbc_client.h"
#include "qornet/gv.h"
#include "qornet/vsa.h"
#include "util/program.h"

namespace {

// Runs one SQL statement through an agent reached by port or through a broker, and prints column
// names and rows to standard output, while errors and the row count go to standard error. After
// the options are read, main connects, creates and executes a statement, asks for the column
// names, reads rows in blocks or singly, and collects the errors before closing. The exit status
// is 2 for wrong usage, 1 when setup, connect or execution fails, and 0 once the rows have been
// read.
void Usage() {
  fprintf(stderr,
          "usage: jdbc_client (-p PORT | [-H HOST] [-t TYPE]) [-c CONNECTION] [-b ROWS] SQL\n"
          "  -p PORT        the agent's TCP port on 127.0.0.1\n"
          "  -H HOST        map a JDBC agent through the broker of HOST (default 127.0.0.1;\n"
          "                 its UDP port is BrokerPort of the QORCONFIG file)\n"
          "  -t TYPE        the broker's server type of the agent (default JDBC)\n"
          "  -c CONNECTION  the connection string (default DSN=Default)\n"
          "  -b ROWS        read in blocks of ROWS (multiFetch) instead of row by row\n");
  exit(2);
}

// With a stmt of 0 the agent answers from the connection, so this also serves a failed
// CreateStatement.
void PrintErrors(jdbc::Client &client, int conn, int stmt) {
  for (const std::string &text : client.AllErrors(conn, stmt)) fprintf(stderr, "%s\n", text.c_str());
}

// The data source a connection string names, as the agent's client library reads it.
std::string DataSourceOf(const std::string &connection) {
  // Pieces are split at semicolons and the first DSN= in any letter case wins. For
  // "UID=x;dsn=Sales" the first piece ends at 5, the search resumes at 6, and "dsn=Sales" yields
  // "Sales".
  size_t at = 0;
  // Equality is allowed because a trailing semicolon puts at on the string's end, where substr
  // still gives an empty piece and the loop then breaks.
  while (at <= connection.size()) {
    size_t end = connection.find(';', at);
    std::string piece = connection.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (piece.size() >= 4 && strncasecmp(piece.c_str(), "DSN=", 4) == 0) return piece.substr(4);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return "";
}

// A connect that failed leaves no handle: the agent keeps its reasons for getErrors(0, 0).
void ReportConnectFailure(jdbc::Client &client, const std::string &connection) {
  std::string source = DataSourceOf(connection);
  // This has to use the same client link as the failed connect, since the agent files the reasons
  // by link.
  std::vector<std::string> reasons = client.AllErrors(0, 0);
  fprintf(stderr, "jdbc_client: cannot connect to data source '%s'%s\n",
          source.empty() ? "Default" : source.c_str(),
          source.empty() ? " (the connection string names none)" : "");
  for (const std::string &reason : reasons) fprintf(stderr, "%s\n", reason.c_str());
  if (reasons.empty()) {
    fprintf(stderr, "the agent gave no reason; its log at level 7 says more\n");
  }
}

}  // namespace

extern "C" {
// The client is a program of the foundation library too.
program_desc program_info = {"jdbc_client", "jdbc_client", "", 0, nullptr};
void terminate(int status) { exit(status); }
}

int main(int argc, char **argv) {
  int port = 0;
  std::string host = "127.0.0.1", type = "JDBC", connection = "DSN=Default";
  int block = 0;
  int i = 1;
  // Every option takes a value, so a missing one is caught before argv[++i] reads it. With "-p
  // 4000 SQL" the index moves from 1 to 2 inside the body and to 3 by the loop. The SQL text
  // itself must not begin with a dash.
  for (; i < argc && argv[i][0] == '-'; ++i) {
    if (i + 1 >= argc) Usage();
    if (strcmp(argv[i], "-p") == 0) port = atoi(argv[++i]);
    else if (strcmp(argv[i], "-H") == 0) host = argv[++i];
    else if (strcmp(argv[i], "-t") == 0) type = argv[++i];
    else if (strcmp(argv[i], "-c") == 0) connection = argv[++i];
    else if (strcmp(argv[i], "-b") == 0) block = atoi(argv[++i]);
    else Usage();
  }
  // Exactly one argument must remain, so the shell has to pass the SQL as a single quoted word.
  if (i + 1 != argc) Usage();
  const char *sql = argv[i];
  const char *config = getenv("QORCONFIG");
  // Settings are read before any address work, because the broker lookup depends on BrokerPort.
  if (config != nullptr) gv_init(config);
  jdbc_load_settings(config);
  if (vsa_init() == -1) return 1;
  jdbc::Client client;
  std::string error;
  // A port given with -p wins, and -H and -t then have no effect. Open sets no error text, which
  // is why the message below has a fallback.
  if (port != 0 ? !client.Open(static_cast<uint16_t>(port))
                : !client.OpenThroughBroker(host.c_str(), type.c_str(), &error)) {
    fprintf(stderr, "jdbc_client: %s\n", error.empty() ? "cannot reach the agent" : error.c_str());
    return 1;
  }
  int conn = client.Connect(connection);
  if (conn == 0) {
    ReportConnectFailure(client, connection);
    return 1;
  }
  int stmt = client.CreateStatement(conn);
  // The || keeps ExecImm from running on statement handle 0.
  if (stmt == 0 || client.ExecImm(stmt, sql) != 0) {
    fprintf(stderr, "jdbc_client: statement failed\n");
    PrintErrors(client, conn, stmt);
    // No separate close of the statement is needed, as the agent closes a connection's statements
    // along with it.
    client.CloseConnection(conn);
    return 1;
  }
  jdbc::Reply names = client.Call(14, {jdbc::Arg::Int(stmt)});
  for (size_t c = 0; c < names.texts.size(); ++c) {
    printf("%s%s", c ? "\t" : "", names.texts[c].value_or("").c_str());
  }
  printf("\n");
  int columns = static_cast<int>(names.texts.size());
  long rows = 0;
  if (block > 0) {
    for (;;) {
      jdbc::Reply more = client.Call(41, {jdbc::Arg::Int(stmt), jdbc::Arg::Int(block), jdbc::Arg::Int(0)});
      // A failed call leaves number at its default 0, so a lost link ends the loop too.
      if (more.number != 1) break;
      jdbc::Reply all = client.Call(43, {jdbc::Arg::Int(stmt)});
      bool ended = false;
      for (const auto &row : all.rows) {
        // An absent row or a nonzero status marks the end of the data. If a block of 3 holds two
        // rows and an end mark, both rows are printed and no further block is requested.
        if (!row || row->status != 0) {
          ended = true;
          continue;
        }
        for (size_t c = 0; c < row->values.size(); ++c) {
          // A negative length marks a null column, whatever the value holds.
          printf("%s%s", c ? "\t" : "", row->lengths[c] < 0 ? "NULL" : row->values[c].value_or("").c_str());
        }
        printf("\n");
        ++rows;
      }
      if (ended) break;
    }
  } else {
    // Fetch also answers 0 on a transport failure, which ends the loop. Columns are counted from 1
    // here, unlike the vectors above.
    while (client.Fetch(stmt) == 1) {
      for (int c = 1; c <= columns; ++c) {
        jdbc::Text value = client.GetData(stmt, c, 0);
        printf("%s%s", c > 1 ? "\t" : "", value ? value->c_str() : "NULL");
      }
      printf("\n");
      ++rows;
    }
  }
  // Errors that cut the reading short show up only here, and they must be collected before the
  // close discards the statement.
  PrintErrors(client, conn, stmt);
  client.CloseStatement(stmt);
  client.CloseConnection(conn);
  fprintf(stderr, "(%ld rows)\n", rows);
  return 0;
}
