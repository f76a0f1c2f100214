// The agent program's entry point, its option table and its description for the usage text.
#include "dbsv/agent.h"

extern "C" {

option_desc options[] = {
    {"noautocommit", 'C', OPT_FLAG, &f_noautocommit, "turn autocommit off by default"},
    {"maxrows", 'm', OPT_LONG, &f_maxrows, "maximum allowed rows to fetch"},
    {"initsql", 'i', OPT_STRING, &f_initSQL, "execute SQL from this file for every connection made"},
    {"jetfix", 'j', OPT_FLAG, &f_jetfix, "Jet Engine Compatibility Features"},
    {"loglevel", 'l', OPT_INT, &f_loglevel, "log level"},
    {"logfile", 'L', OPT_STRING, &f_logfile, "log file"},
    {"debug", 'd', OPT_FLAG, &f_debug, "debug mode"},
    {"internal", 0, OPT_STRING, &f_internal, ""},
    {nullptr, 0, OPT_FLAG, nullptr, nullptr},
};

program_desc program_info = {
    nullptr,
    "Database Agent\nVersion 1.0 (build 1)\nLinux x86_64",
    "",
    EXPAND_RESPONSE_FILE,
    options,
};

}  // extern "C"

int main(int argc, char **argv) {
  // A driver that names itself replaces the generic banner.
  if (&agent_banner != nullptr && agent_banner != nullptr) program_info.version = agent_banner;
  agent_main(argc, argv);
}
