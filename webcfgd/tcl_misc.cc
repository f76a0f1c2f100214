// include, fnsearch, cryptpw and os: files along a search path, the password digest, process facts.
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "webcfgd/page.h"

extern "C" {
// Supplies scripts with file inclusion along a search path, a digest of a password text, and a few
// facts about the process. "include" and "fnsearch" both rely on the C function fnsearch, which
// leaves its hit in one static buffer, so a result must be used or copied before the next search.
// "cryptpw" wraps cryptpw_digest, whose two settings are globals that other code can set. The
// commands keep no state per interpreter.
char cryptpw_empty_key[64] = CRYPTPW_DEFAULT_EMPTY_KEY;
// Digests depend on this factor, so a changed value makes the same text give a different digest
// and no longer match stored ones. cryptpw_empty_key matters only for an empty text.
int cryptpw_multiplier = CRYPTPW_DEFAULT_MULTIPLIER;
}

namespace {

// One character for each 6-bit value: 0 is '.', 2 is '0', 12 is 'A', 38 is 'a' and 63 is 'z'. The
// order is part of the digest format.
const char chars[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

char found_path[1024];
const char *search_path = nullptr;

// TCLINCLUDE is read once, at the first include, and kept for the life of the process, so it must
// be set before then. Without it the current directory is searched.
const char *SearchPath() {
  if (search_path == nullptr) {
    const char *env = getenv("TCLINCLUDE");
    search_path = strdup(env != nullptr ? env : ".");
  }
  return search_path;
}

std::string ToLatin1(const char *utf8) {
  Tcl_DString ds;
  tcl_to_latin1(utf8, -1, &ds);
  std::string s(Tcl_DStringValue(&ds), Tcl_DStringLength(&ds));
  Tcl_DStringFree(&ds);
  return s;
}

void SetLatin1Result(Tcl_Interp *interp, const char *text) {
  Tcl_DString ds;
  latin1_to_tcl(text, -1, &ds);
  Tcl_DStringResult(interp, &ds);
}

int MISC_IncludeCmd(ClientData, Tcl_Interp *interp, int argc, const char *argv[]) {
  if (argc != 2) {
    Tcl_AppendResult(interp, "wrong # args: should be \"", argv[0], " fileName\"", nullptr);
    return TCL_ERROR;
  }
  std::string name = ToLatin1(argv[1]);
  const char *path = fnsearch(name.c_str(), SearchPath());
  if (path == nullptr) {
    Tcl_AppendResult(interp, "unable to include ", argv[1], nullptr);
    return TCL_ERROR;
  }
  // The script about to run may include others, and each search overwrites found_path, so
  // evaluation works from a separate copy.
  std::string copy = path;
  Tcl_DString ds;
  latin1_to_tcl(copy.c_str(), -1, &ds);
  int rc = Tcl_EvalFile(interp, Tcl_DStringValue(&ds));
  Tcl_DStringFree(&ds);
  return rc;
}

int MISC_FnSearchCmd(ClientData, Tcl_Interp *interp, int argc, const char *argv[]) {
  if (argc != 3 && argc != 4) {
    Tcl_AppendResult(interp, "wrong # args: should be \"", argv[0],
                     " fileName searchPath ?default?\"", nullptr);
    return TCL_ERROR;
  }
  std::string name = ToLatin1(argv[1]), path = ToLatin1(argv[2]);
  const char *found = fnsearch(name.c_str(), path.c_str());
  if (found != nullptr) {
    SetLatin1Result(interp, found);
    return TCL_OK;
  }
  if (argc == 4) {
    Tcl_SetResult(interp, const_cast<char *>(argv[3]), TCL_VOLATILE);
    return TCL_OK;
  }
  Tcl_AppendResult(interp, "unable to locate the file ", argv[1], nullptr);
  return TCL_ERROR;
}

int MISC_CryptPwCmd(ClientData, Tcl_Interp *interp, int argc, const char *argv[]) {
  if (argc != 2) {
    Tcl_AppendResult(interp, "wrong # args: should be \"", argv[0], " string\"", nullptr);
    return TCL_ERROR;
  }
  std::string text = ToLatin1(argv[1]);
  // Room for the 21 characters and the terminator that cryptpw_digest writes.
  char digest[22];
  cryptpw_digest(reinterpret_cast<const unsigned char *>(text.data()), text.size(), digest);
  Tcl_SetResult(interp, digest, TCL_VOLATILE);
  return TCL_OK;
}

int OS_Cmd(ClientData, Tcl_Interp *interp, int argc, const char *argv[]) {
  const char *sub = argc >= 2 ? argv[1] : "";
  bool known = strcmp(sub, "type") == 0 || strcmp(sub, "username") == 0 ||
               strcmp(sub, "tempname") == 0;
  if (!known) {
    Tcl_SetResult(interp, const_cast<char *>("wrong # args: should be tempname, type, username"),
                  TCL_STATIC);
    return TCL_ERROR;
  }
  if (argc != 2) {
    Tcl_SetResult(interp, const_cast<char *>("wrong # args: none expected"), TCL_STATIC);
    return TCL_ERROR;
  }
  if (strcmp(sub, "type") == 0) {
    Tcl_SetResult(interp, const_cast<char *>("unix"), TCL_STATIC);
  } else if (strcmp(sub, "username") == 0) {
    struct passwd *pw = getpwuid(getuid());
    // A user id without a password entry gives a null record, reported as "unknown".
    SetLatin1Result(interp, pw != nullptr ? pw->pw_name : "unknown");
  } else {
    // The name is taken by creating the file, so no other process can slip one in between.
    const char *dir = getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkstemp replaces the six X characters in place, so templ
    // holds the real name afterwards.
    std::string templ = std::string(dir != nullptr && *dir ? dir : P_tmpdir) + "/qorcfgXXXXXX";
    int fd = mkstemp(&templ[0]);
    if (fd < 0) {
      Tcl_SetResult(interp, const_cast<char *>("cannot create a temporary file"), TCL_STATIC);
      return TCL_ERROR;
    }
    // Only the descriptor is closed; the empty file stays, and removing it is left to the script.
    close(fd);
    SetLatin1Result(interp, templ.c_str());
  }
  return TCL_OK;
}

}  // namespace

extern "C" {

// Tries each part of the colon-separated path in order and returns the first that exists: "a:b"
// with x.tcl tries a/x.tcl, then b/x.tcl. Candidates too long for found_path are passed over, and
// null means no hit.
const char *fnsearch(const char *name, const char *path) {
  const char *p = path;
  for (;;) {
    size_t n = strcspn(p, ":");
    std::string candidate(p, n);
    candidate += "/";
    candidate += name;
    if (candidate.size() < sizeof found_path && access(candidate.c_str(), F_OK) == 0) {
      memcpy(found_path, candidate.c_str(), candidate.size() + 1);
      return found_path;
    }
    if (p[n] == '\0') return nullptr;
    p += n + 1;
  }
}

void cryptpw_digest(const unsigned char *text, size_t len, char out[22]) {
  const unsigned char *key = text;
  size_t keylen = len;
  if (keylen == 0) {
    key = reinterpret_cast<const unsigned char *>(cryptpw_empty_key);
    keylen = strlen(cryptpw_empty_key);
    // The key length is the divisor in i % keylen below, so it must not stay 0.
    if (keylen == 0) {
      static const unsigned char fallback[] = CRYPTPW_DEFAULT_EMPTY_KEY;
      key = fallback;
      keylen = 1;
    }
  }
  unsigned char s[256];
  for (int i = 0; i < 256; ++i) s[i] = static_cast<unsigned char>(i);
  unsigned j = 0;
  for (int i = 0; i < 256; ++i) {
    // Shuffles the 256 values under control of the key, repeating the key as needed. For the text
    // "a" (97), i = 0 gives j = 97 and swaps s[0] with s[97]; i = 1 then gives j = 97 + 97 + 1 =
    // 195.
    j = (j + key[i % keylen] + s[i]) & 0xff;
    unsigned char t = s[i];
    s[i] = s[j];
    s[j] = t;
  }
  unsigned char digest[16];
  for (int k = 1; k <= 16; ++k) {
    digest[k - 1] = s[(static_cast<unsigned>(cryptpw_multiplier) * s[k]) & 0xff];
  }
  int groups[22] = {0};
  for (int b = 0; b < 128; ++b) {
    int bit = (digest[b / 8] >> (b % 8)) & 1;
    // Bits are taken lowest first, so groups run across byte borders: bit 8, the lowest of
    // digest[1], becomes bit 2 of group 1.
    groups[b / 6] |= bit << (b % 6);
  }
  // 21 characters carry bits 0 to 125. Group 21, with the last two bits, is not written, as that
  // place holds the terminator.
  for (int g = 0; g < 21; ++g) out[g] = chars[groups[g]];
  out[21] = '\0';
}

int MISC_Init(Tcl_Interp *interp) {
  Tcl_CreateCommand(interp, "include", MISC_IncludeCmd, nullptr, nullptr);
  Tcl_CreateCommand(interp, "fnsearch", MISC_FnSearchCmd, nullptr, nullptr);
  Tcl_CreateCommand(interp, "cryptpw", MISC_CryptPwCmd, nullptr, nullptr);
  return 0;
}

int OS_Init(Tcl_Interp *interp) {
  Tcl_CreateCommand(interp, "os", OS_Cmd, nullptr, nullptr);
  return 0;
}

}  // extern "C"
