// The server's SQL as SQLite runs it: owner qualifiers, DATETIME literals and column types, the
// server's own words (TODAY, CURRENT, USER, EXTEND) and old-style outer joins refused.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/esql/esql_internal.h"
#include "platform/sqlnum/sqlnum.h"

namespace esql {

namespace {

// Rewrites one statement by cutting it into tokens and copying their text to the output, replacing
// only the constructs SQLite would not take. to_sqlite drives this in a single pass: it looks at
// the solid tokens around the current one and tracks parenthesis depth, an open EXTEND and whether
// it is inside a SET list. read_qualifier parses unit ranges for literals, column types, CURRENT
// and EXTEND alike. The one-word type names built here, such as DATETIME_YEAR_TO_DAY, are decoded
// again by type_of_declaration, so both sides must keep the same spelling.
enum class Tok { kSpace, kWord, kNumber, kString, kQuoted, kPunct };

struct Token {
  Tok kind;
  std::string text;
};

// Goes through unsigned char because toupper is undefined for the negative values a plain char may
// hold. Only used for comparing words: the output keeps the caller's own letter case.
std::string upper(const std::string &text) {
  std::string out = text;
  for (char &c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

bool is_word_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool is_word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }

// Joining the texts of all tokens gives back the input exactly, white space included, and
// to_sqlite relies on this when it copies what it does not translate. No input is refused here.
std::vector<Token> tokenize(const std::string &text) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    std::size_t start = i;
    Tok kind;
    if (std::isspace(static_cast<unsigned char>(c))) {
      while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
      kind = Tok::kSpace;
    } else if (is_word_start(c)) {
      while (i < text.size() && is_word_char(text[i])) ++i;
      kind = Tok::kWord;
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '.')) ++i;
      kind = Tok::kNumber;
    } else if (c == '\'' || c == '"') {
      ++i;
      while (i < text.size()) {
        if (text[i] == c) {
          // A doubled quote stands for one quote inside the text: 'it''s' stays a single token.
          // Without this step the rest of the literal would be read as SQL words. A literal that
          // is never closed runs to the end of the text.
          if (i + 1 < text.size() && text[i + 1] == c) {
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        ++i;
      }
      kind = c == '\'' ? Tok::kString : Tok::kQuoted;
    } else {
      ++i;
      kind = Tok::kPunct;
    }
    tokens.push_back({kind, text.substr(start, i - start)});
  }
  return tokens;
}

// Index of the next token that is not white space, from i on; tokens.size() when none.
std::size_t next_solid(const std::vector<Token> &tokens, std::size_t i) {
  while (i < tokens.size() && tokens[i].kind == Tok::kSpace) ++i;
  return i;
}

// Looks strictly before i and answers tokens.size() when nothing solid is there. is_punct and
// is_word answer false for that index, so callers may test the result directly. Passing it back in
// as a position would find the last token instead, so check it first.
std::size_t previous_solid(const std::vector<Token> &tokens, std::size_t i) {
  while (i > 0) {
    --i;
    if (tokens[i].kind != Tok::kSpace) return i;
  }
  return tokens.size();
}

// The bounds check lets callers pass i + 1 or a not-found index without testing it. White space is
// not skipped here.
bool is_punct(const std::vector<Token> &tokens, std::size_t i, char c) {
  return i < tokens.size() && tokens[i].kind == Tok::kPunct && tokens[i].text[0] == c;
}

// The word must be given in upper case, since only the token is converted.
bool is_word(const std::vector<Token> &tokens, std::size_t i, const char *word) {
  return i < tokens.size() && tokens[i].kind == Tok::kWord && upper(tokens[i].text) == word;
}

// Reads "FIRST TO LAST[(n)]" or "FRACTION(n)" qualifiers from tokens at i; the end index, or 0.
std::size_t read_qualifier(const std::vector<Token> &tokens, std::size_t i, int *first, int *last) {
  std::size_t a = next_solid(tokens, i);
  if (a >= tokens.size() || tokens[a].kind != Tok::kWord) return 0;
  int u1 = unit_by_name(upper(tokens[a].text));
  // A 0 cannot be mistaken for an end index, because a qualifier takes at least three solid
  // tokens. Until the successful return, first and last are left untouched, which lets callers
  // preset defaults.
  if (u1 < 0) return 0;
  std::size_t after = a + 1;
  // A leading precision, as in INTERVAL DAY(3) TO SECOND, is skipped.
  std::size_t p = next_solid(tokens, after);
  if (is_punct(tokens, p, '(')) {
    std::size_t n = next_solid(tokens, p + 1);
    std::size_t close = next_solid(tokens, n + 1);
    if (n < tokens.size() && tokens[n].kind == Tok::kNumber && is_punct(tokens, close, ')')) {
      if (u1 == TU_SECOND) u1 = TU_FRAC(std::atoi(tokens[n].text.c_str()));
      after = close + 1;
    }
  }
  std::size_t to = next_solid(tokens, after);
  if (!is_word(tokens, to, "TO")) return 0;
  std::size_t b = next_solid(tokens, to + 1);
  if (b >= tokens.size() || tokens[b].kind != Tok::kWord) return 0;
  int u2 = unit_by_name(upper(tokens[b].text));
  if (u2 < 0) return 0;
  std::size_t end = b + 1;
  if (u2 == TU_SECOND + 1) {  // FRACTION, by default FRACTION(3)
    // The unit read by name carries no precision, so the default is set first and replaced only
    // when a number in parentheses follows. FRACTION(5) gives TU_FRAC(5) and moves the end past
    // the closing parenthesis.
    u2 = TU_FRAC(3);
    std::size_t open = next_solid(tokens, end);
    if (is_punct(tokens, open, '(')) {
      std::size_t n = next_solid(tokens, open + 1);
      std::size_t close = next_solid(tokens, n + 1);
      if (n < tokens.size() && tokens[n].kind == Tok::kNumber && is_punct(tokens, close, ')')) {
        int digits = std::atoi(tokens[n].text.c_str());
        if (digits < 1 || digits > 5) return 0;
        u2 = TU_FRAC(digits);
        end = close + 1;
      }
    }
  }
  // Units grow from YEAR to FRACTION, so a reversed range such as DAY TO YEAR is refused.
  if (u1 > u2) return 0;
  *first = u1;
  *last = u2;
  return end;
}

using sqlnum::quote_text;

// Inverse of the unit numbering for type names: TU_SECOND + 3 becomes FRACTION_3.
// type_of_declaration reads the digits back from that suffix.
std::string unit_name(int unit) {
  switch (unit) {
    case TU_YEAR: return "YEAR";
    case TU_MONTH: return "MONTH";
    case TU_DAY: return "DAY";
    case TU_HOUR: return "HOUR";
    case TU_MINUTE: return "MINUTE";
    case TU_SECOND: return "SECOND";
    default: return "FRACTION_" + std::to_string(unit - TU_SECOND);
  }
}

}  // namespace

