// The Informix driver's SQL translation: escape clauses into Informix SQL, markers, classification.
#include "agents/informix/inf_translate.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "odc/keyword.h"
#include "util/log.h"
#include "util/strutil.h"

namespace {

// Escapes nest at most this deep; a deeper text is refused rather than translated in part.
constexpr int kMaxEscapeDepth = 40;

// Scalar functions and their Informix forms. "%" stands for the argument list as written, from its
// opening parenthesis; a form beginning with "!" takes two arguments. ceiling, floor and dayofweek
// have no one-to-one Informix function (round, trunc and weekday give other values), so they get
// forms of their own below.
const KeywordEntry kFunctions[] = {
    {"abs", "abs%"},
    {"acos", "acos%"},
    {"asin", "asin%"},
    {"atan", "atan%"},
    {"atan2", "atan2%"},
    {"ceiling", "@ceiling"},
    {"concat", "!% || %"},
    {"cos", "cos%"},
    {"curdate", "today"},
    {"curtime", "current"},
    {"dayofmonth", "day%"},
    {"dayofweek", "(weekday% + 1)"},
    {"exp", "exp%"},
    {"floor", "@floor"},
    {"hour", "extend(%,hour to hour)"},
    {"length", "length%"},
    {"log", "logn%"},
    {"log10", "log10%"},
    {"minute", "extend(%,minute to minute)"},
    {"mod", "mod%"},
    {"month", "month%"},
    {"now", "current"},
    {"pi", "3.14159265358979"},
    {"power", "pow%"},
    {"round", "round%"},
    {"second", "extend(%,second to second)"},
    {"sin", "sin%"},
    {"sqrt", "sqrt%"},
    {"tan", "tan%"},
    {"truncate", "trunc%"},
    {"username", "user"},
    {"year", "year%"},
};
// The table is searched by KeywordBinarySearch, so a new row must go in at its alphabetical place;
// the count follows by itself.
constexpr int kFunctionRows = sizeof kFunctions / sizeof kFunctions[0];

// Target types of CONVERT with the form that wraps the value: SQL_INTEGER turns x into trunc(x),
// while "%" leaves the value as it is. A nullptr means the table offers no form for that type.
// Keep the rows in alphabetical order like those of kFunctions.
const KeywordEntry kTypeConversions[] = {
    {"SQL_BIGINT", "%"},      {"SQL_BINARY", nullptr},        {"SQL_BIT", nullptr},
    {"SQL_CHAR", "%"},        {"SQL_DATE", nullptr},          {"SQL_DECIMAL", "%"},
    {"SQL_DOUBLE", "%"},      {"SQL_FLOAT", "%"},             {"SQL_INTEGER", "trunc(%)"},
    {"SQL_LONGVARBINARY", nullptr}, {"SQL_LONGVARCHAR", "%"}, {"SQL_NUMERIC", "%"},
    {"SQL_REAL", "%"},        {"SQL_SMALLINT", "trunc(%)"},   {"SQL_TIME", nullptr},
    {"SQL_TIMESTAMP", nullptr}, {"SQL_TINYINT", "trunc(%)"},  {"SQL_VARBINARY", nullptr},
    {"SQL_VARCHAR", "%"},
};
constexpr int kTypeRows = sizeof kTypeConversions / sizeof kTypeConversions[0];

// Remembers which opener started an escape, because only the matching closer may end it.
enum class Kind { kBrace, kLong };

const char kLongOpen[] = "--(*";
const char kLongClose[] = "*)--";

bool starts_with(const char *text, const char *prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

bool starts_with_nocase(const char *text, const char *prefix) {
  return strnicmp(text, prefix, std::strlen(prefix)) == 0;
}

// The cast matters: isalnum is undefined for a negative char, which a byte above 127 can be.
bool is_word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// A whole keyword at the start of text, any case.
bool starts_with_word(const char *text, const char *word) {
  // Reading the character after the word is in range, since && gets there only once the whole word
  // has matched.
  return starts_with_nocase(text, word) && !is_word_char(text[std::strlen(word)]);
}

const char *skip_blanks(const char *p) {
  while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p))) ++p;
  return p;
}

