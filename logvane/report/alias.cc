// Aliasing passes: referrers, requests and visitors folded together, and address resolution.
#include "logvane/report/alias.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "logvane/common/error_output.h"
#include "logvane/common/form.h"
#include "logvane/common/os.h"
#include "logvane/common/program.h"
#include "logvane/report/analyzer.h"
#include "logvane/report/records.h"
#include "logvane/report/run_files.h"
#include "logvane/report/string_util.h"
#include "logvane/report/tables.h"
#include "logvane/report/url_tests.h"

namespace {

constexpr size_t kAliasMax = ALIAS_BUFFER_SIZE - 1;

// Every item of the table in walking order, taken before the pass changes the table.
std::vector<HItem*> Items(HTab* table) {
  // The walk needs its own list because folding installs and removes items, which changes the next
  // chains. Items installed during a pass are not in this list and so are not visited.
  std::vector<HItem*> items;
  for (uint32_t bucket = 0; bucket < table->size; ++bucket) {
    for (HItem* item = table->slots[bucket]; item != nullptr; item = item->next) {
      items.push_back(item);
    }
  }
  return items;
}

// Folds item into the item named target (made when missing): only the count travels.
template <typename Record>
void Fold(HTab* table, HItem* item, const std::string& target) {
  // Record must begin with its HItem, as the casts here depend on it. The target must differ from
  // the item's own name: the lookup would then find the item itself, double its count and remove
  // it.
  HItem* into = HLookUp(table, target.c_str());
  if (into != nullptr) {
    into->count += item->count;
  } else {
    into = HInstall(target.c_str(), table);
    // Assigned, not added, so that the count a new item starts with does not get into the total.
    into->count = item->count;
  }
  HRemoveItem(table, item);
  // An existing target may still lie ahead in the caller's snapshot; the mark makes the walk pass
  // over it.
  reinterpret_cast<Record*>(into)->done = 1;
}

// Whether item is still in the table (a pass may have removed it since the walk began).
bool Contains(HTab* table, HItem* item) {
  // Only the bucket that the name hashes to is searched, and items are compared by address, so a
  // different record under the same name does not count as this one.
  for (HItem* other = table->slots[HHash(item->name, static_cast<uint32_t>(strlen(item->name))) %
                                   table->size];
       other != nullptr; other = other->next) {
    if (other == item) return true;
  }
  return false;
}

}  // namespace

extern "C" void AliasReferrerHTab(HTab* table, const char* patterns, const char* real_domain,
                                  const char* prefix, int drop_own) {
  if (table == nullptr) return;
  for (HItem* item : Items(table)) {
    ReferrerRecord* referrer = reinterpret_cast<ReferrerRecord*>(item);
    if (item->name == nullptr || referrer->done || !Contains(table, item)) continue;
    // Own referrers are tested under the full stored name, before the query and protocol are
    // stripped from it.
    if (drop_own && IsOwnReferrer(item->name, patterns, real_domain, prefix, nullptr)) {
      HRemoveItem(table, item);
      continue;
    }
    std::string name = item->name;
    // The three cleaning steps edit text in place, so they get a writable, terminated copy and the
    // item's name stays intact as the table's key.
    std::vector<char> text(name.begin(), name.end());
    text.push_back('\0');
    int changed = StripQuery(text.data());
    // Joined with |= rather than ||, so that each step runs even when an earlier one has already
    // changed the text.
    changed |= StripProtocol(text.data());
    changed |= TranslateURL(text.data());
    std::string cleaned = text.data();
    // Comparing the texts as well catches steps that report a change yet end at the same name,
    // which must not be folded into itself.
    if (!changed || cleaned == name) {
      referrer->done = 1;
    } else {
      Fold<ReferrerRecord>(table, item, cleaned);
    }
  }
}

