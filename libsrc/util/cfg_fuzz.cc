// Fuzzes the INI reader: any file loads or fails cleanly, every entry can be walked and edited, and
// the rewritten layout reads back to the same layout.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testing/qor_files.h"
#include "util/cfg.h"

namespace {

// Loads path, marks it changed and commits it; answers the text written.
std::string rewrite(const std::string &path) {
  cfg_file *cfg = nullptr;
  if (QOR_Cfg_init(&cfg, path.c_str()) != 0) abort();
  cfg->modified = 1;
  if (QOR_Cfg_commit(cfg) != 0) abort();
  QOR_Cfg_done(cfg);
  return qor_read_file(path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::string path = qor_scratch_path("cfg_fuzz", "ini");
  qor_write_file(path, std::string(reinterpret_cast<const char *>(data), size));
  cfg_file *cfg = nullptr;
  if (QOR_Cfg_init(&cfg, path.c_str()) != 0) return 0;

  std::vector<std::string> sections, keys;
  while (QOR_Cfg_nextentry(cfg) == 0) {
    if (QOR_CFG_KIND(cfg) == CFG_KIND_SECTION) sections.push_back(cfg->cur_section);
    if (QOR_CFG_KIND(cfg) == CFG_KIND_VALUE && cfg->cur_section != nullptr) keys.push_back(cfg->cur_key);
  }
  if (!sections.empty()) {
    // The first section found by name is the first of that name in the file.
    if (QOR_Cfg_find(cfg, sections[0].c_str(), nullptr) != 0) abort();
    for (const std::string &key : keys) QOR_Cfg_find(cfg, sections[0].c_str(), key.c_str());
    QOR_Cfg_write(cfg, sections[0].c_str(), "fuzzkey", "fuzz value");
    if (!keys.empty()) QOR_Cfg_write(cfg, sections[0].c_str(), keys[0].c_str(), nullptr);
    if (sections.size() > 1) QOR_Cfg_write(cfg, sections[1].c_str(), nullptr, nullptr);
  }
  QOR_Cfg_write(cfg, "fuzz section", "k", "v");
  cfg->modified = 1;
  if (QOR_Cfg_commit(cfg) != 0) abort();
  QOR_Cfg_done(cfg);

  // Once written in the normalised layout, a file reads back and rewrites to the same text.
  std::string first = rewrite(path);
  std::string second = rewrite(path);
  if (first != second) {
    fprintf(stderr, "layout not stable:\n--- first\n%s--- second\n%s", first.c_str(), second.c_str());
    abort();
  }
  return 0;
}