// Expects upper case; callers convert first.
int unit_by_name(const std::string &word) {
  if (word == "YEAR") return TU_YEAR;
  if (word == "MONTH") return TU_MONTH;
  if (word == "DAY") return TU_DAY;
  if (word == "HOUR") return TU_HOUR;
  if (word == "MINUTE") return TU_MINUTE;
  if (word == "SECOND") return TU_SECOND;
  if (word == "FRACTION") return TU_SECOND + 1;  // read_qualifier settles the digits
  return -1;
}

// Writes to out only on success, so a failed call leaves it as it was. Each branch that consumes
// more than one token sets i to the last one it used, because the loop's own ++i then moves on to
// the next.
bool to_sqlite(const std::string &text, std::string *out, int *code, std::string *argument,
               const std::set<std::string> &owners) {
  std::vector<Token> tokens = tokenize(text);
  std::string result;
  std::size_t verb = next_solid(tokens, 0);
  // Only the start of the statement decides this. CHAR gets its collation in CREATE TABLE or ALTER
  // TABLE, and is left alone in a query, where the word may be something else.
  bool table_definition = (is_word(tokens, verb, "CREATE") || is_word(tokens, verb, "ALTER")) &&
                          is_word(tokens, next_solid(tokens, verb + 1), "TABLE");
  int extend_depth = -1;  // the parenthesis depth of an EXTEND( whose qualifier is still to come
  int depth = 0;
  bool in_set_clause = false;  // an UPDATE's SET list, whose markers are new values
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const Token &t = tokens[i];
    if (t.kind == Tok::kPunct) {
      if (t.text == "(") ++depth;
      if (t.text == ")") {
        --depth;
        // The parenthesis closing the EXTEND call itself brings depth below extend_depth and ends
        // the wait. Inner calls do not: in EXTEND(f(a), YEAR TO DAY) the depth goes 1, 2, 1 and
        // the qualifier is still expected.
        if (extend_depth > depth) extend_depth = -1;
      }
    }
    // "owner".name and informix.name: one name space here, the owner is only kept in the catalogue.
    bool is_owner_word = t.kind == Tok::kWord && (upper(t.text) == "INFORMIX" || owners.count(upper(t.text)) > 0);
    // The dot must touch the owner, and a name must follow it directly. The owner token is skipped
    // by the continue and the dot by the extra ++i.
    if ((t.kind == Tok::kQuoted || is_owner_word) && is_punct(tokens, i + 1, '.') &&
        i + 2 < tokens.size() && (tokens[i + 2].kind == Tok::kWord || tokens[i + 2].kind == Tok::kQuoted)) {
      ++i;  // the dot goes too
      continue;
    }
    if (is_punct(tokens, i, '?') && !in_set_clause) {
      // A marker compared with a column takes the column value's form when both are dates or
      // datetimes of one instant: the server compares those by value, this engine by text.
      std::size_t equals = previous_solid(tokens, i);
      // Operators are split into single characters, so in "a <= ?" the token before '=' is '<',
      // not a name, and the marker stays plain. Only a true equality with a name on its left is
      // wrapped.
      std::size_t column = is_punct(tokens, equals, '=') ? previous_solid(tokens, equals) : tokens.size();
      if (column < tokens.size() && (tokens[column].kind == Tok::kWord || tokens[column].kind == Tok::kQuoted)) {
        std::string reference = tokens[column].text;
        std::size_t dot = previous_solid(tokens, column);
        // Keeps the table part so that the reference stays unambiguous in a join: t.d = ? becomes
        // t.d = esql_compared(?, t.d).
        if (is_punct(tokens, dot, '.') && dot > 0 && dot - 1 < tokens.size() &&
            (tokens[dot - 1].kind == Tok::kWord || tokens[dot - 1].kind == Tok::kQuoted)) {
          reference = tokens[dot - 1].text + "." + reference;
        }
        result += "esql_compared(?, " + reference + ")";
        continue;
      }
    }
    if (t.kind != Tok::kWord) {
      result += t.text;
      continue;
    }
    std::string word = upper(t.text);
    // In UPDATE t SET a = ? WHERE b = ? the first marker stays plain, as it assigns a value, and
    // the second is wrapped. Words inside parentheses do not switch the state, so a subquery's
    // WHERE does not end the SET list.
    if (depth == 0 && word == "SET") in_set_clause = true;
    if (depth == 0 && word == "WHERE") in_set_clause = false;
    std::size_t before = previous_solid(tokens, i);
    bool after_dot = is_punct(tokens, before, '.');
    std::size_t next = next_solid(tokens, i + 1);
    // Tested ahead of the keyword branches, so a column such as t.today or t.user is copied as a
    // name and not turned into a function call.
    if (after_dot) {
      // A column the catalogue names with a word SQLite reserves.
      result += word == "PRIMARY" ? "\"primary\"" : t.text;
      continue;
    }
    if (word == "DATETIME" || word == "INTERVAL") {
      int first = 0, last = 0;
      if (is_punct(tokens, next, '(')) {
        // A literal: DATETIME(value) FIRST TO LAST.
        std::size_t close = next + 1;
        std::string inside;
        while (close < tokens.size() && !is_punct(tokens, close, ')')) inside += tokens[close++].text;
        // The value was split by the tokenizer and is glued together again, blanks included. A
        // missing closing parenthesis counts as a missing qualifier.
        std::size_t end = close < tokens.size() ? read_qualifier(tokens, close + 1, &first, &last) : 0;
        if (end == 0 || word == "INTERVAL") {
          *code = -201;
          argument->clear();
          return false;
        }
        dtime_t value{};
        // datetime_from_text reads the qualifier from the value, so it has to be set before the
        // call.
        value.dt_qual = TU_DTENCODE(first, last);
        int error = datetime_from_text(inside.c_str(), &value);
        if (error != 0) {
          *code = error;
          *argument = inside;
          return false;
        }
        // Formatting the parsed value again gives one canonical text: DATETIME(2024-1-5) YEAR TO
        // DAY becomes '2024-01-05'. That matters because SQLite compares these values as text.
        result += quote_text(datetime_text(value));
        i = end - 1;
        continue;
      }
      // DATETIME HOUR TO FRACTION becomes DATETIME_HOUR_TO_FRACTION_3. Without a valid qualifier
      // the word is copied unchanged.
      std::size_t end = read_qualifier(tokens, i + 1, &first, &last);
      if (end != 0) {
        // A column type: one word SQLite keeps as the declared type.
        result += word + "_" + unit_name(first) + "_TO_" + unit_name(last);
        i = end - 1;
        continue;
      }
      result += t.text;
      continue;
    }
    if (word == "TODAY" && !is_punct(tokens, next, '(')) {
      result += "esql_today()";
      continue;
    }
    if (word == "CURRENT" && !is_punct(tokens, next, '(')) {
      // These defaults survive when no qualifier follows, since read_qualifier then leaves both
      // variables alone.
      int first = TU_YEAR, last = TU_FRAC(3);
      std::size_t end = read_qualifier(tokens, i + 1, &first, &last);
      result += "esql_current(" + std::to_string(first) + "," + std::to_string(last) + ")";
      if (end != 0) i = end - 1;
      continue;
    }
    if (word == "USER" && !is_punct(tokens, next, '(')) {
      result += "esql_user()";
      continue;
    }
    if (word == "EXTEND" && is_punct(tokens, next, '(')) {
      result += "esql_extend";
      // The opening parenthesis has not been counted yet; the next tokens raise depth to this
      // value.
      extend_depth = depth + 1;
      continue;
    }
    // A unit word alone is not enough: YEAR(d) or a column called month has no TO after it, so
    // read_qualifier answers 0 and the word is copied. A real qualifier becomes two numbers, the
    // last arguments of esql_extend.
    if (extend_depth == depth && unit_by_name(word) >= 0) {
      int first = 0, last = 0;
      std::size_t end = read_qualifier(tokens, i, &first, &last);
      if (end != 0) {
        result += std::to_string(first) + "," + std::to_string(last);
        i = end - 1;
        extend_depth = -1;
        continue;
      }
    }
    // Only directly after SELECT, so CREATE UNIQUE INDEX keeps its word.
    if (word == "UNIQUE" && is_word(tokens, before, "SELECT")) {
      result += "DISTINCT";
      continue;
    }
    // A type follows the column's name, so the token before it must be a word or a quoted name.
    // After '(' or ',' the word is itself a column's name and is copied as it is.
    if (table_definition && (word == "CHAR" || word == "NCHAR" || word == "CHARACTER") &&
        before < tokens.size() && (tokens[before].kind == Tok::kWord || tokens[before].kind == Tok::kQuoted) &&
        !is_word(tokens, next, "VARYING")) {
      // CHAR values are kept blank-padded and compare without their trailing blanks, as the
      // server compares them.
      result += t.text;
      // The length is copied here so that the collation lands after it, as in CHAR(10) COLLATE
      // RTRIM. Both parentheses are passed over together, which keeps depth balanced.
      if (is_punct(tokens, next, '(')) {
        std::size_t close = next;
        while (close < tokens.size() && !is_punct(tokens, close, ')')) ++close;
        for (std::size_t k = i + 1; k <= close && k < tokens.size(); ++k) result += tokens[k].text;
        i = close;
      }
      result += " COLLATE RTRIM";
      continue;
    }
    // FROM a, OUTER b is refused, while LEFT OUTER JOIN has no comma before the word and passes.
    if (word == "OUTER" && is_punct(tokens, before, ',')) {
      // Old-style outer joins have no counterpart here.
      *code = -201;
      argument->clear();
      return false;
    }
    result += t.text;
  }
  *out = result;
  return true;
}