std::string trim(const std::string &text) {
  std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::string();
  std::size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// Counters one top-level translation shares with the translations of its escape bodies.
struct Counts {
  // A marker inside an escape is not counted while its body is being collected, only when that
  // body is translated, so each is counted once: "{fn abs(?)} = ?" gives 2.
  unsigned markers = 0;
};

// translate and fix_escape call each other: translate cuts out an outermost escape, and fix_escape
// translates its body before rewriting it. The reference makes all levels add to the same counter.
struct Translator {
  Counts &counts;
  bool failed = false;

  std::string translate(const char *text, bool *ok);
  bool fix_escape(std::string *out, const std::string &body, bool is_long, bool *outer_join);
  bool fix_function(std::string *out, const char *arguments);
};

// Index one past the literal that opens at text[0] (a doubled quote stays inside); the end of the
// text for a literal left open.
std::size_t literal_end(const char *text) {
  // For 'a''b' the doubled quote at index 3 is stepped over and the result is 6, the full length.
  char quote = text[0];
  std::size_t i = 1;
  while (text[i] != '\0') {
    if (text[i] == quote) {
      if (text[i + 1] == quote) {
        i += 2;
        continue;
      }
      return i + 1;
    }
    ++i;
  }
  return i;
}

// Works in two states: with no escape open, text is copied to the output; otherwise it is
// collected in body until the stack is empty again. The flag behind ok is only ever set to false,
// so the caller must start it as true.
std::string Translator::translate(const char *text, bool *ok) {
  std::string out;
  std::string body;
  std::vector<Kind> open;
  bool outer_kind_long = false;
  bool after_outer_join = false;
  const char *p = text;
  while (*p != '\0') {
    if (open.empty()) {
      if (after_outer_join) {
        // The join condition became a WHERE; the statement's own WHERE joins it with AND.
        after_outer_join = false;
        // "{oj a LEFT OUTER JOIN b ON a.x = b.x} WHERE a.y = 1" becomes "a, OUTER b WHERE a.x =
        // b.x AND a.y = 1". The flag is spent at the first look, so only a WHERE directly after
        // the escape is replaced.
        const char *q = skip_blanks(p);
        if (starts_with_word(q, "WHERE")) {
          out += " AND ";
          p = skip_blanks(q + 5);
          continue;
        }
      }
      char c = *p;
      if (c == '\'' || c == '"') {
        // Copying the literal in one piece keeps a '?' in it from being counted as a marker and a
        // '{' from opening an escape.
        std::size_t n = literal_end(p);
        out.append(p, n);
        p += n;
      } else if (c == '{') {
        open.push_back(Kind::kBrace);
        // Set only for the outermost opener; fix_escape needs it to know whether a vendor clause
        // may come first. Nested openers leave it alone.
        outer_kind_long = false;
        body.clear();
        ++p;
      } else if (starts_with(p, kLongOpen)) {
        open.push_back(Kind::kLong);
        outer_kind_long = true;
        body.clear();
        p += 4;
      } else {
        if (c == '\r' || c == '\n') {
          // Each of the two characters gives its own newline, so "\r\n" becomes two. Other control
          // characters, tabs among them, become a blank, so words stay apart.
          out += '\n';
        } else if (static_cast<unsigned char>(c) < 32) {
          out += ' ';
        } else {
          if (c == '?') ++counts.markers;
          out += c;
        }
        ++p;
      }
      continue;
    }
    // Inside an escape everything, quotes included, belongs to its body; nested escapes stay in the
    // body and are resolved when the body is translated.
    Kind top = open.back();
    if (*p == '{' || starts_with(p, kLongOpen)) {
      // The stack includes the outermost escape, so 40 open levels pass and the 41st is refused.
      // As this scan sees the full nesting, it also bounds the recursion through fix_escape.
      if (open.size() >= static_cast<std::size_t>(kMaxEscapeDepth)) {
        *ok = false;
        return out;
      }
      bool is_brace = *p == '{';
      open.push_back(is_brace ? Kind::kBrace : Kind::kLong);
      std::size_t n = is_brace ? 1 : 4;
      // The nested opener is kept in the body as written, since the later translation of the body
      // has to find it again.
      body.append(p, n);
      p += n;
      continue;
    }
    // Only the closer of the innermost open kind counts: a '}' directly inside a long-form escape
    // is ordinary body text.
    bool closes = (top == Kind::kBrace && *p == '}') || (top == Kind::kLong && starts_with(p, kLongClose));
    if (!closes) {
      body += *p++;
      continue;
    }
    std::size_t n = top == Kind::kBrace ? 1 : 4;
    open.pop_back();
    // A closer that ends a nested escape belongs to the body; only the outermost one is dropped
    // and triggers the rewrite.
    if (!open.empty()) {
      body.append(p, n);
      p += n;
      continue;
    }
    p += n;
    bool outer_join = false;
    // False means the body itself could not be translated. An escape that is merely unknown
    // returns true and does not stop the statement.
    if (!fix_escape(&out, body, outer_kind_long, &outer_join)) {
      *ok = false;
      return out;
    }
    after_outer_join = outer_join;
  }
  // An escape still open would take the rest of the statement with it.
  if (!open.empty()) *ok = false;
  return out;
}

// The engine's long form starts "VENDOR(Microsoft), PRODUCT(ODBC)": one comma, so the clause is
// read by its shape; other vendor clauses are skipped to after their second comma.
const char *skip_vendor_clause(const char *p) {
  // The caller has already matched "VENDOR", so six characters are there to skip. For "VENDOR(a),
  // PRODUCT(b) fn abs(x)" the result points at "fn abs(x)".
  const char *q = p + 6;  // "VENDOR"
  q = skip_blanks(q);
  if (*q == '(') {
    const char *close = std::strchr(q, ')');
    if (close != nullptr) {
      const char *r = skip_blanks(close + 1);
      if (*r == ',') r = skip_blanks(r + 1);
      if (starts_with_nocase(r, "PRODUCT")) {
        const char *s = skip_blanks(r + 7);
        if (*s == '(') {
          const char *end = std::strchr(s, ')');
          if (end != nullptr) return skip_blanks(end + 1);
        }
      }
    }
  }
  // With fewer than two commas the result is the end of the text, which fix_escape then sees as an
  // empty keyword and treats as unknown.
  const char *comma = std::strchr(p, ',');
  if (comma != nullptr) comma = std::strchr(comma + 1, ',');
  return comma != nullptr ? skip_blanks(comma + 1) : p + std::strlen(p);
}

// Reads year-month-day style numbers split at any of the separators; missing parts stay 0.
void read_numbers(const char *text, const char *const *separators, unsigned long *values, int count) {
  // Each number first skips leading separators of its own set and then runs to the next one. With
  // the date separators, '1998-5-02' loses its opening quote and gives 1998, 5 and 2.
  std::string work = text;
  if (!work.empty() && work[0] == '\'') work.erase(0, 1);
  std::size_t at = 0;
  for (int i = 0; i < count; ++i) {
    values[i] = 0;
    std::size_t first = work.find_first_not_of(separators[i], at);
    if (first == std::string::npos) {
      at = work.size();
      continue;
    }
    std::size_t end = work.find_first_of(separators[i], first);
    if (end == std::string::npos) end = work.size();
    // strtoul stops at the first character that is not a digit, so a part without leading digits
    // counts as 0.
    values[i] = std::strtoul(work.substr(first, end - first).c_str(), nullptr, 10);
    at = end;
  }
}

void grow_text(mpl_pool *pool, const std::string &text) { mpl_grow(pool, text.data(), text.size()); }

// The digits of a fraction as a count of 1/100000 seconds: ".5" is half a second.
unsigned long fraction_units(const char *literal) {
  // Digits after the fifth are cut off, not rounded, and short fractions are filled with zeros:
  // ".1234567" gives 12345 and ".5" gives 50000.
  const char *point = std::strchr(literal, '.');
  if (point == nullptr) return 0;
  unsigned long value = 0;
  int digits = 0;
  for (const char *p = point + 1; std::isdigit(static_cast<unsigned char>(*p)) && digits < 5; ++p, ++digits) {
    value = value * 10 + static_cast<unsigned long>(*p - '0');
  }
  for (; digits < 5; ++digits) value *= 10;
  return value;
}

std::string date_text(const char *literal) {
  // One separator set for each part; the last includes the quote, so the closing quote ends the
  // day. '1998-5-02' becomes DATETIME(1998-05-02) YEAR TO DAY.
  static const char *const kSeparators[] = {"-/", "-/", "-/'"};
  unsigned long v[3];
  read_numbers(literal, kSeparators, v, 3);
  // Large enough even for three 20-digit numbers, the longest a 64-bit unsigned long prints: 84
  // characters and the terminator.
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "DATETIME(%04lu-%02lu-%02lu) YEAR TO DAY", v[0], v[1], v[2]);
  return buffer;
}

