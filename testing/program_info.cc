// Test program description and option table; a test that needs another one passes its own
// description to initialize_program.
#include "testing/qor_testing.h"

extern "C" {
int qor_test_loglevel = -1;
char *qor_test_logfile = nullptr;
int qor_test_debug = 0;
char *qor_test_internal = nullptr;

option_desc qor_test_options[] = {
    {"loglevel", 'l', OPT_INT, &qor_test_loglevel, "log level"},
    {"logfile", 'L', OPT_STRING, &qor_test_logfile, "log file"},
    {"debug", 'd', OPT_FLAG, &qor_test_debug, "debug mode"},
    {"internal", 0, OPT_STRING, &qor_test_internal, ""},
    {nullptr, 0, OPT_FLAG, nullptr, nullptr},
};

__attribute__((weak)) program_desc program_info = {
    nullptr,
    "Test program\nVersion 0.0\n",
    nullptr,
    EXPAND_RESPONSE_FILE,
    qor_test_options,
};
}