// A null declaration is treated as empty and ends in the last branch. The meaning of length
// depends on the type: a byte count for some, two packed numbers for others.
void type_of_declaration(const char *declared, int *type, int *length) {
  std::string d = upper(declared != nullptr ? declared : "");
  std::size_t open = d.find('(');
  std::string name = d.substr(0, open);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  int a = -1, b = -1;
  if (open != std::string::npos) {
    a = std::atoi(d.c_str() + open + 1);
    std::size_t comma = d.find(',', open);
    if (comma != std::string::npos) b = std::atoi(d.c_str() + comma + 1);
  }
  *length = 0;
  if (name == "CHAR" || name == "CHARACTER" || name == "NCHAR") {
    *type = name == "NCHAR" ? SQLNCHAR : SQLCHAR;
    *length = a > 0 ? a : 1;
  } else if (name == "VARCHAR" || name == "NVARCHAR" || name == "CHARACTER VARYING") {
    *type = name == "NVARCHAR" ? SQLNVCHAR : SQLVCHAR;
    // The maximum goes into the low byte and the reserve into the next: VARCHAR(20,5) gives 5 *
    // 256 + 20 = 1300. A maximum outside 1 to 255 becomes 255, and a reserve out of range becomes
    // 0.
    int maximum = a > 0 && a < 256 ? a : 255;
    int reserve = b > 0 && b < 256 ? b : 0;
    *length = (reserve << 8) | maximum;
  } else if (name == "SMALLINT") {
    *type = SQLSMINT;
    *length = 2;
  } else if (name == "INTEGER" || name == "INT") {
    *type = SQLINT;
    *length = 4;
  } else if (name == "SERIAL") {
    *type = SQLSERIAL;
    *length = 4;
  } else if (name == "FLOAT" || name == "DOUBLE PRECISION" || name == "DOUBLE") {
    *type = SQLFLOAT;
    *length = 8;
  } else if (name == "SMALLFLOAT" || name == "REAL") {
    *type = SQLSMFLOAT;
    *length = 4;
  } else if (name == "DECIMAL" || name == "DEC" || name == "NUMERIC" || name == "MONEY") {
    *type = name == "MONEY" ? SQLMONEY : SQLDECIMAL;
    int precision = a > 0 && a <= 32 ? a : 16;
    // A scale of 255 marks a decimal without a fixed scale, which rtypwidth tests for.
    // DECIMAL(8,2) packs to 8 * 256 + 2 = 2050, DECIMAL(8) to 2303.
    int scale = b >= 0 ? b : (name == "MONEY" ? 2 : 255);
    *length = (precision << 8) | (scale & 0xFF);
  } else if (name == "DATE") {
    *type = SQLDATE;
    *length = 4;
  } else if (name == "BYTE" || name == "BLOB") {
    *type = SQLBYTES;
    *length = 56;
  } else if (name == "TEXT" || name == "CLOB") {
    *type = SQLTEXT;
    *length = 56;
  } else if (name.rfind("DATETIME_", 0) == 0 || name.rfind("INTERVAL_", 0) == 0) {
    bool is_interval = name[0] == 'I';
    // Both prefixes are nine characters long, so one offset serves for either.
    std::string rest = name.substr(9);
    std::size_t to = rest.find("_TO_");
    int first = to != std::string::npos ? unit_by_name(rest.substr(0, to)) : -1;
    std::string last_name = to != std::string::npos ? rest.substr(to + 4) : "";
    int last = last_name.rfind("FRACTION_", 0) == 0 ? TU_SECOND + std::atoi(last_name.c_str() + 9)
                                                     : unit_by_name(last_name);
    // A name that cannot be decoded is given the widest range rather than an error.
    if (first < 0 || last < 0) {
      first = TU_YEAR;
      last = TU_FRAC(5);
    }
    *type = is_interval ? SQLINTERVAL : SQLDTIME;
    // Counts the digits of all fields, four for the year and two for each other unit up to the
    // second, plus the fraction's precision. YEAR TO SECOND gives 14, HOUR TO FRACTION(3) gives 9.
    // The step of 2 relies on the spacing of the unit numbers.
    int digits = 0;
    for (int unit = first; unit <= last && unit <= TU_SECOND; unit += 2) digits += unit == TU_YEAR ? 4 : 2;
    if (last > TU_SECOND) digits += last - TU_SECOND;
    *length = (digits << 8) | TU_DTENCODE(first, last);
  } else {
    // Undeclared (an expression's column): text as long as a VARCHAR can be.
    *type = SQLVCHAR;
    *length = 255;
  }
}

}  // namespace esql