std::string time_text(const char *literal) {
  static const char *const kSeparators[] = {":", ":", ":'"};
  unsigned long v[3];
  read_numbers(literal, kSeparators, v, 3);
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "DATETIME(%02lu:%02lu:%02lu) HOUR TO SECOND", v[0], v[1], v[2]);
  return buffer;
}

std::string timestamp_text(const char *literal) {
  // The day ends at a blank and the seconds at a point; the fraction is read separately from the
  // whole literal. A literal with only a date gets zeros for the rest: '1998-05-02' becomes
  // 1998-05-02 00:00:00.00000.
  static const char *const kSeparators[] = {"-/", "-/", "-/ ", " :", ":", ":.'"};
  unsigned long v[6];
  read_numbers(literal, kSeparators, v, 6);
  char buffer[128];
  std::snprintf(buffer, sizeof buffer, "DATETIME(%04lu-%02lu-%02lu %02lu:%02lu:%02lu.%05lu) YEAR TO FRACTION(5)", v[0],
                v[1], v[2], v[3], v[4], v[5], fraction_units(literal));
  return buffer;
}

// Index of the first comma of text outside quotes and parentheses, or npos.
std::size_t top_level_comma(const std::string &text) {
  // In "f(a, b), c" the comma at index 3 is at depth 1 and is passed over, so the result is 7.
  int depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\'' || c == '"') {
      // One less than the literal's length, because the loop's own step moves past the closing
      // quote.
      i += literal_end(text.c_str() + i) - 1;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      --depth;
    } else if (c == ',' && depth == 0) {
      return i;
    }
  }
  return std::string::npos;
}

