// The profile command (INI files as Tcl objects) and logmsg.
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "util/cfg.h"
#include "util/log.h"
#include "util/strutil.h"
#include "webcfgd/page.h"

namespace {

// Lets scripts open INI files as Tcl commands and write to the server log. "profile" opens a file
// and creates a command of the given name, whose subcommands all go through CFG_Command; deleting
// that command releases the file. The configuration library works on Latin-1 bytes and Tcl on its
// own UTF-8, so arguments are converted on the way in and results on the way out. Listing, reading
// and searching share the one cursor in cfg_file, so every walk starts with a rewind.
std::string ToLatin1(const char *utf8) {
  Tcl_DString ds;
  tcl_to_latin1(utf8, -1, &ds);
  std::string s(Tcl_DStringValue(&ds), Tcl_DStringLength(&ds));
  Tcl_DStringFree(&ds);
  return s;
}

// Adds one list element to the current result, so callers reset the result first. A null text
// becomes an empty element.
void AppendLatin1Element(Tcl_Interp *interp, const char *text, bool lower) {
  std::string s = text != nullptr ? text : "";
  if (lower) {
    for (char &c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  }
  Tcl_DString ds;
  Tcl_AppendElement(interp, latin1_to_tcl(s.c_str(), -1, &ds));
  Tcl_DStringFree(&ds);
}

void SetLatin1Result(Tcl_Interp *interp, const char *text) {
  Tcl_DString ds;
  latin1_to_tcl(text != nullptr ? text : "", -1, &ds);
  // Tcl_DStringResult hands the string over to the interpreter and leaves ds empty, so no free is
  // needed.
  Tcl_DStringResult(interp, &ds);
}

// The parts are expected in Latin-1, since the joined text is converted once at the end; words
// taken from argv must pass through ToLatin1 first.
void Error(Tcl_Interp *interp, const std::string &a, const std::string &b = "",
           const std::string &c = "", const std::string &d = "", const std::string &e = "") {
  Tcl_ResetResult(interp);
  std::string text = a + b + c + d + e;
  SetLatin1Result(interp, text.c_str());
}

// True when the pattern (lower-cased name) matches, or there is no pattern.
bool Matches(const char *name, const char *pattern) {
  // Only the name is lower-cased, so the pattern has to be given in lower case: "http*" matches
  // HttpPort, "Http*" does not.
  if (pattern == nullptr) return true;
  std::string lower = name;
  for (char &c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return Tcl_StringMatch(lower.c_str(), pattern) != 0;
}

// Tcl calls this when the command is deleted, by "close" or along with its interpreter.
void CFG_Exit(ClientData data) { QOR_Cfg_done(static_cast<cfg_file *>(data)); }

int CFG_Command(ClientData data, Tcl_Interp *interp, int argc, const char *argv[]) {
  cfg_file *cfg = static_cast<cfg_file *>(data);
  const char *sub = argc >= 2 ? argv[1] : "";
  if (strcmp(sub, "keys") == 0) {
    int i = 2;
    bool lower = i < argc && strcmp(argv[i], "-lower") == 0;
    if (lower) ++i;
    // One or two words must remain after the option. "keys -lower Startup http*" has argc 5 and i
    // 3, which leaves 2: the section and the pattern.
    if (argc - i < 1 || argc - i > 2) {
      Error(interp, "wrong # args: should be \"keys ?-lower? section ?searchSpec?\"");
      return TCL_ERROR;
    }
    std::string section = ToLatin1(argv[i]);
    std::string pattern = argc - i == 2 ? ToLatin1(argv[i + 1]) : "";
    Tcl_ResetResult(interp);
    QOR_Cfg_rewind(cfg);
    while (QOR_Cfg_nextentry(cfg) == 0) {
      // Entries that are not values, and values standing before the first section header, belong
      // to no section and are passed over.
      if (QOR_CFG_KIND(cfg) != CFG_KIND_VALUE || cfg->cur_section == nullptr) continue;
      if (stricmp(cfg->cur_section, section.c_str()) != 0) continue;
      // A missing pattern goes in as null and matches every key; an empty one is a real pattern
      // and matches only an empty name.
      if (!Matches(cfg->cur_key, argc - i == 2 ? pattern.c_str() : nullptr)) continue;
      AppendLatin1Element(interp, cfg->cur_key, lower);
    }
    return TCL_OK;
  }
  if (strcmp(sub, "sections") == 0) {
    int i = 2;
    bool lower = false;
    const char *pattern = nullptr;
    std::string pattern_text;
    if (argc == 3) {
      if (strcmp(argv[2], "-lower") == 0) {
        lower = true;
      } else {
        pattern_text = ToLatin1(argv[2]);
        pattern = pattern_text.c_str();
      }
    } else if (argc == 4) {
      // Only "-lower pattern" takes a pattern; any other pair lists every section.
      if (strcmp(argv[2], "-lower") == 0) {
        lower = true;
        pattern_text = ToLatin1(argv[3]);
        pattern = pattern_text.c_str();
      }
    } else if (argc != 2) {
      Error(interp, "wrong # args: should be \"sections ?-lower? ?searchSpec?\"");
      return TCL_ERROR;
    }
    (void)i;
    Tcl_ResetResult(interp);
    QOR_Cfg_rewind(cfg);
    while (QOR_Cfg_nextentry(cfg) == 0) {
      if (QOR_CFG_KIND(cfg) != CFG_KIND_SECTION) continue;
      if (!Matches(cfg->cur_section, pattern)) continue;
      AppendLatin1Element(interp, cfg->cur_section, lower);
    }
    return TCL_OK;
  }
  if (strcmp(sub, "read") == 0) {
    if (argc != 4 && argc != 5) {
      Error(interp, "wrong # args: should be \"read section key ?default?\"");
      return TCL_ERROR;
    }
    std::string section = ToLatin1(argv[2]), key = ToLatin1(argv[3]);
    // A key that exists without a value counts as not found, so it gets the default or the error
    // below.
    if (QOR_Cfg_find(cfg, section.c_str(), key.c_str()) == 0 && cfg->cur_value != nullptr) {
      SetLatin1Result(interp, cfg->cur_value);
      return TCL_OK;
    }
    if (argc == 5) {
      // The default is already in Tcl's encoding and goes back unconverted. TCL_VOLATILE makes Tcl
      // copy it, because argv belongs to the caller.
      Tcl_SetResult(interp, const_cast<char *>(argv[4]), TCL_VOLATILE);
      return TCL_OK;
    }
    Error(interp, "cannot find key '", key, "' in section '", section, "'.");
    return TCL_ERROR;
  }
  if (strcmp(sub, "readall") == 0) {
    int i = 2;
    bool lower = i < argc && strcmp(argv[i], "-lower") == 0;
    if (lower) ++i;
    if (argc - i != 2) {
      Error(interp, "wrong # args: should be \"readall ?-lower? varName section\"");
      return TCL_ERROR;
    }
    const char *var = argv[i];
    std::string section = ToLatin1(argv[i + 1]);
    // Checked before the variable is touched, so a wrong section name leaves the caller's array as
    // it was.
    if (QOR_Cfg_find(cfg, section.c_str(), nullptr) != 0) {
      Error(interp, "cannot find section '", section, "'.");
      return TCL_ERROR;
    }
    // Clears elements of an earlier call, which would otherwise mix with this section's keys. It
    // is no error if the variable does not exist.
    Tcl_UnsetVar(interp, var, 0);
    QOR_Cfg_rewind(cfg);
    while (QOR_Cfg_nextentry(cfg) == 0) {
      if (QOR_CFG_KIND(cfg) != CFG_KIND_VALUE || cfg->cur_section == nullptr) continue;
      if (stricmp(cfg->cur_section, section.c_str()) != 0) continue;
      std::string value = cfg->cur_value != nullptr ? cfg->cur_value : "";
      // Here -lower changes the values, whereas in "keys" and "sections" it changes the names.
      if (lower) {
        for (char &c : value) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
      }
      Tcl_DString k, v;
      latin1_to_tcl(cfg->cur_key, -1, &k);
      latin1_to_tcl(value.c_str(), -1, &v);
      const char *ok = Tcl_SetVar2(interp, var, Tcl_DStringValue(&k), Tcl_DStringValue(&v),
                                   TCL_LEAVE_ERR_MSG);
      // Both strings are freed before ok is tested, so the error return leaks nothing. Elements
      // set before a failure stay in the array.
      Tcl_DStringFree(&k);
      Tcl_DStringFree(&v);
      if (ok == nullptr) return TCL_ERROR;
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
  }
  if (strcmp(sub, "write") == 0) {
    if (argc < 3 || argc > 5) {
      Error(interp, "wrong # args: should be \"write section ?key ?value??\"");
      return TCL_ERROR;
    }
    std::string section = ToLatin1(argv[2]);
    std::string key = argc >= 4 ? ToLatin1(argv[3]) : "";
    std::string value = argc == 5 ? ToLatin1(argv[4]) : "";
    // The answer reaches the browser: it names the setting, never where the file lies.
    std::string setting = argc >= 4 ? "'" + key + "' in [" + section + "]" : "[" + section + "]";
    // Tcl strings can hold a NUL, which the conversion turns into a real zero byte. The library
    // gets C strings, so "ab", NUL, "cd" would be cut to "ab" and a different setting would be
    // written.
    if (section.find('\0') != std::string::npos || key.find('\0') != std::string::npos) {
      Error(interp, "cannot write: a section or key name holds a NUL byte.");
      return TCL_ERROR;
    }
    const char *problem = nullptr;
    // This has to come before QOR_Cfg_value_problem, which gets a C string and could not see past
    // the NUL.
    if (value.find('\0') != std::string::npos) {
      problem = "a NUL byte";
    } else if (argc == 5) {
      problem = QOR_Cfg_value_problem(value.c_str());
    }
    if (problem != nullptr) {
      Error(interp, "cannot write ", setting, ": the value holds ", problem, ".");
      return TCL_ERROR;
    }
    // A key or value that was not given is passed as null, which is distinct from one given as an
    // empty string.
    int rc = QOR_Cfg_write(cfg, section.c_str(), argc >= 4 ? key.c_str() : nullptr,
                           argc == 5 ? value.c_str() : nullptr);
    if (rc != 0) {
      Error(interp, "cannot update ", setting, ".");
      return TCL_ERROR;
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
  }
  if (strcmp(sub, "commit") == 0) {
    if (argc != 2) {
      Error(interp, "wrong # args: should be \"commit\"");
      return TCL_ERROR;
    }
    if (QOR_Cfg_commit(cfg) != 0) {
      Error(interp, "commit failed");
      return TCL_ERROR;
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
  }
  if (strcmp(sub, "refresh") == 0) {
    if (argc != 2) {
      Error(interp, "wrong # args: should be \"refresh\"");
      return TCL_ERROR;
    }
    // Three outcomes: negative is an error, 1 is returned to the script as "1", and other values
    // as "0".
    int rc = QOR_Cfg_refresh(cfg);
    if (rc < 0) {
      Error(interp, "refresh failed");
      return TCL_ERROR;
    }
    Tcl_SetResult(interp, const_cast<char *>(rc == 1 ? "1" : "0"), TCL_STATIC);
    return TCL_OK;
  }
  if (strcmp(sub, "close") == 0) {
    if (argc != 2) {
      Error(interp, "wrong # args: should be \"close\"");
      return TCL_ERROR;
    }
    // Deleting the command runs CFG_Exit, which releases cfg, so nothing after this line may use
    // it.
    Tcl_DeleteCommand(interp, argv[0]);
    Tcl_ResetResult(interp);
    return TCL_OK;
  }
  Error(interp, "wrong # args: should be keys, sections, read, readall, write, commit, refresh, close");
  return TCL_ERROR;
}

int CFG_ProfileCmd(ClientData, Tcl_Interp *interp, int argc, const char *argv[]) {
  if (argc != 3 && argc != 4) {
    Error(interp, "wrong # args: should be \"name varName fileName ?mode?\"");
    return TCL_ERROR;
  }
  std::string path = ToLatin1(argv[2]);
  // Only the first letter of the mode counts: "w" or "write" passes 1 to the open call, another
  // mode or none passes 0.
  bool create = argc == 4 && argv[3][0] == 'w';
  cfg_file *cfg = nullptr;
  if (QOR_Cfg_init2(&cfg, path.c_str(), create ? 1 : 0) != 0 || cfg == nullptr) {
    Error(interp, "cannot open inifile '", path, "'.");
    return TCL_ERROR;
  }
  // From here the command owns cfg. If a command of this name exists, Tcl deletes it first, which
  // closes a profile opened earlier under the same name.
  Tcl_CreateCommand(interp, argv[1], CFG_Command, cfg, CFG_Exit);
  Tcl_SetResult(interp, const_cast<char *>(argv[1]), TCL_VOLATILE);
  return TCL_OK;
}

struct LevelName {
  const char *name;
  int level;
};
const LevelName kLevels[] = {{"EMERG", 0}, {"ALERT", 1},   {"CRIT", 2}, {"ERR", 3},
                             {"WARNING", 4}, {"NOTICE", 5}, {"INFO", 6}, {"DEBUG", 7}};

// Takes an optional level, either a number or a name from kLevels in any letter case, so "4" and
// "warning" mean the same. Without a level the message is logged as debug.
int LOG_Cmd(ClientData, Tcl_Interp *interp, int argc, const char *argv[]) {
  if (argc != 2 && argc != 3) {
    Error(interp, "wrong # args: should be ?level? message");
    return TCL_ERROR;
  }
  int level = LEVEL_DEBUG;
  if (argc == 3) {
    const char *word = argv[1];
    if (isdigit(static_cast<unsigned char>(word[0]))) {
      level = atoi(word);
    } else {
      bool found = false;
      for (const LevelName &l : kLevels) {
        if (stricmp(l.name, word) == 0) {
          level = l.level;
          found = true;
        }
      }
      if (!found) {
        Error(interp, "invalid logmsg level \"", ToLatin1(word),
              "\". should be [ALERT|CRIT|ERR|WARNING|NOTICE|INFO|DEBUG]");
        return TCL_ERROR;
      }
    }
  }
  // The message goes in as an argument to "%s", so percent signs in it are not read as format
  // directives. With or without a level, it is the last word.
  logit(level, "tcl_log.c", 79, "%s", ToLatin1(argv[argc - 1]).c_str());
  Tcl_ResetResult(interp);
  return TCL_OK;
}

}  // namespace

extern "C" int CFG_Init(Tcl_Interp *interp) {
  Tcl_CreateCommand(interp, "profile", CFG_ProfileCmd, nullptr, nullptr);
  return 0;
}

extern "C" int LOG_Init(Tcl_Interp *interp) {
  Tcl_CreateCommand(interp, "logmsg", LOG_Cmd, nullptr, nullptr);
  return 0;
}
