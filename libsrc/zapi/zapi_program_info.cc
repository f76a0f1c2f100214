// The program description the foundation library reads (for log lines) when no application has one.
#include "util/program.h"

extern "C" {
program_desc program_info = {
    "libzapi",
    "Corvane ZAPI client library\n",
    nullptr,
    0,
    nullptr,
};
}