// The result is built apart from the form, so a '%' inside the value is copied and not replaced
// again.
std::string replace_all(const std::string &form, const std::string &value) {
  std::string out;
  for (char c : form) {
    if (c == '%') {
      out += value;
    } else {
      out += c;
    }
  }
  return out;
}

// Looks the name up and fills its form with the argument list, parentheses included: "log(x)"
// becomes " logn(x)". Each return of false comes before anything is written to out, so the caller
// can treat the escape as unknown without undoing text.
bool Translator::fix_function(std::string *out, const char *arguments) {
  const char *p = arguments;
  while (std::isalnum(static_cast<unsigned char>(*p))) ++p;
  std::string name(arguments, static_cast<std::size_t>(p - arguments));
  const char *rest = skip_blanks(p);
  const char *form = KeywordBinarySearch(kFunctions, kFunctionRows, name.c_str());
  if (form != nullptr && form[0] == '!') {
    // Two arguments split at the first comma outside quotes and parentheses, so a literal keeps its
    // quotes and f(a, b) stays one argument.
    if (*rest != '(') return false;
    std::string inner = rest + 1;
    // The last closing parenthesis ends the list, so calls nested in the arguments keep theirs.
    std::size_t close = inner.rfind(')');
    if (close == std::string::npos) return false;
    inner.resize(close);
    std::size_t comma = top_level_comma(inner);
    if (comma == std::string::npos) return false;
    std::string first = trim(inner.substr(0, comma));
    std::string second = inner.substr(comma + 1);
    std::string text = form + 1;
    std::size_t mark = text.find('%');
    text.replace(mark, 1, first);
    // The search resumes behind the inserted first argument, so a '%' in it, as in 'a%', is not
    // taken for the second place. "concat(a, b)" becomes "a ||  b", the second argument keeping
    // its leading blank.
    mark = text.find('%', mark + first.size());
    text.replace(mark, 1, second);
    *out += ' ';
    *out += text;
    return true;
  }
  if (form != nullptr && form[0] == '@') {
    // ceiling and floor by trunc, which Informix has: the value is read more than once, so a
    // parameter marker in it would be counted once but bound several times. Such a call goes on
    // as written for the server to refuse, never as a wrong value.
    std::string call = rest;
    // Besides calls with a marker, a name without an argument list right after it goes on as
    // written, since the CASE forms need a parenthesized value.
    if (call.find('?') != std::string::npos || call.empty() || call[0] != '(') {
      *out += ' ';
      *out += arguments;
      return true;
    }
    // trunc cuts toward zero, so the comparison decides whether to step by one: ceiling of 2.1 is
    // 2 + 1 = 3, while for -1.5 it stays at -1. floor of -1.5 is -1 - 1 = -2. Only these two names
    // have an '@' form, so one test tells them apart.
    bool is_ceiling = stricmp(name.c_str(), "ceiling") == 0;
    std::string text = is_ceiling ? "(CASE WHEN % > trunc% THEN trunc% + 1 ELSE trunc% END)"
                                  : "(CASE WHEN % < trunc% THEN trunc% - 1 ELSE trunc% END)";
    *out += ' ';
    *out += replace_all(text, call);
    return true;
  }
  // A form without '%' drops the argument list, so "curdate()" becomes "today"; "hour(t)" becomes
  // "extend((t),hour to hour)".
  if (form != nullptr) {
    *out += ' ';
    *out += replace_all(form, rest);
    return true;
  }
  if (stricmp(name.c_str(), "CONVERT") == 0) {
    std::string call = trim(rest);
    if (call.size() < 2 || call.front() != '(' || call.back() != ')') return false;
    call = call.substr(1, call.size() - 2);
    // Splits at the last comma because the type name comes last and the value may contain commas:
    // "mod(a, b), SQL_INTEGER" gives the value "mod(a, b)".
    std::size_t comma = call.rfind(',');
    if (comma == std::string::npos) return false;
    std::string type = trim(call.substr(comma + 1));
    if (type.empty()) return false;
    std::string value = call.substr(0, comma);
    mpl_pool pool;
    mpl_init(&pool);
    DatabaseConversionOperator(&pool, value.c_str(), type.c_str(), kTypeConversions, kTypeRows);
    // The size is taken before mpl_finish ends the object, and append copies that many bytes
    // before mpl_destroy releases the pool; no terminator is relied on.
    std::size_t n = mpl_object_size(&pool);
    char *converted = static_cast<char *>(mpl_finish(&pool));
    out->append(converted, n);
    mpl_destroy(&pool);
    return true;
  }
  // An unknown function is passed on as written, leaving the server to accept or refuse it.
  logit(LEVEL_WARNING, LOG_HERE, "unknown escape function %s called", name.c_str());
  *out += ' ';
  *out += arguments;
  return true;
}

