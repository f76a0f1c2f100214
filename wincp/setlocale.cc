// setlocale over per-category name records; names decide only which message catalogue is used.
#include "wincp/setlocale.h"

#include <cstdlib>
#include <cstring>

namespace wincp {

// Keeps one name record for each of the seven categories and answers setlocale from them. A name
// given by the caller, or found through environment_lookup, goes through store, which replaces the
// record's heap copy and its is_posix flag together; current_name then reads back what the call
// returns. The records are shared state without a lock, so calls that change them must not
// overlap. A returned stored name is the record's own buffer, so it lasts only until the next
// store for that category.
EnvironmentLookup environment_lookup = [](const char* name) -> const char* { return std::getenv(name); };

namespace {

const char kPosix[] = "POSIX";

struct Category {
  const char* variable;
  char* heap_name;  // null while the name is the initial "POSIX"
  bool is_posix;
};

Category g_categories[7] = {
    {"LC_CTYPE", nullptr, true},    {"LC_COLLATE", nullptr, true}, {"LC_TIME", nullptr, true},
    {"LC_NUMERIC", nullptr, true},  {"LC_MONETARY", nullptr, true}, {"LC_MESSAGES", nullptr, true},
    {"LC_ALL", nullptr, true},
};

const char* current_name(int category) {
  const char* name = g_categories[category].heap_name;
  return name ? name : kPosix;
}

// An empty variable counts as unset: an empty locale name would only mean "ask the environment" again.
const char* variable(const char* name) {
  const char* value = environment_lookup ? environment_lookup(name) : nullptr;
  return (value && *value) ? value : nullptr;
}

bool store(int category, const char* name) {
  std::size_t length = std::strlen(name) + 1;
  char* copy = static_cast<char*>(std::malloc(length));
  if (!copy) return false;
  std::memcpy(copy, name, length);
  // The old name is freed only after the copy is made: name may be this same buffer, as in
  // setlocale(c, setlocale(c, nullptr)), and a failed malloc must leave the record as it was.
  std::free(g_categories[category].heap_name);
  g_categories[category].heap_name = copy;
  g_categories[category].is_posix = std::strcmp(name, "POSIX") == 0 || std::strcmp(name, "C") == 0;
  return true;
}

const char* name_from_environment(int category) {
  if (const char* all = variable("LC_ALL")) return all;
  if (const char* own = variable(g_categories[category].variable)) return own;
  if (const char* lang = variable("LANG")) return lang;
  return kPosix;
}

}  // namespace

const char* setlocale(int category, const char* name) {
  if (category < 0 || category > kLcAll) return nullptr;
  if (!name) return current_name(category);
  if (*name) {
    if (category == kLcAll) {
      for (int c = 0; c <= kLcAll; ++c)
        if (!store(c, name)) return nullptr;
    } else if (!store(category, name)) {
      return nullptr;
    }
    return current_name(category);
  }
  if (category != kLcAll) {
    if (!store(category, name_from_environment(category))) return nullptr;
    return current_name(category);
  }
  if (const char* all = variable("LC_ALL")) {
    for (int c = 0; c <= kLcAll; ++c)
      if (!store(c, all)) return nullptr;
    return current_name(kLcAll);
  }
  // LC_ALL is known to be unset here, so each category tries its own variable and then LANG. With
  // LANG=de and LC_MESSAGES=fr, category 5 gets "fr" and categories 0 to 4 get "de".
  for (int c = 0; c < kLcAll; ++c) {
    const char* own = variable(g_categories[c].variable);
    if (!own) own = variable("LANG");
    if (!store(c, own ? own : kPosix)) return nullptr;
  }
  // The copy is needed: store() frees the previous LC_ALL name, never the LC_CTYPE one.
  if (!store(kLcAll, current_name(kLcCtype))) return nullptr;
  return current_name(kLcAll);
}

bool locale_is_posix(int category) {
  if (category < 0 || category > kLcAll) return false;
  return g_categories[category].is_posix;
}

const char* locale_yes_expression() { return "^[yY]"; }
const char* locale_no_expression() { return "^[nN]"; }

}  // namespace wincp
