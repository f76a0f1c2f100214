// The broker stand-in's configuration file: INI lines and the agent command of a server type.
#include <ctype.h>

#include <fstream>
#include <sstream>

#include "broker.h"

namespace broker {

namespace {

std::string Lower(std::string s) {
  for (char &c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(const std::string &s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

}  // namespace

bool ReadIni(const std::string &path, std::vector<IniEntry> *entries) {
  std::ifstream in(path);
  if (!in) return false;
  entries->clear();
  std::string section;
  std::string line;
  while (std::getline(in, line)) {
    std::string t = Trim(line);
    if (t.empty() || t[0] == '#' || t[0] == ';') continue;
    if (t[0] == '[') {
      size_t close = t.find(']');
      section = Lower(Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1)));
      continue;
    }
    size_t eq = t.find('=');
    if (eq == std::string::npos) continue;
    entries->push_back({section, Lower(Trim(t.substr(0, eq))), Trim(t.substr(eq + 1))});
  }
  return true;
}

std::vector<std::string> AgentCommand(const std::vector<IniEntry> &entries,
                                      const std::string &server_type) {
  std::vector<std::string> words;
  std::string wanted = Lower(Trim(server_type));
  if (wanted.empty()) return words;
  for (const IniEntry &e : entries) {
    if (e.section != "agents" || e.key != wanted) continue;
    std::istringstream in(e.value);
    std::string word;
    while (in >> word) words.push_back(word);
    break;
  }
  return words;
}

}  // namespace broker