// An outer join: A LEFT|RIGHT OUTER JOIN B ON C, keywords in any case.
bool fix_outer_join(std::string *out, const char *arguments) {
  std::string text = arguments;
  // Keywords are searched in an upper-case copy, while the pieces are cut from the original so
  // that names and literals keep their case. Byte-wise toupper keeps the length, so positions fit
  // both strings.
  std::string upper = text;
  for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  bool is_left = true;
  std::size_t join = upper.find(" LEFT OUTER JOIN ");
  // The length counts the blanks at both ends and must change with the search text. The keywords
  // have to be separated by exactly one space each.
  std::size_t join_length = 17;
  if (join == std::string::npos) {
    join = upper.find(" RIGHT OUTER JOIN ");
    join_length = 18;
    is_left = false;
  }
  if (join == std::string::npos) return false;
  std::size_t on = upper.find(" ON ", join + join_length);
  if (on == std::string::npos) return false;
  std::string a = trim(text.substr(0, join));
  std::string b = trim(text.substr(join + join_length, on - join - join_length));
  std::string condition = trim(text.substr(on + 4));
  // Informix puts OUTER before the table whose rows may be missing: b for a left join, a for a
  // right join. So "a RIGHT OUTER JOIN b ON c" becomes "OUTER a, b WHERE c".
  if (is_left) {
    *out += a + ", OUTER " + b + " WHERE " + condition;
  } else {
    *out += "OUTER " + a + ", " + b + " WHERE " + condition;
  }
  return true;
}

