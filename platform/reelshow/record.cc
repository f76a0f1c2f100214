// Writing and reading the stand-in player's start records.
#include "reelshow/record.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace reelshow {
namespace {

// After escaping, a raw tab or newline in a line can only be a separator, which lets ReadRecords
// cut at newlines and SplitTabs at tabs before anything is unescaped. The backslash is doubled so
// that an argument holding a backslash followed by t does not read back as a tab.
void AppendEscaped(std::string* out, const std::string& text) {
  for (char c : text) {
    switch (c) {
      case '\\': *out += "\\\\"; break;
      case '\t': *out += "\\t"; break;
      case '\n': *out += "\\n"; break;
      default: *out += c;
    }
  }
}

bool Unescape(const std::string& text, std::string* out) {
  out->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      *out += text[i];
      continue;
    }
    // Steps onto the escaped character; a backslash that ends the text has none, so the field is
    // rejected.
    if (++i == text.size()) return false;
    switch (text[i]) {
      case '\\': *out += '\\'; break;
      case 't': *out += '\t'; break;
      case 'n': *out += '\n'; break;
      default: return false;
    }
  }
  return true;
}

// Keeps empty fields, so n tabs give n + 1 fields and an empty argument still counts as one.
std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

bool ParseNumber(const std::string& field, const char* key, int base, uint64_t* value) {
  std::string prefix = std::string(key) + "=";
  // A bare "pid=" must be refused here: strtoull would read no digits, stop at the terminator and
  // pass as 0.
  if (field.compare(0, prefix.size(), prefix) != 0 || field.size() == prefix.size()) return false;
  char* end = nullptr;
  *value = std::strtoull(field.c_str() + prefix.size(), &end, base);
  return *end == '\0';
}

bool ParseLine(const std::string& line, Record* record) {
  std::vector<std::string> fields = SplitTabs(line);
  uint64_t pid, mask, count;
  // The size test comes first so that the subtraction cannot wrap. A line with argc=2 needs
  // exactly 5 fields, and that match also bounds the resize below.
  if (fields.size() < 3 || !ParseNumber(fields[0], "pid", 10, &pid) ||
      !ParseNumber(fields[1], "blocked", 16, &mask) || !ParseNumber(fields[2], "argc", 10, &count) ||
      count != fields.size() - 3) {
    return false;
  }
  record->pid = static_cast<pid_t>(pid);
  record->blocked_mask = mask;
  record->arguments.resize(count);
  for (size_t i = 0; i < count; ++i) {
    if (!Unescape(fields[i + 3], &record->arguments[i])) return false;
  }
  return true;
}

}  // namespace

std::string FormatRecord(const Record& record) {
  char head[96];
  // The longest head, with 64-bit values, is 75 characters and a terminator, so it fits.
  std::snprintf(head, sizeof head, "pid=%ld\tblocked=%" PRIx64 "\targc=%zu", static_cast<long>(record.pid),
                record.blocked_mask, record.arguments.size());
  std::string line = head;
  for (const std::string& argument : record.arguments) {
    line += '\t';
    AppendEscaped(&line, argument);
  }
  line += '\n';
  return line;
}

std::vector<Record> ReadRecords(const std::string& path) {
  std::vector<Record> records;
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::string all = text.str();
  size_t start = 0;
  for (size_t end; (end = all.find('\n', start)) != std::string::npos; start = end + 1) {
    Record record;
    if (!ParseLine(all.substr(start, end - start), &record)) break;
    records.push_back(std::move(record));
  }
  return records;
}

}  // namespace reelshow
