// Text helpers of the agents' process tests: output split into lines, the cells of zapitest's
// result rows, and the shell script that runs a client program behind the broker stand-in.
#ifndef AGENTS_COMMON_AGENT_TEXT_SUPPORT_H
#define AGENTS_COMMON_AGENT_TEXT_SUPPORT_H

// Header-only: it is compiled into test objects built with different RPC headers.
#include <sstream>
#include <string>
#include <vector>

namespace agenttest {

inline std::vector<std::string> SplitLines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

inline std::string Rtrim(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

inline bool HasLine(const std::vector<std::string> &lines, const std::string &line) {
  for (const std::string &l : lines) {
    if (l == line) return true;
  }
  return false;
}

// The cells of the rows zapitest prints (the lines starting "****"), trailing blanks cut.
inline std::vector<std::vector<std::string>> ZapitestRowCells(const std::string &out) {
  std::vector<std::vector<std::string>> rows;
  for (const std::string &line : SplitLines(out)) {
    if (line.rfind("****", 0) != 0) continue;
    std::vector<std::string> cells;
    std::string cell;
    for (char c : line + "|") {
      if (c == '|') {
        cells.push_back(Rtrim(cell));
        cell.clear();
      } else {
        cell += c;
      }
    }
    rows.push_back(cells);
  }
  return rows;
}

// A bash script run in dir: the broker stand-in on a free port with one agent for server_type
// (broker_env set for it and its agents), zapi.ini with the data source dsn at it (the printf
// text source_lines, "\\n" after each line), then command; the broker is stopped at the end.
inline std::string BrokerSessionScript(const std::string &dir, const std::string &broker,
                                       const std::string &server_type, const std::string &agent,
                                       const std::string &broker_env, const std::string &dsn,
                                       const std::string &source_lines, const std::string &command) {
  return "set -e\ncd '" + dir + "'\nprintf '[Broker]\\nAddress = 127.0.0.1\\n\\n[Agents]\\n" +
         server_type + " = " + agent + "\\n' > qorrqb.ini\n" + broker_env + " '" + broker +
         "' -f qorrqb.ini -p 0 -P ports -l broker.log 2>broker.err &\n"
         "pid=$!\ntrap 'kill $pid; wait $pid' EXIT\n"
         "for i in $(seq 100); do [ -s ports ] && break; sleep 0.1; done\n"
         "read udp tcp < ports\n"
         "printf '[Protocol TCP]\\nBrokerPort=%s\\n[Communications]\\nBrokerTimeout=2\\nRetryTimeout=1\\n"
         "ReceiveTimeout=10\\n[" +
         dsn + "]\\n" + source_lines + "' $udp > zapi.ini\n" + command + "\n";
}

}  // namespace agenttest

#endif
