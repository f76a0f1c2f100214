// Feeds arbitrary bytes as a catalogue file to the reader and looks up a few numbers in a few sets.
#include <cstdint>
#include <cstring>
#include <string>

#include "wincp/messages.h"

namespace {
// Serves the fuzzer's input from memory by replacing the catalogue reader's file functions, so no
// real file is opened. The replacements are installed once and read these globals, which are set
// anew for each input before catopen runs.
const std::uint8_t* g_data;
std::size_t g_size;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace wincp;
  g_data = data;
  g_size = size;
  static bool installed = false;
  if (!installed) {
    installed = true;
    catalogue_io.exists = [](const char*) { return true; };
    catalogue_io.open_read = [](const char*) { return 10; };
    catalogue_io.size = [](int) { return static_cast<std::int64_t>(g_size); };
    catalogue_io.close = [](int) {};
    // Acts like a positioned read: an offset past the end fails, one exactly at the end gives 0,
    // and a longer request is cut to the bytes left.
    catalogue_io.read_at = [](int, std::int64_t offset, void* buffer, std::size_t count) -> long {
      if (offset < 0 || static_cast<std::size_t>(offset) > g_size) return -1;
      std::size_t n = g_size - static_cast<std::size_t>(offset);
      if (n > count) n = count;
      std::memcpy(buffer, g_data + offset, n);
      return static_cast<long>(n);
    };
  }
  Catalogue* c = catopen("xx", "/fuzz.cat", 1);
  if (!c) return 0;
  const int numbers[] = {0, 1, 241, 242, 1023, 1024, 2049, -1, 0x7fffffff};
  for (int set : {1, 2, -1})
    for (int n : numbers) {
      const char* text = catgets(c, set, n, "d");
      // Walks the text up to its closing zero, so a string that runs out of its buffer shows up
      // under a memory checker; volatile keeps the compiler from dropping the call.
      volatile std::size_t length = std::strlen(text);
      (void)length;
    }
  catclose(c);
  return 0;
}