// Builds the cleaned name in out, then strips the prefix, applies the aliases and adds the suffix,
// in that order. "/a//b/./c/../d.html" becomes "/a/b/d.html", and with the prefix "/a" it ends as
// "/b/d.html". The result lies in aAlias and lasts until the next call that writes there.
extern "C" char* AliasRequest(const char* name, const char* aliases, int count,
                              const char* suffix, const char* prefix, int no_suffix) {
  if (name == nullptr) ExitWithError(LV_BAD_ARGUMENT "AliasRequest");
  std::string out;
  const size_t length = strlen(name);
  for (size_t i = 0; i < length; ++i) {
    char c = name[i];
    if (c != '/') {
      out += c;
      continue;
    }
    if (!out.empty() && out.back() == '/' && !(out.size() >= 2 && out[out.size() - 2] == ':')) {
      continue;  // a run of slashes is one
    }
    // The tests run left to right and stop at the terminator, so looking ahead does not read past
    // the end of name.
    if (name[i + 1] == '.' && name[i + 2] == '.' && (name[i + 3] == '/' || name[i + 3] == '\0')) {
      // At this point out ends with the directory to drop: "/a/b/c" is cut back to "/a/b/". With
      // no slash left to go back to, out becomes empty, so "/../x" gives "x".
      size_t slash = out.rfind('/');
      out.resize(slash == std::string::npos ? 0 : slash + 1);
      // Moves to the slash after the two dots, or to the last dot at the end of the name. That
      // slash is not copied because out was cut just behind one.
      i += name[i + 3] == '/' ? 3 : 2;
      continue;
    }
    out += '/';
    while (name[i + 1] == '.' && name[i + 2] == '/') i += 2;
  }
  if (prefix != nullptr && *prefix != '\0' && out.compare(0, strlen(prefix), prefix) == 0) {
    out.erase(0, strlen(prefix));
  }
  const char* line = aliases;
  // The count covers lines, not usable entries: one without a comma still uses up a turn. Entries
  // apply one after the other, so a later one sees what an earlier one produced.
  for (int n = 0; line != nullptr && *line != '\0' && n < count; ++n) {
    size_t line_length = strcspn(line, "\n");
    std::string entry(line, line_length);
    line = line[line_length] == '\n' ? line + line_length + 1 : nullptr;
    size_t comma = entry.find(',');
    if (comma == std::string::npos) continue;  // not an alias line
    std::string from = entry.substr(0, comma), to = entry.substr(comma + 1);
    if (from.empty()) continue;
    size_t at = out.find(from);
    // Only the first occurrence is replaced, and only while the new text is absent. With
    // "old,new", "/old/page.html" becomes "/new/page.html" but "/new/old.html" stays, so an
    // aliased name is not aliased again.
    if (at != std::string::npos && out.find(to) == std::string::npos) out.replace(at, from.size(), to);
  }
  // Comes after the aliases, so a name that an alias turned into a directory also gets the suffix.
  if (!no_suffix && suffix != nullptr && (out.empty() || out.back() == '/')) out += suffix;
  // Cut, never overflow, however long the replacements make the name.
  if (out.size() > kAliasMax) out.resize(kAliasMax);
  // Copies the terminator too; the cut to kAliasMax leaves room for it.
  memcpy(aAlias, out.c_str(), out.size() + 1);
  return aAlias;
}

extern "C" void AliasRequestHTab(HTab* table, const char* aliases, int count, const char* suffix,
                                 const char* prefix) {
  if (table == nullptr) return;
  for (HItem* item : Items(table)) {
    RequestRecord* request = reinterpret_cast<RequestRecord*>(item);
    if (item->name == nullptr || request->done || !Contains(table, item)) continue;
    // Held in a string because aAlias is overwritten by the next call. Requests with bit 2 in
    // their class keep a trailing slash without a suffix.
    std::string alias =
        AliasRequest(item->name, aliases, count, suffix, prefix, (request->request_class & 2) != 0);
    if (alias == item->name) {
      request->done = 1;
    } else {
      Fold<RequestRecord>(table, item, alias);
    }
  }
}

