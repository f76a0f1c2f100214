// Browser and platform identification from user-agent strings.
#include "logvane/report/browsers.h"

#include <string.h>

#include <string>

#include "logvane/common/error_output.h"
#include "logvane/report/string_util.h"

extern "C" {
// Results come back through these two shared buffers: a later call overwrites them, so a caller
// must use the text before asking again. aAlias holds an answer only after AliasBrowser has
// returned 1.
char aAlias[ALIAS_BUFFER_SIZE];
char aOS[ALIAS_BUFFER_SIZE];
}

namespace {

// Copies text into a result buffer, cut at its end.
void Put(char* buffer, const std::string& text) {
  snprintf(buffer, ALIAS_BUFFER_SIZE, "%s", text.c_str());
}

// The major part of a version that starts at from: up to its first dot (or the end).
std::string Major(const char* from) { return std::string(from, strcspn(from, ".")); }

// HInstall itself counts one hit on a name already present, so only hits - 1 is added then: 3
// stored and 2 more give 3 + 1 + 1 = 5. The look-up must come first, since after HInstall the name
// is there either way.
void AddHits(HTab* table, const char* name, int32_t hits) {
  bool fresh = HLookUp(table, name) == nullptr;
  HItem* item = HInstall(name, table);
  if (fresh) {
    item->count = hits;
  } else {
    item->count += hits - 1;
  }
}

}  // namespace

// The first rule that matches wins, so their order matters: MSIE is tried before Mozilla because
// Internet Explorer calls itself Mozilla too. aOS is emptied at the start and filled only by rules
// that imply a platform.
extern "C" int AliasBrowser(const char* agent) {
  if (agent == nullptr) return 0;
  aOS[0] = '\0';
  const char* marker = stristr(agent, "MSIE");
  if (marker == nullptr) marker = stristr(agent, "internet explorer");
  if (marker != nullptr) {
    std::string name = "MS Internet Explorer ";
    const char* blank = strchr(marker, ' ');
    if (blank != nullptr) name += Major(blank + 1) + ".x";
    Put(aAlias, name);
    return 1;
  }
  if (stristr(agent, "Mosaic") != nullptr) {
    Put(aAlias, "Mosaic");
    if (stristr(agent, "X Window") != nullptr) Put(aOS, "Unix");
    return 1;
  }
  if (stristr(agent, "IWeng") != nullptr) {
    Put(aAlias, "AOL Browser");
    Put(aOS, "Windows 16-bit");
    return 1;
  }
  if (stristr(agent, "aol") != nullptr) {
    Put(aAlias, "AOL Browser");
    return 1;
  }
  if (stristr(agent, "Mozilla") != nullptr) {
    // The first item after the marker is the name, up to a semicolon, else a closing parenthesis,
    // else the end: "(compatible; Crawly 1.2)" gives "Crawly 1.2".
    const char* compatible = stristr(agent, "compatible;");
    if (compatible != nullptr) {
      const char* word = compatible + strlen("compatible;");
      while (*word == ' ') ++word;
      const char* end = strchr(word, ';');
      if (end == nullptr) end = strchr(word, ')');
      if (end == nullptr) end = word + strlen(word);
      std::string name(word, static_cast<size_t>(end - word));
      while (!name.empty() && name.back() == ' ') name.pop_back();
      Put(aAlias, name);
      return 1;
    }
    std::string name = "Netscape Navigator ";
    const char* slash = strchr(agent, '/');
    if (slash != nullptr) name += Major(slash + 1) + ".x";
    if (strstr(agent, "Gold") != nullptr || strstr(agent, "gold") != nullptr) name += " Gold";
    Put(aAlias, name);
    return 1;
  }
  if (stristr(agent, "Webinator") != nullptr) {
    Put(aAlias, "Webinator");
    return 1;
  }
  if (stristr(agent, "Lynx") != nullptr) {
    Put(aAlias, "Lynx");
    Put(aOS, "Unix");
    return 1;
  }
  if (stristr(agent, "slurp") != nullptr) {
    Put(aAlias, "Slurp");
    return 1;
  }
  // For an agent no rule knows, the text before the first slash, parenthesis or quote serves as
  // its name. An empty agent, or one that starts with such a character, has none.
  size_t n = strcspn(agent, "/(\"");
  if (n == 0) return 0;
  Put(aAlias, std::string(agent, n));
  if (strstr(agent, "DLL") != nullptr) Put(aOS, "Windows 16-bit");
  return 1;
}

// Returns 0 and leaves aOS as it was when nothing matches.
extern "C" int AliasPlatform(const char* text) {
  if (text == nullptr) return 0;
  if (stristr(text, "Win") != nullptr) {
    bool wide = strstr(text, "95") != nullptr || strstr(text, "32") != nullptr ||
                stristr(text, "NT") != nullptr;
    Put(aOS, wide ? "Windows 32-bit" : "Windows 16-bit");
    return 1;
  }
  if (stristr(text, "Mac") != nullptr) {
    Put(aOS, stristr(text, "PPC") != nullptr ? "Macintosh PowerPC" : "Macintosh 68K");
    return 1;
  }
  if (stristr(text, "X11") != nullptr) {
    Put(aOS, "Unix");
    return 1;
  }
  return 0;
}

// Either output may be null to leave that table out; the caller owns the tables made here.
extern "C" void MakeBrowserPlatformHTab(HTab* agents, HTab** browsers, HTab** platforms) {
  if (agents == nullptr) ExitWithError(LV_BAD_ARGUMENT "MakeBrowserPlatformHTab");
  if (browsers != nullptr) *browsers = NewHTab(23, sizeof(HItem));
  if (platforms != nullptr) *platforms = NewHTab(23, sizeof(HItem));
  for (uint32_t bucket = 0; bucket < agents->size; ++bucket) {
    for (HItem* item = agents->slots[bucket]; item != nullptr; item = item->next) {
      if (item->name == nullptr) continue;
      aOS[0] = '\0';
      // The browser rules may name the platform too, so they run for the platform table as well.
      bool browser = AliasBrowser(item->name) != 0;
      if (browsers != nullptr && browser) AddHits(*browsers, aAlias, item->count);
      if (platforms == nullptr) continue;
      if (aOS[0] != '\0') {
        AddHits(*platforms, aOS, item->count);
        continue;
      }
      // Only the text from the first parenthesis on is searched, so a product name before it
      // cannot be taken for a platform. Agents without a match still count, as "Unspecified".
      const char* open = strchr(item->name, '(');
      if (open != nullptr && AliasPlatform(open)) {
        AddHits(*platforms, aOS, item->count);
      } else {
        AddHits(*platforms, "Unspecified", item->count);
      }
    }
  }
}
