// Rewrites ODBC SQL (escape clauses, "?" markers, outer joins) into Oracle SQL and classifies it.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "agents/oracle/oracle_sql.h"
#include "util/strutil.h"

namespace {

// Counters of the statement being translated; escape bodies share them, so markers are numbered
// across the whole statement. One request at a time uses them.
unsigned num_input = 0;
// ORA_STMT_ bits gathered by the top-level translation and its nested ones, and copied into the
// request at the end.
int statement_flags = 0;
// -1 means the variable has not been read yet, 0 that the backslash-quote rule is off and 1 that
// it is on.
int handle_esc_quote = -1;

// The kind of each open escape decides which closer ends it: "{" needs "}", "--*(" needs "--*)"
// and "--(*" needs "*)--".
enum EscapeKind { kBrace = 1, kLong = 2, kVendorLong = 3 };

void Grow(mpl_pool *pool, const char *text) { mpl_grow(pool, text, std::strlen(text)); }
void Grow(mpl_pool *pool, const std::string &text) { mpl_grow(pool, text.data(), text.size()); }

// The cast matters: passing a negative char, such as an accented letter, to isspace is undefined.
bool IsSpace(char c) { return c != '\0' && std::isspace(static_cast<unsigned char>(c)); }
const char *SkipSpace(const char *p) {
  while (IsSpace(*p)) ++p;
  return p;
}
bool StartsNoCase(const char *text, const char *prefix) {
  return strnicmp(text, prefix, std::strlen(prefix)) == 0;
}
// Position of the first case-blind occurrence of needle in [text, text+size), or npos.
size_t FindNoCase(const std::string &text, const char *needle, size_t from = 0) {
  // An empty needle is answered with npos, so callers never get a match of length 0.
  size_t n = std::strlen(needle);
  if (n == 0 || text.size() < n) return std::string::npos;
  for (size_t i = from; i + n <= text.size(); ++i) {
    if (strnicmp(text.c_str() + i, needle, n) == 0) return i;
  }
  return std::string::npos;
}
size_t RFindNoCase(const std::string &text, const char *needle) {
  size_t n = std::strlen(needle);
  if (text.size() < n) return std::string::npos;
  // The index is lowered before the body runs, so the search starts at size - n and still tests 0
  // without the unsigned index wrapping. For 10 characters and a needle of 4 it tries 6 down to 0.
  for (size_t i = text.size() - n + 1; i-- > 0;) {
    if (strnicmp(text.c_str() + i, needle, n) == 0) return i;
  }
  return std::string::npos;
}
std::string Trim(const std::string &s) {
  size_t b = 0, e = s.size();
  while (b < e && IsSpace(s[b])) ++b;
  while (e > b && IsSpace(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Past "VENDOR(...)" "," "PRODUCT(...)" of the engine's long escape; the text itself when the
// clause is not there.
const char *SkipVendorClause(const char *p) {
  const char *q = SkipSpace(p);
  // Without a vendor clause the pointer comes back unmoved, leading blanks included; an unclosed
  // parenthesis further on has the same result.
  if (!StartsNoCase(q, "VENDOR(")) return p;
  q = std::strchr(q, ')');
  if (q == nullptr) return p;
  q = SkipSpace(q + 1);
  if (*q == ',') q = SkipSpace(q + 1);
  if (StartsNoCase(q, "PRODUCT(")) {
    const char *close = std::strchr(q, ')');
    if (close == nullptr) return p;
    q = close + 1;
  }
  return q;
}

// The text starts a clause that ends the statement's own WHERE group.
bool AtClauseEnd(const char *p) {
  return strexpect("GROUP BY", p) != nullptr || strexpect("HAVING", p) != nullptr ||
         strexpect("ORDER BY", p) != nullptr;
}

// Oracle identifiers may contain $ and #, so they count as part of a word.
bool IsWordChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '#';
}

// The table name (last dotted part) and alias of each table reference of a FROM-list piece.
std::vector<std::string> TableNames(const std::string &reference) {
  std::vector<std::string> names;
  std::string list = reference;
  // A nested join that is already flattened brings its own " WHERE ( ... )" along; cutting there
  // keeps the condition's words from being taken for tables.
  size_t where = FindNoCase(list, " WHERE ");
  if (where != std::string::npos) list.resize(where);
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    std::string item = Trim(list.substr(start, comma == std::string::npos ? std::string::npos
                                                                          : comma - start));
    size_t blank = 0;
    while (blank < item.size() && !IsSpace(item[blank])) ++blank;
    // The first word is the table and what follows is the alias: "scott.emp e, dept" gives emp, e
    // and dept. A remainder with a blank inside is not a plain alias and is left out.
    std::string table = item.substr(0, blank);
    size_t dot = table.rfind('.');
    if (dot != std::string::npos) table = table.substr(dot + 1);
    if (!table.empty()) names.push_back(table);
    std::string alias = Trim(item.substr(blank));
    if (!alias.empty() && alias.find(' ') == std::string::npos) names.push_back(alias);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  for (auto &name : names) {
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
      name = name.substr(1, name.size() - 2);
    }
  }
  return names;
}

// The qualifier of a column token ("(b.x" -> "b"), unquoted; empty when it has none.
std::string Qualifier(const std::string &token) {
  // Parentheses go first, then the column, then any owner: "(scott.b.x)" becomes "scott.b.x",
  // "scott.b" and finally "b".
  std::string t = token;
  while (!t.empty() && t.front() == '(') t.erase(0, 1);
  size_t close = t.find(')');
  if (close != std::string::npos) t.resize(close);
  size_t dot = t.rfind('.');
  if (dot == std::string::npos) return std::string();
  t.resize(dot);
  dot = t.rfind('.');
  if (dot != std::string::npos) t = t.substr(dot + 1);
  if (t.size() >= 2 && t.front() == '"' && t.back() == '"') t = t.substr(1, t.size() - 2);
  return t;
}

// Compares without regard to case. A column without a qualifier matches no table, which leaves the
// choice to the position rule in OuterJoin.
bool NamesTable(const std::string &token, const std::vector<std::string> &names) {
  std::string q = Qualifier(token);
  if (q.empty()) return false;
  for (const auto &name : names) {
    if (stricmp(q.c_str(), name.c_str()) == 0) return true;
  }
  return false;
}

// The mark has to stand directly after the column, inside a closing parenthesis stuck to the
// token: "b.x)" becomes "b.x (+))".
std::string WithOuterMark(const std::string &token) {
  size_t close = token.find(')');
  if (close == std::string::npos) return token + " (+)";
  return token.substr(0, close) + " (+)" + token.substr(close);
}

// The test on the second character takes in "<=" and ">=".
bool IsComparison(const std::string &token) {
  return (token.size() >= 1 && token[0] == '=') || (token.size() >= 2 && token[1] == '=') ||
         token == "<" || token == ">" || token == "<>";
}

// The values index kKeywords in OuterJoin, so the two must keep the same order.
enum JoinKind { kLeft, kRight, kInner };

// Splits the text at the join keyword and at ON, and writes both tables as a comma list with the
// condition as a WHERE group. Blanks aside, "a LEFT OUTER JOIN b ON a.id = b.id" becomes "a, b
// WHERE ( a.id = b.id (+) )".
int OuterJoin(mpl_pool *pool, const std::string &args, int *where_state, int *flags) {
  size_t join = FindNoCase(args, " JOIN ");
  if (join == std::string::npos) return 0;
  JoinKind kind;
  size_t keyword;
  size_t keyword_length;
  // The keyword must start no later than the first " JOIN ", so it is the leftmost join that is
  // split here; a later one stays in the second part. The lengths include the blank after JOIN.
  if ((keyword = FindNoCase(args, "LEFT OUTER JOIN ")) != std::string::npos && keyword <= join) {
    kind = kLeft;
    keyword_length = 16;
  } else if ((keyword = FindNoCase(args, "RIGHT OUTER JOIN ")) != std::string::npos &&
             keyword <= join) {
    kind = kRight;
    keyword_length = 17;
  } else if ((keyword = FindNoCase(args, "INNER JOIN ")) != std::string::npos && keyword <= join) {
    kind = kInner;
    keyword_length = 11;
  } else {
    return 0;
  }
  std::string first = args.substr(0, keyword);
  while (!first.empty() && IsSpace(first.back())) first.pop_back();
  std::string second = SkipSpace(args.c_str() + keyword + keyword_length);

  size_t inner_join = FindNoCase(second, " JOIN ");
  if (inner_join != std::string::npos &&
      FindNoCase(second, " ON ", inner_join) != std::string::npos) {
    // A join nested in the second part: rebuild it as an escape around the inner join and
    // translate the whole again, so the inner join is flattened first.
    size_t last_on = RFindNoCase(second, " ON ");
    static const char *const kKeywords[] = {" left outer join ", " right outer join ",
                                            " inner join "};
    std::string rebuilt = "OJ " + first + kKeywords[kind] + "{oj " + second.substr(0, last_on) +
                          " } ON " + second.substr(last_on + 4);
    // A rebuilt join that does not flatten (its inner escape hidden in a quote, say) would be
    // rebuilt for ever; past the escape depth it is refused.
    static int rebuilds = 0;
    if (rebuilds >= ORA_ESCAPE_DEPTH) return 68;
    ++rebuilds;
    int code = FixEscape(pool, rebuilt.c_str(), where_state, flags);
    --rebuilds;
    return code;
  }

  size_t on = FindNoCase(second, " ON ");
  if (on == std::string::npos) return 0;
  std::string second_table = second.substr(0, on);
  std::string condition = second.substr(on + 4);
  Grow(pool, first);
  Grow(pool, ", ");
  Grow(pool, second_table);
  // A nested join flattened earlier has already written the WHERE, which then sits at the end of
  // the second table's text, so this condition must be added with AND. The group starts with a
  // parenthesis so that an OR inside it cannot reach the other conditions.
  Grow(pool, (*where_state & (ORA_WHERE_WRITTEN | ORA_WHERE_OPEN)) ? " AND ( " : " WHERE ( ");

  std::vector<std::string> tokens;
  // One token can be as long as the whole condition, and GetToken adds a terminator.
  std::vector<char> buffer(condition.size() + 1);
  for (const char *p = condition.c_str(); (p = GetToken(p, buffer.data())) != nullptr;) {
    tokens.emplace_back(buffer.data());
  }
  // The inner table is the one whose missing rows the join makes up: the second for a left join,
  // the first for a right one. Its column takes the mark, whichever side of the comparison it is.
  std::vector<std::string> inner_names =
      kind == kLeft ? TableNames(second_table) : kind == kRight ? TableNames(first)
                                                                : std::vector<std::string>();
  std::vector<bool> marked(tokens.size(), false);
  if (kind != kInner) {
    for (size_t i = 0; i < tokens.size(); ++i) {
      if (!IsComparison(tokens[i])) continue;
      // The qualifiers decide first: for a left join to b, "b.kind = 'x'" marks b.kind although it
      // stands on the left. If neither operand or both name the inner table, position decides: the
      // right operand for a left join, the left one for a right join.
      bool left_inner = i > 0 && NamesTable(tokens[i - 1], inner_names);
      bool right_inner = i + 1 < tokens.size() && NamesTable(tokens[i + 1], inner_names);
      if (left_inner && !right_inner) {
        marked[i - 1] = true;
      } else if (right_inner && !left_inner) {
        marked[i + 1] = true;
      } else if (kind == kLeft && i + 1 < tokens.size()) {
        marked[i + 1] = true;
      } else if (kind == kRight && i > 0) {
        marked[i - 1] = true;
      }
    }
  }
  for (size_t i = 0; i < tokens.size(); ++i) {
    Grow(pool, marked[i] ? WithOuterMark(tokens[i]) : tokens[i]);
    mpl_grow1(pool, ' ');
  }
  Grow(pool, " ) ");
  *where_state = ORA_WHERE_WRITTEN;
  return 0;
}

// Each "%" is replaced by the value and everything else is copied: "to_char(%,'DAY')" with "(d)"
// gives "to_char((d),'DAY')".
void WriteTemplate(mpl_pool *pool, const char *tmpl, const std::string &value) {
  for (const char *p = tmpl; *p != '\0'; ++p) {
    if (*p == '%') {
      Grow(pool, value);
    } else {
      mpl_grow1(pool, *p);
    }
  }
}

// The name ends at the first character that is not a letter or digit, and the rest keeps its
// parentheses, so "ucase(name)" becomes "nls_upper(name)". A template without "%" drops the rest:
// "curdate()" loses its empty parentheses. A function that is not in the table goes through under
// its own name.
void ScalarFunction(mpl_pool *pool, const char *args) {
  const char *p = args;
  while (std::isalnum(static_cast<unsigned char>(*p))) ++p;
  std::string name(args, p - args);
  std::string rest = p;
  // A binary search needs the table sorted by name, and the count given here must follow the
  // table's size.
  const char *tmpl = KeywordBinarySearch(KeywordTranslationTable, 53, name.c_str());
  if (tmpl != nullptr) {
    mpl_grow1(pool, ' ');
    WriteTemplate(pool, tmpl, rest);
    return;
  }
  if (stricmp(name.c_str(), "CONVERT") == 0) {
    std::string call = Trim(std::string(SkipSpace(p)));
    if (call.size() < 2 || call.front() != '(' || call.back() != ')') return;
    call = call.substr(1, call.size() - 2);
    // The type is what follows the last comma, since the value may hold commas of its own:
    // "(nvl(a, 0), SQL_INTEGER)" splits into "nvl(a, 0)" and "SQL_INTEGER".
    size_t comma = call.rfind(',');
    if (comma == std::string::npos) return;
    std::string type = Trim(call.substr(comma + 1));
    if (type.empty()) return;
    std::string value = call.substr(0, comma);
    DatabaseConversionOperator(pool, value.c_str(), type.c_str(), ODBCtypeConversions, 19);
    return;
  }
  mpl_grow1(pool, ' ');
  Grow(pool, name);
  Grow(pool, rest);
}

// One signature serves the formats with three and with six numbers; printf ignores arguments the
// format does not use.
void Printf(mpl_pool *pool, const char *format, unsigned a, unsigned b, unsigned c,
            unsigned d = 0, unsigned e = 0, unsigned f = 0) {
  char text[128];
  std::snprintf(text, sizeof text, format, a, b, c, d, e, f);
  Grow(pool, text);
}

}  // namespace

extern "C" {

void ORA_ResetEscQuote(void) { handle_esc_quote = -1; }

// A token is a quoted piece, a run of comparison signs or a run of other characters. A dot
// directly after a piece joins the next one to it, so "T"."x"=b.y gives "T"."x", then =, then b.y.
const char *GetToken(const char *text, char *buffer) {
  const char *p = SkipSpace(text);
  if (*p == '\0') return nullptr;
  char *out = buffer;
  for (;;) {
    if (*p == '\'' || *p == '"') {
      *out++ = *p++;
      while (*p != '\0' && *p != '\'' && *p != '"') *out++ = *p++;
      if (*p != '\0') *out++ = *p++;
    } else if (*p == '<' || *p == '>' || *p == '=') {
      while (*p == '<' || *p == '>' || *p == '=') *out++ = *p++;
    } else {
      while (*p != '\0' && !IsSpace(*p) && *p != '<' && *p != '>' && *p != '=') *out++ = *p++;
    }
    if (*p != '.') break;
    *out++ = *p++;
  }
  *out = '\0';
  return SkipSpace(p);
}

const char *FixWherePhrase(mpl_pool *pool, const char *text, int *where_state) {
  const char *p = SkipSpace(text);
  const char *after = strexpect("WHERE", p);
  if (after == nullptr) return p;
  // The statement's own condition becomes a group of its own, because an OR in it would otherwise
  // escape the join condition. TranslateSQL writes the closing parenthesis later, guided by the
  // open bit.
  Grow(pool, " AND ( ");
  *where_state = ORA_WHERE_OPEN;
  return after;
}

// The body is translated first, so escapes inside it are already Oracle text and each "?" already
// has its number when the keyword is examined. The null request keeps that nested call from
// resetting the statement's counters.
int FixEscape(mpl_pool *pool, const char *body, int *where_state, int *flags) {
  mpl_pool nested;
  mpl_init(&nested);
  int code = TranslateSQL(&nested, body, nullptr, where_state);
  // TranslateSQL adds no terminator, and the string made from the result needs one. That string is
  // a copy, so the pool can be destroyed before the text is used.
  mpl_grow1(&nested, '\0');
  std::string text = static_cast<char *>(mpl_finish(&nested));
  mpl_destroy(&nested);
  if (code != 0) return code;

  const char *s = SkipSpace(text.c_str());
  const char *end_keyword = s;
  while (*end_keyword != '\0' && !IsSpace(*end_keyword)) ++end_keyword;
  std::string keyword(s, end_keyword - s);
  const char *args = SkipSpace(end_keyword);
  bool spaced = IsSpace(*end_keyword);

  if (stricmp(keyword.c_str(), "d") == 0 && spaced) {
    OraCDate date;
    CharToCDate(&date, args);
    // {d '1999-12-31'} becomes TO_DATE('12311999','MMDDYYYY').
    Printf(pool, "TO_DATE('%02u%02u%04u','MMDDYYYY')", date.month, date.day, date.year);
  } else if (strnicmp(keyword.c_str(), "dt", 2) == 0 || strnicmp(keyword.c_str(), "ts", 2) == 0) {
    OraCTimestamp stamp;
    CharToCTimestamp(&stamp, args);
    // An Oracle DATE holds no fraction of a second, so stamp.fraction is not written. {ts
    // '1999-12-31 23:59:59'} gives the digits 12311999235959.
    Printf(pool, "TO_DATE('%02u%02u%04u%02u%02u%02u','MMDDYYYYHH24MISS')", stamp.month, stamp.day,
           stamp.year, stamp.hour, stamp.minute, stamp.second);
  } else if (stricmp(keyword.c_str(), "t") == 0 && spaced) {
    OraCTime time;
    CharToCTime(&time, args);
    Printf(pool, "TO_DATE('%02u%02u%02u','HH24MISS')", time.hour, time.minute, time.second);
  } else if (stricmp(keyword.c_str(), "fn") == 0 && spaced) {
    ScalarFunction(pool, args);
  } else if (const char *call = strexpect("call", s)) {
    *flags |= ORA_STMT_PROCCALL;
    Grow(pool, call);
  } else if (keyword[0] == ':') {
    const char *equals = std::strchr(s, '=');
    if (equals == nullptr) {
      Grow(pool, s);
      return 0;
    }
    // The "?" of a function call is a numbered marker by now, and PL/SQL assigns with ":=". So
    // "{?=call f(?)}" arrives as ":1=call f(:2)" and leaves as ":1:=f(:2)": a colon goes in before
    // the equals sign and "call " is cut out.
    mpl_grow(pool, s, equals - s);
    mpl_grow1(pool, ':');
    std::string rest = equals;
    size_t call_at = FindNoCase(rest, "CALL ");
    if (call_at != std::string::npos) {
      *flags |= ORA_STMT_PROCCALL;
      Grow(pool, rest.substr(0, call_at));
      Grow(pool, rest.substr(call_at + 5));
    }
  } else if (stricmp(keyword.c_str(), "oj") == 0 && spaced) {
    return OuterJoin(pool, args, where_state, flags);
  }
  return 0;
}

// One pass with three situations: inside a quote at the top level, inside an escape, whose text is
// collected in a pool of its own, and plain text. An escape is handed to FixEscape when its
// outermost closer is reached, and FixEscape calls back here for the body.
int TranslateSQL(mpl_pool *pool, const char *text, Request *request, int *where_state) {
  if (handle_esc_quote < 0) {
    const char *value = std::getenv("HANDLE_ESC_QUOTE");
    handle_esc_quote = value != nullptr && (value[0] == 'Y' || value[0] == 'y') ? 1 : 0;
  }
  // Only the top-level call resets the counters. Nested calls pass a null request and go on
  // counting, so "{fn abs(?)} = ?" numbers its markers :1 and :2.
  if (request != nullptr) {
    num_input = 0;
    statement_flags = 0;
    request->select_items = 0;
    request->statement_kind = 0;
  }
  int local_state = 0;
  if (where_state == nullptr) where_state = &local_state;

  mpl_pool escape;
  bool escape_ready = false;
  int kinds[ORA_ESCAPE_DEPTH];
  int depth = 0;
  char quote = 0;
  int code = 0;
  char previous = ' ';

  const char *p = text;
  while (*p != '\0') {
    if (depth == 0 && quote != 0) {
      // A backslash before the closing kind of quote is turned into a doubled quote: 'it\'s'
      // becomes 'it''s', and the literal stays open.
      if (handle_esc_quote == 1 && *p == '\\' && p[1] == quote) {
        mpl_grow1(pool, quote);
        mpl_grow1(pool, quote);
        p += 2;
        continue;
      }
      mpl_grow1(pool, *p);
      if (*p == quote) {
        // A doubled quote stands for one quote inside the literal, so both are copied and the
        // literal goes on.
        if (p[1] == quote) {
          mpl_grow1(pool, p[1]);
          p += 2;
          continue;
        }
        quote = 0;
      }
      ++p;
      continue;
    }
    int opens = 0;
    size_t opener_length = 0;
    if (std::strncmp(p, "--*(", 4) == 0) {
      opens = kLong;
      opener_length = 4;
    } else if (std::strncmp(p, "--(*", 4) == 0) {
      opens = kVendorLong;
      opener_length = 4;
    } else if (*p == '{') {
      opens = kBrace;
      opener_length = 1;
    }
    if (opens != 0) {
      // This also guards kinds, which has exactly ORA_ESCAPE_DEPTH entries.
      if (depth == ORA_ESCAPE_DEPTH) {
        code = 68;
        break;
      }
      // The outermost opener is dropped, since FixEscape expects only the body. Inner openers are
      // copied, because the nested translation has to find them again.
      if (depth == 0) {
        if (!escape_ready) {
          mpl_init(&escape);
          escape_ready = true;
        } else {
          mpl_free(&escape, nullptr);
        }
        p += opener_length;
        if (opens == kVendorLong) p = SkipVendorClause(p);
      } else {
        mpl_grow(&escape, p, opener_length);
        p += opener_length;
      }
      kinds[depth++] = opens;
      continue;
    }
    if (depth > 0) {
      size_t closer_length = 0;
      // Only the closer of the innermost open escape counts; a "}" inside "--(* ... *)--" is
      // ordinary text.
      if (kinds[depth - 1] == kLong && std::strncmp(p, "--*)", 4) == 0) closer_length = 4;
      if (kinds[depth - 1] == kVendorLong && std::strncmp(p, "*)--", 4) == 0) closer_length = 4;
      if (kinds[depth - 1] == kBrace && *p == '}') closer_length = 1;
      if (closer_length == 0) {
        mpl_grow1(&escape, *p++);
        continue;
      }
      --depth;
      if (depth > 0) {
        mpl_grow(&escape, p, closer_length);
        p += closer_length;
        continue;
      }
      p += closer_length;
      mpl_grow1(&escape, '\0');
      char *body = static_cast<char *>(mpl_finish(&escape));
      // The body is copied out before its pool memory is given back, as FixEscape still has to
      // read it.
      std::string copy = body;
      mpl_free(&escape, body);
      code = FixEscape(pool, copy.c_str(), where_state, &statement_flags);
      if (code != 0) break;
      // Once a join has written the WHERE, a second WHERE directly after the escape would be
      // invalid SQL, so it is turned into an AND group. Blanks aside, "{oj a LEFT OUTER JOIN b ON
      // a.id = b.id} WHERE a.n = 1" ends in "WHERE ( a.id = b.id (+) ) AND ( a.n = 1 )".
      if (*where_state & (ORA_WHERE_WRITTEN | ORA_WHERE_OPEN)) {
        p = FixWherePhrase(pool, p, where_state);
      }
      // The escape counts as a word boundary, so a clause word right behind it is recognised.
      previous = ' ';
      continue;
    }
    // This test must come after the ones for openers, since "--*(" and "--(*" also begin with two
    // dashes.
    if (p[0] == '-' && p[1] == '-') {
      // A comment: the rest of the line goes through untouched, markers and quotes included.
      while (*p != '\0' && *p != '\n' && *p != '\r') mpl_grow1(pool, *p++);
      continue;
    }
    char c = *p;
    if (c == '\'' || c == '"') {
      quote = c;
      mpl_grow1(pool, c);
    } else if (c == '\r' || c == '\n') {
      mpl_grow1(pool, '\n');
    } else if (static_cast<unsigned char>(c) < 32) {
      // The cast in the test keeps bytes from 128 up out of this branch, so national characters
      // are not blanked.
      mpl_grow1(pool, ' ');
    } else if (c == '?') {
      statement_flags |= ORA_STMT_PARAMS;
      char marker[16];
      std::snprintf(marker, sizeof marker, ":%u", ++num_input);
      Grow(pool, marker);
    } else {
      // The group opened for the statement's WHERE has to close before GROUP BY, HAVING or ORDER
      // BY. The look at the previous character keeps a name that merely ends in such a word, like
      // MYHAVING, from closing it.
      if ((*where_state & ORA_WHERE_OPEN) && !IsWordChar(previous) && AtClauseEnd(p)) {
        Grow(pool, " ) ");
        *where_state &= ~ORA_WHERE_OPEN;
      }
      mpl_grow1(pool, c);
    }
    previous = c;
    ++p;
  }
  if (escape_ready) mpl_destroy(&escape);
  // An escape still open would otherwise drop the rest of the statement, changing what it does.
  if (code == 0 && depth > 0) code = 68;
  if (request != nullptr) {
    // Without a following clause the group is still open at the end of the text. Only the
    // top-level call closes it, because a nested one sees just part of the statement.
    if (*where_state == ORA_WHERE_OPEN) {
      Grow(pool, " ) ");
      *where_state &= ~(ORA_WHERE_WRITTEN | ORA_WHERE_OPEN);
    }
    request->param_markers = static_cast<uns16>(num_input);
    request->flags = static_cast<uns16>(statement_flags);
  }
  return code;
}

// Kind 1 is a SELECT, 2 an INSERT, DELETE or UPDATE, and 3 everything else. Opening parentheses
// before the first word are skipped.
int AnalyseSQL(Request *request) {
  char *text = request->translated;
  if (text == nullptr) return 68;
  char *p = text;
  while (*p == '(') ++p;
  if (strexpect("SELECT", p) != nullptr) {
    char *from = nullptr;
    for (char *q = p; *q != '\0'; ++q) {
      if (strnicmp(q, "FROM", 4) != 0) continue;
      // FROM must stand alone between blanks, control characters or the ends of the text, so
      // neither FROM_DATE nor VALID_FROM is taken for it.
      bool before = q == text || static_cast<unsigned char>(q[-1]) <= 32;
      bool after = static_cast<unsigned char>(q[4]) <= 32;
      if (before && after) {
        from = q;
        break;
      }
    }
    if (from == nullptr) return 68;
    // There is one item more than there are separating commas. "SELECT a, nvl(b, 0), 'x,y' FROM t"
    // counts 3, as commas in parentheses or quotes do not separate items.
    unsigned items = 1;
    int depth = 0;
    char quote = 0;
    for (char *q = p; q < from; ++q) {
      if (quote != 0) {
        if (*q == quote) {
          if (q[1] == quote) {
            ++q;
          } else {
            quote = 0;
          }
        }
        continue;
      }
      if (*q == '\'' || *q == '"') {
        quote = *q;
      } else if (*q == '(') {
        ++depth;
      } else if (*q == ')') {
        --depth;
      } else if (*q == ',' && depth == 0) {
        ++items;
      } else if (*q == '*') {
        request->flags |= ORA_STMT_STAR;
      }
    }
    // The character before FROM stays as it is: a line feed there may end a comment.
    request->select_items = static_cast<uns16>(items);
    request->statement_kind = 1;
    return 0;
  }
  if (strexpect("INSERT", p) != nullptr || strexpect("DELETE", p) != nullptr ||
      strexpect("UPDATE", p) != nullptr) {
    request->statement_kind = 2;
  } else {
    request->statement_kind = 3;
  }
  return 0;
}

// Both texts are heap copies held by the request, and they are stored even when the translation
// fails. Running out of memory answers 16, ahead of any translation error. A null text is treated
// as an empty one.
int ORA_Request(Request *request, const char *text) {
  const char *start = SkipSpace(text != nullptr ? text : "");
  request->text = strdup(start);
  mpl_pool pool;
  mpl_init(&pool);
  int where_state = 0;
  int code = TranslateSQL(&pool, start, request, &where_state);
  mpl_grow1(&pool, '\0');
  request->translated = strdup(static_cast<char *>(mpl_finish(&pool)));
  mpl_destroy(&pool);
  if (request->text == nullptr || request->translated == nullptr) return 16;
  if (code != 0) return code;
  // AnalyseSQL adds its flag to request->flags, so it has to follow TranslateSQL, which overwrites
  // that field.
  return AnalyseSQL(request);
}

int ORA_RequestCatalogue(Request *request, const char *text) {
  // The variable is read before the setting is saved, so what is put back at the end is the real 0
  // or 1.
  if (handle_esc_quote < 0) {
    const char *value = std::getenv("HANDLE_ESC_QUOTE");
    handle_esc_quote = value != nullptr && (value[0] == 'Y' || value[0] == 'y') ? 1 : 0;
  }
  // A catalogue text's literals are the driver's own (quotes already doubled, ESCAPE '\\'), so
  // the client's backslash-quote convention must not end them early.
  int saved = handle_esc_quote;
  // The value must be 0 and not -1, which would make TranslateSQL read the variable again.
  handle_esc_quote = 0;
  int code = ORA_Request(request, text);
  handle_esc_quote = saved;
  return code;
}

int RequestNoScan(Request *request, const char *text) {
  const char *start = SkipSpace(text != nullptr ? text : "");
  request->text = strdup(start);
  request->translated = strdup(start);
  if (request->text == nullptr || request->translated == nullptr) return 16;
  request->param_markers = 0;
  // The flags are cleared before AnalyseSQL, which only adds to them. Markers are not counted
  // here: a "?" stays in the text as it is.
  request->flags = 0;
  request->select_items = 0;
  return AnalyseSQL(request);
}

void CharToCDate(OraCDate *date, const char *text) {
  *date = OraCDate{};
  // strtok_r writes terminators into its input, so it works on a copy and the caller's text stays
  // whole.
  std::string copy = text != nullptr ? text : "";
  if (!copy.empty() && copy[0] == '\'') copy.erase(0, 1);
  char *save = nullptr;
  char *piece = strtok_r(&copy[0], "-/", &save);
  if (piece == nullptr) return;
  date->year = static_cast<uns16>(std::atoi(piece));
  if ((piece = strtok_r(nullptr, "-/", &save)) == nullptr) return;
  date->month = static_cast<uns16>(std::atoi(piece));
  if ((piece = strtok_r(nullptr, "-/", &save)) == nullptr) return;
  // atoi stops at the first character that is not a digit, which disposes of the closing quote:
  // "31'" gives 31.
  date->day = static_cast<uns16>(std::atoi(piece));
}

void CharToCTime(OraCTime *time, const char *text) {
  *time = OraCTime{};
  std::string copy = text != nullptr ? text : "";
  if (!copy.empty() && copy[0] == '\'') copy.erase(0, 1);
  char *save = nullptr;
  uns16 *fields[] = {&time->hour, &time->minute, &time->second};
  char *piece = strtok_r(&copy[0], ":", &save);
  // The pieces fill hour, minute and second in turn, so '08:05' leaves second at 0.
  for (uns16 *field : fields) {
    if (piece == nullptr) return;
    *field = static_cast<uns16>(std::atoi(piece));
    piece = strtok_r(nullptr, ":", &save);
  }
}

void CharToCTimestamp(OraCTimestamp *stamp, const char *text) {
  *stamp = OraCTimestamp{};
  std::string copy = text != nullptr ? text : "";
  if (!copy.empty() && copy[0] == '\'') copy.erase(0, 1);
  char *save = nullptr;
  // One separator set for each field: a blank may end the day, and a point may end the seconds so
  // that what follows is left for the fraction. '1999-12-31 23:59:59' gives 1999, 12, 31, 23, 59
  // and 59.
  static const char *const kSeparators[] = {"-/", "-/", "-/ ", ":", ":", ":."};
  uns16 *fields[] = {&stamp->year, &stamp->month, &stamp->day,
                     &stamp->hour, &stamp->minute, &stamp->second};
  char *start = &copy[0];
  for (int i = 0; i < 6; ++i) {
    char *piece = strtok_r(start, kSeparators[i], &save);
    // A null start tells strtok_r to go on from where the last piece ended.
    start = nullptr;
    if (piece == nullptr) return;
    *fields[i] = static_cast<uns16>(std::atoi(piece));
  }
  char *piece = strtok_r(nullptr, ".", &save);
  if (piece != nullptr) stamp->fraction = static_cast<uns32>(std::atol(piece));
}

// The names must stay in alphabetical order for the binary search, and ScalarFunction passes the
// size 53 as a literal. "%" stands for the argument list with its parentheses, which is why the
// entry reads "abs%" and not "abs(%)".
const KeywordEntry KeywordTranslationTable[53] = {
    {"abs", "abs%"},
    {"ascii", "ascii%"},
    {"ceiling", "ceil%"},
    {"char", "chr%"},
    {"concat", "concat%"},
    {"cos", "cos%"},
    {"cot", "QORORA7.COT%"},
    {"curdate", "to_char(sysdate,'YYYY-MM-DD')"},
    {"curtime", "to_char(sysdate,'HH24:MI:SS')"},
    {"dayname", "to_char(%,'DAY')"},
    {"dayofmonth", "to_number(to_char(%,'DD'))"},
    {"dayofweek", "to_number(to_char(%,'D'))"},
    {"dayofyear", "to_number(to_char(%,'DDD'))"},
    {"degrees", "QORORA7.DEGREES%"},
    {"exp", "exp%"},
    {"floor", "floor%"},
    {"hour", "to_number(to_char(%,'HH24'))"},
    {"ifnull", "nvl%"},
    {"insert", "QORORA7.INSERT_STRING%"},
    {"lcase", "nls_lower%"},
    {"left", "QORORA7.LEFT%"},
    {"length", "length%"},
    {"locate", "QORORA7.LOCATE%"},
    {"log", "ln%"},
    {"log10", "log(10,%)"},
    {"ltrim", "ltrim%"},
    {"minute", "to_number(to_char(%,'MI'))"},
    {"mod", "mod%"},
    {"month", "to_number(to_char(%,'MM'))"},
    {"monthname", "to_char(%,'MONTH')"},
    {"now", "sysdate"},
    {"pi", "3.14159265358979"},
    {"power", "power%"},
    {"quarter", "to_number(to_char(%,'Q'))"},
    {"radians", "QORORA7.RADIANS%"},
    {"repeat", "QORORA7.REPEAT%"},
    {"replace", "replace%"},
    {"right", "QORORA7.RIGHT%"},
    {"round", "round%"},
    {"rtrim", "rtrim%"},
    {"second", "to_number(to_char(%,'SS'))"},
    {"sign", "sign%"},
    {"sin", "sin%"},
    {"soundex", "soundex%"},
    {"space", "QORORA7.REPEAT(' ',%)"},
    {"sqrt", "sqrt%"},
    {"substring", "substr%"},
    {"tan", "tan%"},
    {"truncate", "trunc%"},
    {"ucase", "nls_upper%"},
    {"user", "user"},
    {"week", "to_number(to_char(%,'WW'))"},
    {"year", "to_number(to_char(%,'YYYY'))"},
};

// Here "%" stands for the bare value, since ScalarFunction strips the parentheses of CONVERT
// first, so the templates bring their own. A null template marks a type without a conversion text.
// The size 19 is repeated in ScalarFunction's call.
const KeywordEntry ODBCtypeConversions[19] = {
    {"SQL_BIGINT", "to_number(%)"},
    {"SQL_BINARY", nullptr},
    {"SQL_BIT", nullptr},
    {"SQL_CHAR", "to_char(%)"},
    {"SQL_DATE", "to_date(%,'YYYY-MM-DD')"},
    {"SQL_DECIMAL", "to_number(%)"},
    {"SQL_DOUBLE", "to_number(%)"},
    {"SQL_FLOAT", "to_number(%)"},
    {"SQL_INTEGER", "trunc(to_number(%))"},
    {"SQL_LONGVARBINARY", nullptr},
    {"SQL_LONGVARCHAR", "to_char(%)"},
    {"SQL_NUMERIC", "to_number(%)"},
    {"SQL_REAL", "to_number(%)"},
    {"SQL_SMALLINT", "trunc(to_number(%))"},
    {"SQL_TIME", "to_date(%,'HH24:MI:SS')"},
    {"SQL_TIMESTAMP", "to_date(%,'YYYY-MM-DD HH24:MI:SS')"},
    {"SQL_TINYINT", "trunc(to_number(%))"},
    {"SQL_VARBINARY", nullptr},
    {"SQL_VARCHAR", "to_char(%)"},
};

}  // extern "C"