// Tries the "pattern,alias" lines in order and returns the alias of the first match in aAlias, or
// null when none matches. Each line must end in a newline; text without one ends the list.
extern "C" char* AliasUser(const char* name, const char* aliases, int count) {
  if (name == nullptr || aliases == nullptr || count <= 0) return nullptr;
  const char* line = aliases;
  for (int n = 0; n < count; ++n) {
    const char* newline = strchr(line, '\n');
    if (newline == nullptr) return nullptr;
    // The search is bounded by the newline, so a comma on the next line is not taken for this one.
    const char* comma = static_cast<const char*>(memchr(line, ',', static_cast<size_t>(newline - line)));
    if (comma == nullptr) ExitWithError("Ill formed list (name without value)");
    std::string pattern(line, static_cast<size_t>(comma - line));
    if (StriMatch(name, pattern.c_str())) {
      size_t n_copy = static_cast<size_t>(newline - comma - 1);
      if (n_copy > kAliasMax) n_copy = kAliasMax;
      memcpy(aAlias, comma + 1, n_copy);
      aAlias[n_copy] = '\0';
      return aAlias;
    }
    line = newline + 1;
  }
  return nullptr;
}

extern "C" void AliasUserHTab(HTab* table, const char* aliases, int count) {
  if (table == nullptr) return;
  int counter = 0;
  for (HItem* item : Items(table)) {
    VisitorRecord* visitor = reinterpret_cast<VisitorRecord*>(item);
    if (item->name == nullptr || visitor->done || !Contains(table, item)) continue;
    const char* found = AliasUser(item->name, aliases, count);
    if (found == nullptr) {
      visitor->done = 1;
      continue;
    }
    // Copied out of aAlias, since the text is needed for the log, the lookup and the new item.
    std::string alias = found;
    LVLog(gRunLog, "Alias #%d:\n\t%s\n\t%s\n", ++counter, item->name, alias.c_str());
    // A visitor aliased to its own name stays as it is; merging it into itself would free it.
    if (alias == item->name) {
      visitor->done = 1;
      continue;
    }
    VisitorRecord* target = reinterpret_cast<VisitorRecord*>(HLookUp(table, alias.c_str()));
    // The first visitor to reach an alias hands its data to a new record; later ones are merged
    // into that. Counts of 2 and 3 under one alias thus end as 5.
    if (target == nullptr) {
      target = reinterpret_cast<VisitorRecord*>(HInstall(alias.c_str(), table));
      target->item.count = item->count;
      // The host goes with the record: owned by the target now, or still shared.
      char* host = const_cast<char*>(VisitorHost(visitor));
      // The host and its shared flag must both be read before the visitor forgets them.
      const int shared = VisitorHostShared(visitor);
      ForgetVisitorHost(visitor);
      SetVisitorHost(target, host, shared);
      target->usage_seconds = visitor->usage_seconds;
      target->total_visits = visitor->total_visits;
      target->days = visitor->days;
      target->average_page_view_seconds = visitor->average_page_view_seconds;
      target->page_views = visitor->page_views;
      target->fetched_bytes = visitor->fetched_bytes;
      // The target holds the day set now, so the old record must let go of it before it is
      // removed.
      visitor->days = nullptr;
    } else {
      HMergeItems(&target->item, item, HITEM_VISITOR);
      SetVisitorHost(visitor, nullptr, 0);
    }
    ForgetVisitorHost(visitor);
    visitor->days = nullptr;
    HRemoveItem(table, item);
    target->done = 1;
  }
}

