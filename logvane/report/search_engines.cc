// Search engines, their recognition in referrers and the cleaning of search words.
#include "logvane/report/search_engines.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "logvane/common/error_output.h"
#include "logvane/common/form.h"
#include "logvane/common/os.h"
#include "logvane/common/program.h"
#include "logvane/common/token_file.h"
#include "logvane/report/string_util.h"

namespace {

// Loads search engine sections from a configuration file and turns referrer queries into counted
// search words. GetNamedSearchEngineNode matches a text to an engine, GetSearchEngineKeywords
// copies the raw value out of a query, ParseSearchEngineKeywords decodes and tidies it in place,
// and UpdateSearchEngineKeywordsHTab counts its words in a table such as the engine's own.
// MakeSearchEngineKeywordsHTab comes last and adds the engines' tables into one. An engine owns
// its strings, table and key list, and bad arguments or configuration end in ExitWithError.
void ReplaceText(char** slot, const char* value) {
  // An empty value keeps what the slot held, so a bare robot line leaves the field null.
  if (value == nullptr || *value == '\0') return;
  free(*slot);
  *slot = StrDup(value);
}

// The first three are matched in exact case: NEAR is dropped but near is kept, while or, Or and OR
// all go.
bool IsStopWord(const std::string& word) {
  return word == "a" || word == "in" || word == "NEAR" || stricmp(word.c_str(), "OR") == 0 ||
         stricmp(word.c_str(), "AND") == 0 || stricmp(word.c_str(), "NOT") == 0 ||
         stricmp(word.c_str(), "THE") == 0;
}

}  // namespace

extern "C" SearchEngine* NewSearchEngineItem(const char* name) {
  if (name == nullptr) ExitWithError(LV_BAD_ARGUMENT "NewSearchEngineItem");
  SearchEngine* engine = static_cast<SearchEngine*>(calloc(1, sizeof(SearchEngine)));
  if (engine == nullptr) ExitWithError(LV_OUT_OF_MEMORY "a new Search Engine item\n");
  memUsed += sizeof(SearchEngine);
  engine->name = StrDup(name);
  engine->keywords = NewHTab(23, sizeof(HItem));
  engine->query_keys = NewLList();
  engine->query_keys->free_data = free;
  return engine;
}

// Serves as free_data of the engine list, so killing that list also releases the engines' word
// tables and query keys.
extern "C" void KillSearchEngineItem(void* data) {
  SearchEngine* engine = static_cast<SearchEngine*>(data);
  if (engine == nullptr) return;
  free(engine->name);
  KillHTab(engine->keywords);
  free(engine->display_name);
  free(engine->url);
  free(engine->robot);
  KillLList(engine->query_keys);
  free(engine);
}

extern "C" LList* BuildSearchEnginesLListFromPath(const char* path) {
  OpenTokenFile(path);
  LList* engines = NewLList();
  engines->free_data = KillSearchEngineItem;
  char directive[TOKEN_TEXT_SIZE];
  char name[TOKEN_TEXT_SIZE];
  char value[TOKEN_TEXT_SIZE];
  while (GetNextDirective(directive) != nullptr) {
    // The name follows the directive word after a comma: SEARCHENGINE,alpha gives alpha, and text
    // from a second comma on is ignored.
    char* comma = strchr(directive, ',');
    if (comma != nullptr) *comma = '\0';
    if (stricmp(directive, "SEARCHENGINE") != 0) continue;
    std::string engine_name;
    if (comma != nullptr) {
      const char* rest = comma + 1;
      engine_name.assign(rest, strcspn(rest, ","));
    }
    if (engine_name.empty()) {
      KillLList(engines);
      CloseTokenFile();
      ExitWithError(LV_CONFIGURATION "Search Engine directive without a name");
    }
    // The lookup finds a listed name anywhere inside the new one, ignoring case. Once alpha is
    // loaded, alphabeta counts as a duplicate, so the longer name has to come first in the file.
    if (GetNamedSearchEngineNode(engines, engine_name.c_str()) != nullptr) {
      KillLList(engines);
      CloseTokenFile();
      ExitWithError(LV_CONFIGURATION "Search Engine %s is defined twice\n", engine_name.c_str());
    }
    SearchEngine* engine = NewSearchEngineItem(engine_name.c_str());
    AddNode(engines, NewNode(engine, 0));
    while (GetNextDirectiveParam(directive, name, value) != nullptr) {
      if (stricmp(name, "URL") == 0) {
        ReplaceText(&engine->url, value);
      } else if (stricmp(name, "robot") == 0) {
        ReplaceText(&engine->robot, value);
      } else if (stricmp(name, "displayName") == 0) {
        ReplaceText(&engine->display_name, value);
      } else if (stricmp(name, "query") == 0) {
        // AddNode puts new nodes at the front, so q,p is stored as p, then q. strtok writes into
        // value, which is refilled for the next parameter.
        for (char* key = strtok(value, ","); key != nullptr; key = strtok(nullptr, ",")) {
          if (*key != '\0') AddNode(engine->query_keys, NewNode(StrDup(key), 0));
        }
      }
    }
  }
  CloseTokenFile();
  return engines;
}

