// A JDBC protocol client over our RPC runtime: the calls of program 300273 as C++ methods, for
// the tests, the benchmark and the command-line client.
#ifndef AGENTS_JDBC_JDBC_CLIENT_H
#define AGENTS_JDBC_JDBC_CLIENT_H

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

#include "agents/jdbc/jdbc_proto.h"
#include "rpc/clnt.h"

namespace jdbc {

using Text = std::optional<std::string>;

struct Parameter {
  Text value;
  int type = 12;
  int scale = 0;
  int flag = 0;
};

struct Row {
  std::vector<Text> values;
  std::vector<int> lengths;
  int status = 0;
};

struct ColumnDescription {
  Text label, catalog, schema, table, column, type_name;
  int sql_type = 0, precision = 0, scale = 0, display_size = 0, reserved1 = 0, reserved2 = 0;
  int nullable = 0, updatable = 0;
  bool auto_increment = false, case_sensitive = false, searchable = false, currency = false,
       is_signed = false;
};

// One argument of a call, in wire order.
struct Arg {
  enum Kind { kInt, kString, kStrings, kParameters, kRow, kRows, kRawCount } kind = kInt;
  int number = 0;
  Text text;
  std::vector<Text> texts;
  std::vector<std::optional<Parameter>> parameters;
  std::optional<Row> row;
  std::vector<std::optional<Row>> rows;

  static Arg Int(int v) { Arg a; a.kind = kInt; a.number = v; return a; }
  static Arg Str(Text v) { Arg a; a.kind = kString; a.text = std::move(v); return a; }
  static Arg Strs(std::vector<Text> v) { Arg a; a.kind = kStrings; a.texts = std::move(v); return a; }
  static Arg Params(std::vector<std::optional<Parameter>> v) {
    Arg a; a.kind = kParameters; a.parameters = std::move(v); return a;
  }
  static Arg OneRow(std::optional<Row> v) { Arg a; a.kind = kRow; a.row = std::move(v); return a; }
  static Arg Rows(std::vector<std::optional<Row>> v) { Arg a; a.kind = kRows; a.rows = std::move(v); return a; }
};

// What a reply may carry, by the procedure's result kind.
struct Reply {
  enum clnt_stat status = RPC_SUCCESS;
  int number = 0;
  Text text;
  std::vector<Text> texts;
  std::vector<std::optional<ColumnDescription>> descriptions;
  std::optional<Row> row;
  std::vector<std::optional<Row>> rows;
};

enum class ResultKind { kNone, kInt, kString, kTexts, kDescriptions, kRow, kRows };
// The result kind of a procedure of version 1 (kNone for those without results and unknown ones).
ResultKind ResultOf(int procedure);

class Client {
 public:
  Client() = default;
  ~Client();
  Client(const Client &) = delete;
  Client &operator=(const Client &) = delete;

  // Connects over TCP (or UDP) to an agent's port on 127.0.0.1 or the given address.
  bool Open(uint16_t port, bool udp = false, const char *host = "127.0.0.1");
  // Asks the broker on host (its UDP port is BrokerPort of the global settings) to start the
  // agent of server_type, then connects to it; the mapping is given back by Close.
  bool OpenThroughBroker(const char *host, const char *server_type, std::string *error);
  void Close();
  // Drops the link to the agent alone; the broker's mapping stays until Close.
  void DropLink();
  uint16_t port() const { return port_; }

  Reply Call(int procedure, const std::vector<Arg> &arguments, int timeout_seconds = 30);

  // Convenience forms of the common calls; -1 / 0 / nullopt on transport failure too.
  int Connect(const std::string &text);
  int CreateStatement(int conn);
  int ExecImm(int stmt, const std::string &sql);
  int Fetch(int stmt);
  Text GetData(int stmt, int column, int maximum = 0);
  Text GetErrors(int conn, int stmt);
  std::vector<std::string> AllErrors(int conn, int stmt);
  void CloseStatement(int stmt);
  void CloseConnection(int conn);

 private:
  CLIENT *client_ = nullptr;
  CLIENT *broker_ = nullptr;
  uint32_t mapping_ = 0;
  uint16_t port_ = 0;
};

}  // namespace jdbc

#endif