// Names numerical hosts from ip_table first and sends the rest to the resolver as mode allows. The
// result is 1 only when ip_table received an entry; visitors may have been named even when it is
// 0.
extern "C" int AliasUserIP(HTab* visitors, HTab* ip_table, int mode) {
  if (visitors == nullptr) ExitWithError(LV_BAD_ARGUMENT "AliasUserIP");
  const char* home = OSGetEnv("LOGVANE_HOME");
  if (home == nullptr) ExitWithError("Environment Error\nMissing Logvane_HOME\n");
  List* list = visitors->list != nullptr ? visitors->list : HTabToList(visitors);
  if (list == nullptr || list->n == 0) return 0;
  FILE* ip_file = LVCreateTmpFile(".ip");
  const std::string ip_path = GetLastTmpName();
  int written = 0;
  for (uint32_t i = 0; i < list->n; ++i) {
    VisitorRecord* visitor = static_cast<VisitorRecord*>(list->items[i]);
    const char* host = VisitorHost(visitor);
    if (host == nullptr || !IsNumerical(host)) continue;
    IPItem* known = ip_table != nullptr
                        ? reinterpret_cast<IPItem*>(HLookUp(ip_table, host))
                        : nullptr;
    // An entry whose host is itself numerical counts as unresolved. The visitor gets its own copy
    // of the name, independent of the database.
    if (known != nullptr && known->host != nullptr && !IsNumerical(known->host)) {
      SetVisitorHost(visitor, StrDup(known->host), 0);
      visitor->resolved = 1;
    } else if ((known == nullptr && (mode & 1)) || (known != nullptr && (mode & 2))) {
      fprintf(ip_file, "%d\t%s\n", static_cast<int>(i + 1), host);
      ++written;
    }
  }
  // Closing writes out the buffered lines before the resolver opens the file.
  fclose(ip_file);
  if (written == 0) {
    OSRemoveFile(ip_path.c_str());
    return 0;
  }
  // No separator is added, so LOGVANE_HOME has to end in a slash.
  std::string program = std::string(home) + "cgi/lvip.cgi";
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(ip_path.c_str()),
                  const_cast<char*>("8"), nullptr};
  int status = RunAndWait(program.c_str(), argv, -1, 0);
  std::string rip_path = ip_path;
  rip_path = rip_path.substr(0, rip_path.rfind('.')) + ".rip";
  if (status != 0) {
    // Whatever a failed resolver left is not a result for this or a later run.
    OSRemoveFile(rip_path.c_str());
    LVLog(gRunLog,
          "*** Error (%d) running IP Resolver module\n*** Make sure you have a connection to the "
          "net\n*** %s\n",
          static_cast<int>(static_cast<int8_t>(status)), ip_path.c_str());
    OSRemoveFile(ip_path.c_str());
    return 0;
  }
  // The resolver leaves its result as .rip or renames it over .ip itself.
  struct stat info;
  if (lstat(rip_path.c_str(), &info) == 0) OSRenameFile(rip_path.c_str(), ip_path.c_str());
  FILE* result = fopen(ip_path.c_str(), "r");
  int changed = 0;
  if (result != nullptr) {
    char line[2048];
    while (fgets(line, sizeof line, result) != nullptr) {
      char* first_tab = strchr(line, '\t');
      char* second_tab = first_tab != nullptr ? strchr(first_tab + 1, '\t') : nullptr;
      char* newline = strchr(line, '\n');
      // A usable line has a number, an address and a non-empty host. A request line left
      // unanswered has only one tab and is skipped here.
      if (second_tab == nullptr || newline == nullptr || newline == second_tab + 1) continue;
      *first_tab = *second_tab = *newline = '\0';
      long number = strtol(line, nullptr, 10);
      // Text that is not a number gives 0 and fails as well. The file is closed and removed first
      // because ExitWithError ends the run.
      if (number <= 0 || static_cast<unsigned long>(number) > list->n) {
        fclose(result);
        OSRemoveFile(ip_path.c_str());
        ExitWithError("\nFile Error:\nResolved IP list corrupted");
      }
      const char* address = first_tab + 1;
      const char* host = second_tab + 1;
      VisitorRecord* visitor = static_cast<VisitorRecord*>(list->items[number - 1]);
      const char* visitor_host = VisitorHost(visitor);
      // The address must still match the visitor's host, so a valid position paired with another
      // address does not rename that visitor.
      if (visitor_host != nullptr && strcmp(visitor_host, address) == 0) {
        SetVisitorHost(visitor, StrDup(host), 0);
        visitor->resolved = 1;
      }
      if (ip_table != nullptr) {
        IPItem* item = reinterpret_cast<IPItem*>(HInstall(address, ip_table));
        // The entry may already hold an unresolved host, which is released before it is replaced;
        // freeing null does nothing.
        free(item->host);
        item->host = StrDup(host);
        changed = 1;
      }
    }
    fclose(result);
  }
  OSRemoveFile(ip_path.c_str());
  return changed;
}