extern "C" LList* BuildSearchEnginesLList(const char* file_name) {
  const char* home = OSGetEnv("LOGVANE_HOME");
  if (file_name == nullptr || home == nullptr) {
    ExitWithError(LV_BAD_ARGUMENT "BuildSearchEnginesLList");
  }
  // No separator is added after the folder, so LOGVANE_HOME has to end with one.
  std::string path = std::string(home) + "config/" + file_name;
  return BuildSearchEnginesLListFromPath(path.c_str());
}

extern "C" Node* GetNamedSearchEngineNode(LList* engines, const char* text) {
  if (engines == nullptr || text == nullptr) {
    ExitWithError(LV_BAD_ARGUMENT "GetNamedSearchEngineNode");
  }
  for (Node* node = engines->head->next; node != nullptr; node = node->next) {
    const SearchEngine* engine = static_cast<const SearchEngine*>(node->data);
    if (stristr(text, engine->name) != nullptr) return node;
  }
  return nullptr;
}

// Walks the query field by field and answers the first one whose name equals one of the engine's
// keys, in exact case. The value is still encoded and is cut to size - 1 characters; q= alone
// gives an empty string, not null.
extern "C" char* GetSearchEngineKeywords(char* buffer, size_t size, const char* query,
                                         const SearchEngine* engine) {
  if (buffer == nullptr || size == 0) ExitWithError(LV_BAD_ARGUMENT "GetSearchEngineKeywords");
  if (query == nullptr || engine == nullptr || engine->query_keys == nullptr ||
      engine->query_keys->count == 0) {
    return nullptr;
  }
  const char* p = query;
  while (*p != '\0' && !isalnum(static_cast<unsigned char>(*p))) ++p;
  while (*p != '\0') {
    for (Node* node = engine->query_keys->head->next; node != nullptr; node = node->next) {
      const char* key = static_cast<const char*>(node->data);
      size_t length = strlen(key);
      // The test for = keeps key q from matching qq=y. Reading p[length] stays within the query,
      // because a match of length characters proves that p is at least that long.
      if (strncmp(p, key, length) == 0 && p[length] == '=') {
        const char* value = p + length + 1;
        size_t n = strcspn(value, "&");
        if (n > size - 1) n = size - 1;
        memcpy(buffer, value, n);
        buffer[n] = '\0';
        return buffer;
      }
    }
    const char* amp = strchr(p, '&');
    if (amp == nullptr) break;
    p = amp + 1;
  }
  return nullptr;
}

extern "C" char* ParseSearchEngineKeywords(char* text) {
  if (text == nullptr) ExitWithError(LV_BAD_ARGUMENT "ParseSearchEngineKeywords");
  // Decoding comes before splitting, so an encoded blank parts words too: %2B turns into + and
  // ends a word.
  TranslateURL(text);
  const char* in = text;
  while (*in == ' ') ++in;
  std::string result;
  std::string word;
  for (;; ++in) {
    unsigned char c = static_cast<unsigned char>(*in);
    if (c == '\0') break;
    // Characters that are neither blanks nor kept below are dropped without ending the word, so
    // quotes around exact leave exact.
    bool blank = c == ' ' || c == '&' || c == '+' || c == '|' || c == '~';
    if (blank) {
      if (!word.empty()) {
        if (!IsStopWord(word)) result += word + ' ';
        word.clear();
      }
    } else if (isalnum(c) || c == '.' || c == '_' || c == '-' || c == '/' || c == '\\') {
      word += static_cast<char>(c);
    }
  }
  result += word;  // the last word stays whatever it is
  // The result is never longer than the decoded text it comes from.
  memcpy(text, result.c_str(), result.size() + 1);
  return text;
}

extern "C" int UpdateSearchEngineKeywordsHTab(HTab* table, char* words) {
  if (table == nullptr || words == nullptr) {
    ExitWithError(LV_BAD_ARGUMENT "UpdateSearchEngineKeywordsHTab");
  }
  char* p = words;
  while (*p != '\0') {
    char* end = strchr(p, ' ');
    char saved = '\0';
    // The space is overwritten only while the word is installed and is then put back, so the text
    // stays in one piece.
    if (end != nullptr) {
      saved = *end;
      *end = '\0';
    }
    if (*p != '\0') HInstall(StrToLower(p), table);
    if (end == nullptr) break;
    *end = saved;
    p = end + 1;
  }
  return 1;
}

extern "C" HTab* MakeSearchEngineKeywordsHTab(LList* engines) {
  if (engines == nullptr) ExitWithError(LV_BAD_ARGUMENT "MakeSearchEngineKeywordsHTab");
  HTab* total = NewHTab(443, sizeof(HItem));
  for (Node* node = engines->head->next; node != nullptr; node = node->next) {
    SearchEngine* engine = static_cast<SearchEngine*>(node->data);
    if (engine->keywords == nullptr || engine->keywords->count == 0) continue;
    List* list = HTabToList(engine->keywords);
    for (uint32_t i = 0; list != nullptr && i < list->n; ++i) {
      HItem* word = static_cast<HItem*>(list->items[i]);
      // HInstall itself counts one, so the lookup has to come before it. With 3 uses at one engine
      // and 2 at the next, the fresh item is set to 3; the second install makes it 4, and adding 2
      // - 1 gives 5.
      bool fresh = HLookUp(total, word->name) == nullptr;
      HItem* item = HInstall(word->name, total);
      if (fresh) {
        item->count = word->count;
      } else {
        item->count += word->count - 1;
      }
    }
  }
  return total;
}