bool Translator::fix_escape(std::string *out, const std::string &raw_body, bool is_long, bool *outer_join) {
  bool ok = true;
  // Nested escapes are resolved first, so the keyword tests below see plain SQL: "fn abs({fn
  // log(x)})" is read as "fn abs( logn(x))".
  std::string body = translate(raw_body.c_str(), &ok);
  if (!ok) return false;
  const char *p = skip_blanks(body.c_str());
  if (is_long && starts_with_nocase(p, "VENDOR")) p = skip_vendor_clause(p);
  const char *keyword_end = p;
  while (*keyword_end != '\0' && !std::isspace(static_cast<unsigned char>(*keyword_end))) ++keyword_end;
  std::string keyword(p, static_cast<std::size_t>(keyword_end - p));
  const char *arguments = skip_blanks(keyword_end);
  // Tells a keyword followed by a blank from one that ends the body, which has no arguments to
  // translate.
  bool has_space = *keyword_end != '\0';
  bool translated = true;
  if (stricmp(keyword.c_str(), "d") == 0 && has_space) {
    *out += date_text(arguments);
  } else if (stricmp(keyword.c_str(), "t") == 0 && has_space) {
    *out += time_text(arguments);
  } else if (stricmp(keyword.c_str(), "ts") == 0 || stricmp(keyword.c_str(), "dt") == 0) {
    *out += timestamp_text(arguments);
  } else if (stricmp(keyword.c_str(), "fn") == 0 && has_space) {
    translated = fix_function(out, arguments);
  } else if (starts_with_nocase(p, "call") && !is_word_char(p[4])) {
    // Tested by prefix and not through keyword, since a blank need not follow the word "call".
    const char *rest = skip_blanks(p + 4);
    *out += "execute procedure ";
    *out += rest;
    // A procedure named without arguments gets an empty list: "{call p}" becomes "execute
    // procedure p()".
    if (std::strchr(rest, ')') == nullptr) *out += "()";
  } else if (stricmp(keyword.c_str(), "oj") == 0 && has_space) {
    translated = fix_outer_join(out, arguments);
    *outer_join = translated;
  } else {
    translated = false;
  }
  // A failed rewrite has written nothing, so the escape vanishes from the output and the statement
  // goes on with only this warning.
  if (!translated) logit(LEVEL_WARNING, LOG_HERE, "unknown escape sequence %s", raw_body.c_str());
  return true;
}

// Returns malloc memory, or nullptr when there is none, which INF_Request reports as 16.
char *copy_text(const char *text) {
  std::size_t n = std::strlen(text) + 1;
  char *copy = static_cast<char *>(std::malloc(n));
  if (copy != nullptr) std::memcpy(copy, text, n);
  return copy;
}

