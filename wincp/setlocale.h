// Locale names per category of the one built-in locale, "POSIX" (also called "C").
#pragma once

namespace wincp {

enum LocaleCategory : int {
  kLcCtype = 0,
  kLcCollate = 1,
  kLcTime = 2,
  kLcNumeric = 3,
  kLcMonetary = 4,
  kLcMessages = 5,
  kLcAll = 6,
};

// Records a locale name for a category (all seven for kLcAll); an empty name takes the names from
// the environment, none only asks. Answers the category's name after the call, or none for a bad
// category or a name that cannot be stored. Nothing is loaded: every name is accepted.
const char* setlocale(int category, const char* name);

// True while the category's name is "POSIX" or "C".
bool locale_is_posix(int category);

// The built-in LC_MESSAGES answer expressions (extended syntax).
const char* locale_yes_expression();
const char* locale_no_expression();

// Where the layer reads environment variables; tests may point it elsewhere.
using EnvironmentLookup = const char* (*)(const char* name);
extern EnvironmentLookup environment_lookup;

}  // namespace wincp
