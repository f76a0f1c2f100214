// Writes a seeded generated log to standard output:
//   gen_log common|combined|w3c|proxy lines seed [days]
// With days, the log is one block of 10,000 lines repeated with its dates shifted so that the
// whole spans that many days, as a real site's log copied forward in time would: the same
// visitors come back block after block, on ever new days.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "logvane/report/test_env.h"

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    fputs("usage: gen_log common|combined|w3c|proxy lines seed [days]\n", stderr);
    return 2;
  }
  lvtest::GeneratorOptions options;
  std::string kind = argv[1];
  options.kind = kind == "common"  ? lvtest::LogKind::kCommon
                 : kind == "w3c"   ? lvtest::LogKind::kW3C
                 : kind == "proxy" ? lvtest::LogKind::kProxy
                                   : lvtest::LogKind::kCombined;
  long total = atol(argv[2]);
  options.seed = static_cast<uint32_t>(atol(argv[3]));
  options.max_step = 3;  // a busy server: about one line a second and a half
  options.clients = 20000;
  options.pages = 5000;
  if (argc == 5) {
    const long base = 10000;
    const long days = atol(argv[4]);
    const long blocks = total / base > 0 ? total / base : 1;
    const int64_t shift = static_cast<int64_t>(days) * 86400 / blocks;
    options.lines = static_cast<int>(total < base ? total : base);
    options.max_step = static_cast<int>(2 * shift / options.lines > 1 ? 2 * shift / options.lines : 1);
    for (long done = 0; done < total; done += options.lines) {
      for (const std::string& line : lvtest::GenerateLog(options)) {
        if (line[0] == '#' && done > 0) continue;
        fputs(line.c_str(), stdout);
      }
      options.start += shift;  // the same seed: the same lines, later
    }
    return 0;
  }
  // In blocks, so that ten million lines need not be held at once; each block goes on in time.
  const int block = 100000;
  for (long done = 0; done < total; done += block) {
    options.lines = static_cast<int>(total - done < block ? total - done : block);
    for (const std::string& line : lvtest::GenerateLog(options)) {
      if (line[0] == '#' && done > 0) continue;
      fputs(line.c_str(), stdout);
    }
    options.start += static_cast<int64_t>(options.lines) * 3 / 2;
    ++options.seed;
  }
  return 0;
}