// Classifies the translated text into the Request; 0 or 68.
int classify(Request *request, const char *translated) {
  const char *p = translated;
  while (*p == '(') ++p;
  p = skip_blanks(p);
  if (starts_with_word(p, "SELECT")) {
    const char *list = p + 6;
    const char *from = nullptr;
    // Starting six characters into the statement makes q[-1] valid on the first pass. A terminator
    // right after FROM also counts as a delimiter, being below 33.
    for (const char *q = list; *q != '\0'; ++q) {
      if (starts_with_nocase(q, "FROM") && static_cast<unsigned char>(q[-1]) <= 32 &&
          static_cast<unsigned char>(q[4]) <= 32) {
        from = q;
        break;
      }
    }
    if (from == nullptr) return 68;
    // Commas separate items, so counting starts at 1. "SELECT a, mod(b, 2), 'x,y' FROM t" gives 3,
    // as the commas in parentheses and in the literal are passed over.
    unsigned items = 1;
    int depth = 0;
    for (const char *q = list; q < from; ++q) {
      if (*q == '\'' || *q == '"') {
        std::size_t n = literal_end(q);
        q += n - 1;
        if (q >= from) break;
      } else if (*q == '(') {
        ++depth;
      } else if (*q == ')') {
        --depth;
      } else if (*q == ',' && depth == 0) {
        ++items;
      } else if (*q == '*') {
        // Depth is not looked at here, so count(*) sets the flag as well as a plain star.
        request->flags |= INF_REQUEST_STAR;
      }
    }
    request->select_items = static_cast<uns16>(items);
    request->statement_kind = INF_KIND_SELECT;
  } else if (starts_with_word(p, "INSERT") || starts_with_word(p, "DELETE") || starts_with_word(p, "UPDATE")) {
    request->statement_kind = INF_KIND_CHANGE;
  } else {
    request->statement_kind = INF_KIND_OTHER;
  }
  return 0;
}

}  // namespace

extern "C" {

// Like the two functions below, this adds the text to the pool's growing object without a
// terminator; finishing the object is left to the caller.
void ParseDatabaseDate(mpl_pool *pool, const char *literal) { grow_text(pool, date_text(literal)); }
void ParseDatabaseTime(mpl_pool *pool, const char *literal) { grow_text(pool, time_text(literal)); }
void ParseDatabaseDateTime(mpl_pool *pool, const char *literal) { grow_text(pool, timestamp_text(literal)); }

int TranslateSQL(mpl_pool *pool, const char *text, Request *request) {
  Counts counts;
  Translator translator{counts};
  bool ok = true;
  std::string out;
  // Running out of memory during translation becomes code 16, so that exception does not pass
  // through the C interface.
  try {
    out = translator.translate(text != nullptr ? text : "", &ok);
  } catch (const std::bad_alloc &) {
    return 16;
  }
  // The request is optional. Its marker count is stored even when the text is refused, and flags
  // already set are kept, so the caller clears them beforehand.
  if (request != nullptr) {
    request->select_items = 0;
    request->statement_kind = 0;
    request->param_markers = static_cast<uns16>(counts.markers);
    if (counts.markers > 0) request->flags |= REQUEST_HAS_PARAMS;
  }
  // Refused text adds nothing to the pool.
  if (!ok) return 68;
  grow_text(pool, out);
  return 0;
}

int INF_Request(Request *request, const char *text) {
  const char *start = skip_blanks(text != nullptr ? text : "");
  // Whatever the request held from an earlier statement is given up before the new text and flags
  // go in.
  Request_Done(request);
  request->flags = 0;
  request->text = copy_text(start);
  if (request->text == nullptr) return 16;
  mpl_pool pool;
  mpl_init(&pool);
  int result = TranslateSQL(&pool, start, request);
  if (result != 0) {
    mpl_destroy(&pool);
    return result;
  }
  // TranslateSQL adds no terminator, and copy_text below measures with strlen.
  mpl_grow1(&pool, '\0');
  // The text is copied out of the pool because mpl_destroy comes next.
  request->translated = copy_text(static_cast<char *>(mpl_finish(&pool)));
  mpl_destroy(&pool);
  if (request->translated == nullptr) return 16;
  // Works on the translated text, so "{call p}" is judged as "execute procedure p()" and gets
  // INF_KIND_OTHER. A 68 from here leaves both texts stored in the request.
  return classify(request, request->translated);
}

}  // extern "C"
