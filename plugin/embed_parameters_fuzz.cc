// Fuzzes a page's EMBED attributes through NPP_New and NPP_Destroy: every setting must hold a
// string afterwards, WIDTH with HEIGHT must force scaling, and browser memory must balance.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "plugin/movie_plugin.h"

namespace {

// Turns the fuzzer's bytes into page attributes, one a line, and takes one plug-in instance
// through creation, a cache file name and destruction. The counter follows the browser memory
// calls handed to NP_Initialize and must be back at zero when each input ends. No window is ever
// set, so no player process is started.
long outstanding_blocks = 0;

void* CountedAlloc(uint32_t size) {
  ++outstanding_blocks;
  // Asking for at least one byte leaves a null result to mean that memory ran out.
  return malloc(size ? size : 1);
}

void CountedFree(void* block) {
  --outstanding_blocks;
  free(block);
}

void Check(bool condition) {
  if (!condition) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool initialized = [] {
    // Both tables are static so that they outlast this one-time set-up.
    static NPBrowserFuncs browser{sizeof(NPBrowserFuncs), NP_INTERFACE_VERSION, CountedAlloc,
                                  CountedFree};
    static NPPluginFuncs plugin{};
    plugin.size = sizeof plugin;
    return NP_Initialize(&browser, &plugin) == NPERR_NONE;
  }();
  Check(initialized);

  // One attribute a line: "NAME=VALUE", or "NAME" alone for an attribute without a value.
  std::vector<std::string> names, values;
  std::vector<bool> has_value;
  std::string text(reinterpret_cast<const char*>(data), size);
  // The "<=" lets empty input still yield one nameless attribute, so names[0] exists below. The
  // cap of 64 keeps the count well inside int16_t.
  for (size_t start = 0; start <= text.size() && names.size() < 64;) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    size_t equals = line.find('=');
    names.push_back(line.substr(0, equals));
    // "NAME=" passes an empty string, while "NAME" passes a null pointer.
    has_value.push_back(equals != std::string::npos);
    values.push_back(equals == std::string::npos ? "" : line.substr(equals + 1));
    start = end + 1;
  }
  std::vector<char*> argn, argv;
  bool has_width = false, has_height = false;
  for (size_t i = 0; i < names.size(); ++i) {
    // Pointers are taken only now that the vectors are full, because growing them could move the
    // strings.
    argn.push_back(names[i].data());
    argv.push_back(has_value[i] ? values[i].data() : nullptr);
    has_width |= strcasecmp(names[i].c_str(), "WIDTH") == 0;
    has_height |= strcasecmp(names[i].c_str(), "HEIGHT") == 0;
  }

  NPInstance instance{};
  char type[] = "video/mpeg";
  Check(NPP_New(type, &instance, NP_MODE_EMBED, static_cast<int16_t>(names.size()), argn.data(),
                argv.data(), nullptr) == NPERR_NONE);
  auto* movie = static_cast<movie_instance*>(instance.pdata);
  for (const char* setting : {movie->loop_mode, movie->scale, movie->speed, movie->volume,
                              movie->autoplay, movie->reset_at_end, movie->click_mode}) {
    Check(setting != nullptr);
  }
  if (has_width && has_height) Check(strcmp(movie->scale, "TRUE") == 0);
  // Any text serves as a cache file name; its copy is one more block for NPP_Destroy to free.
  NPP_StreamAsFile(&instance, nullptr, names[0].c_str());
  Check(NPP_Destroy(&instance, nullptr) == NPERR_NONE);
  Check(instance.pdata == nullptr && outstanding_blocks == 0);
  return 0;
}
