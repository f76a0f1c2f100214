// The broker stand-in's configuration file (INI lines, the agent command of a server type) and
// the masking of secrets in the option texts it shows.
#include <ctype.h>
#include <string.h>
#include <strings.h>

#include <fstream>
#include <sstream>

#include "broker.h"

namespace broker {

namespace {

// Turns INI text into a flat list of entries, looks up agent commands in that list, and rewrites
// option texts so that password values are hidden. Section names and keys are folded to lower case
// on reading, and the lookup folds the wanted server type the same way, so a plain comparison is
// enough. The masking shares no state with the INI code and does its own splitting.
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

// The list is cleared only once the file has opened, so a failed open leaves the caller's entries
// as they were. Duplicate keys are kept in file order, and keys before the first section header
// get an empty section.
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
      // For "[Agents]" the bracket is at 7, so substr(1, 6) yields "Agents"; without a closing
      // bracket the rest of the line is the name.
      section = Lower(Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1)));
      continue;
    }
    size_t eq = t.find('=');
    if (eq == std::string::npos) continue;
    // Only the first '=' splits, so a value may contain more of them and keeps its case.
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
    // The first matching entry wins, even when its value is empty.
    break;
  }
  return words;
}

std::string MaskSecrets(const std::string &options) {
  static const char *const kSecretKeys[] = {"PWD", "PASSWORD"};
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  std::string out;
  size_t at = 0;
  while (at < options.size()) {
    size_t equals = options.find('=', at);
    if (equals == std::string::npos) {
      out.append(options, at, std::string::npos);
      break;
    }
    // The key is the word before '=': entries are separated by ';', blanks or commas.
    size_t key_end = equals;
    while (key_end > at && blank(options[key_end - 1])) --key_end;
    // Neither backward scan passes the point already copied, so a key never reaches into earlier
    // output.
    size_t key_start = key_end;
    while (key_start > at && strchr(" \t,;", options[key_start - 1]) == nullptr) --key_start;
    std::string key = options.substr(key_start, key_end - key_start);
    out.append(options, at, equals + 1 - at);
    // After an ordinary key the search resumes inside its value, and the next key is found by
    // scanning back from the next '='.
    at = equals + 1;
    bool secret = false;
    for (const char *k : kSecretKeys) secret = secret || strcasecmp(key.c_str(), k) == 0;
    if (!secret) continue;
    // The value runs to the next ';', or past its closing brace when braced ("}}" is a brace
    // inside it).
    size_t value = at;
    while (value < options.size() && blank(options[value])) ++value;
    size_t value_end;
    if (value < options.size() && options[value] == '{') {
      // In "{a}}b;c}" the doubled brace is stepped over and the ';' is passed, so the value ends
      // after the last brace. An unclosed brace masks everything to the end.
      value_end = value + 1;
      while (value_end < options.size()) {
        if (options[value_end] != '}') {
          ++value_end;
        } else if (value_end + 1 < options.size() && options[value_end + 1] == '}') {
          value_end += 2;
        } else {
          ++value_end;
          break;
        }
      }
    } else {
      value_end = options.find(';', value);
      if (value_end == std::string::npos) value_end = options.size();
    }
    // Blanks before the value are dropped with it, while the ';' stays: "PWD= x;" becomes
    // "PWD=****;".
    out += "****";
    at = value_end;
  }
  return out;
}

}  // namespace broker
