// Hand-written longest-match scanner of the SQL subset, with its symbol table and saved text.
#include "scrs/scrslex.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

// Used entries stand without gaps from index 0. scsql_lval points into this array, so the text
// behind a token's value lasts until st_free.
symtab_entry symtab[SYMTAB_SIZE];
char save_buf[SAVE_BUF_SIZE];
// Points at the terminating zero of the saved text, so savebp - save_buf is its length.
char *savebp = save_buf;
const char *g_yyin;
const char *g_yyin_ptr;
const char *g_yyin_end;
char *g_yyParsed;
char *g_yyErrMsg;
symtab_entry *scsql_lval;

namespace {

// In kInitial the scanner only looks for SELECT, UPDATE or DELETE; the first of them switches to
// kStatement, where the full token set applies. end_sql and scsql_restart lead back.
enum class State { kInitial, kStatement };

// Scanner state for the current input window.
struct Scanner {
  std::string buffer;    // the whole input, read through st_yyinput on first use
  bool filled = false;
  size_t pos = 0;
  State state = State::kInitial;
  // True at the very start as well, so that blanks before the first word are skipped instead of
  // ending the scan through kInitialBlanks.
  bool at_line_start = true;
  std::string save_log;  // everything saved since the restart, for error reports at earlier tokens
  size_t save_start = 0; // where the current saved text begins in save_log
};

Scanner scanner;

// The rules, in the order in which they win a tie on length.
enum Rule {
  // kStatementWord and kKeyword stand before kIdent so that a reserved word wins over a name of
  // equal length, and kLineStartBlanks before the other blank rules so that indentation is
  // dropped. scsql_lex loops from the first enumerator to kAny, so a new rule has to go between
  // them.
  kLineStartBlanks = 1, kStatementWord, kKeyword, kVendorOpen, kVendorClose, kBrace, kEscape,
  kDate, kTime, kTimestamp, kComparison, kPunct, kQuotedIdent, kIdent, kParameter, kInteger,
  kDecimal, kApprox, kString, kOpenString, kNewline, kBlanks, kInitialWord, kInitialBlanks,
  kAny
};

struct Keyword {
  const char *word;
  int token;
};

// Every reserved word of the statement state; AVG, MIN, MAX, SUM and COUNT answer SET_FUNCTION.
const Keyword kKeywords[] = {
    {"ALL", KW_ALL}, {"AND", KW_AND}, {"AVG", SET_FUNCTION}, {"MIN", SET_FUNCTION},
    {"MAX", SET_FUNCTION}, {"SUM", SET_FUNCTION}, {"COUNT", SET_FUNCTION}, {"ANY", KW_ANY},
    {"AS", KW_AS}, {"ASC", KW_ASC}, {"AUTHORIZATION", KW_AUTHORIZATION}, {"BETWEEN", KW_BETWEEN},
    {"BY", KW_BY}, {"CHAR", KW_CHAR}, {"CHARACTER", KW_CHAR}, {"CHECK", KW_CHECK},
    {"CLOSE", KW_CLOSE}, {"COMMIT", KW_COMMIT}, {"CONTINUE", KW_CONTINUE}, {"CREATE", KW_CREATE},
    {"CURRENT", KW_CURRENT}, {"CURSOR", KW_CURSOR}, {"DECIMAL", KW_DECIMAL},
    {"DECLARE", KW_DECLARE}, {"DEFAULT", KW_DEFAULT}, {"DESC", KW_DESC},
    {"DISTINCT", KW_DISTINCT}, {"DOUBLE", KW_DOUBLE}, {"EXISTS", KW_EXISTS}, {"FETCH", KW_FETCH},
    {"FLOAT", KW_FLOAT}, {"FN", KW_FN}, {"FOR", KW_FOR}, {"FOREIGN", KW_FOREIGN},
    {"FOUND", KW_FOUND}, {"FROM", KW_FROM}, {"GOTO", KW_GOTO}, {"GRANT", KW_GRANT},
    {"GROUP", KW_GROUP}, {"HAVING", KW_HAVING}, {"IN", KW_IN}, {"INDICATOR", KW_INDICATOR},
    {"INSERT", KW_INSERT}, {"INT", KW_INT}, {"INTEGER", KW_INT}, {"INTO", KW_INTO},
    {"IS", KW_IS}, {"JOIN", KW_JOIN}, {"KEY", KW_KEY}, {"LANGUAGE", KW_LANGUAGE},
    {"LEFT", KW_LEFT}, {"LIKE", KW_LIKE}, {"NOT", KW_NOT}, {"NULL", KW_NULL},
    {"NUMERIC", KW_NUMERIC}, {"OF", KW_OF}, {"OJ", KW_OJ}, {"ON", KW_ON}, {"OPEN", KW_OPEN},
    {"OPTION", KW_OPTION}, {"OR", KW_OR}, {"ORDER", KW_ORDER}, {"OUTER", KW_OUTER},
    {"PRECISION", KW_PRECISION}, {"PRIMARY", KW_PRIMARY}, {"PRIVILEGES", KW_PRIVILEGES},
    {"PROCEDURE", KW_PROCEDURE}, {"PUBLIC", KW_PUBLIC}, {"REAL", KW_REAL},
    {"REFERENCES", KW_REFERENCES}, {"ROLLBACK", KW_ROLLBACK}, {"SCHEMA", KW_SCHEMA},
    {"SET", KW_SET}, {"SMALLINT", KW_SMALLINT}, {"SOME", KW_SOME}, {"SQLCODE", KW_SQLCODE},
    {"TABLE", KW_TABLE}, {"TO", KW_TO}, {"UNION", KW_UNION}, {"UNIQUE", KW_UNIQUE},
    {"USER", KW_USER}, {"VALUES", KW_VALUES}, {"VIEW", KW_VIEW}, {"WHENEVER", KW_WHENEVER},
    {"WHERE", KW_WHERE}, {"WITH", KW_WITH}, {"WORK", KW_WORK},
};

bool IsLetter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(int c) { return c >= '0' && c <= '9'; }
// Leaves -1 as it is, so the end of input never equals a letter of a word.
int Upper(int c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; }

// Reads the text from a fixed position; every access is bounded by the input's end.
class Cursor {
 public:
  Cursor(const std::string &text, size_t pos) : text_(text), pos_(pos) {}
  // The cast keeps bytes from 0x80 up positive, which leaves -1 free to mean the end of the input.
  int Peek(size_t ahead = 0) const {
    return pos_ + ahead < text_.size() ? static_cast<unsigned char>(text_[pos_ + ahead]) : -1;
  }
  // c must be a real byte: -1 would equal Peek() at the end and move the position past it.
  bool Take(int c) {
    if (Peek() != c) return false;
    ++pos_;
    return true;
  }
  // Matches word without regard to case.
  bool TakeWord(const char *word) {
    size_t n = strlen(word);
    for (size_t i = 0; i < n; ++i) {
      if (Upper(Peek(i)) != Upper(static_cast<unsigned char>(word[i]))) return false;
    }
    // The position moves only after the whole word has matched, so callers can try one word after
    // another on the same cursor. What follows the word is not looked at: SELECT also matches at
    // the front of SELECTED, and the longer match of another rule settles that.
    pos_ += n;
    return true;
  }
  size_t TakeWhile(bool (*accept)(int)) {
    size_t n = 0;
    while (Peek() >= 0 && accept(Peek())) ++pos_, ++n;
    return n;
  }
  // Takes exactly count digits or none at all.
  bool TakeDigits(int count) {
    for (int i = 0; i < count; ++i) {
      if (!IsDigit(Peek(i))) return false;
    }
    pos_ += count;
    return true;
  }
  bool TakeRange(int low, int high) {
    int c = Peek();
    if (c < low || c > high) return false;
    ++pos_;
    return true;
  }
  size_t pos() const { return pos_; }

 private:
  // Held by reference, so the text must outlive the cursor and stay unchanged meanwhile.
  const std::string &text_;
  size_t pos_;
};

bool IsBlank(int c) { return c == ' '; }
bool IsBlankOrTab(int c) { return c == ' ' || c == '\t'; }
// The newline is left out so that it ends a run of blanks and reaches its own rule, after which
// at_line_start is set.
bool IsSpace(int c) { return c == ' ' || c == '\t' || c == '\r'; }
// The hyphen belongs to a name: a-b is one identifier, and a subtraction needs blanks as in a - b.
bool IsIdentTail(int c) { return IsLetter(c) || IsDigit(c) || c == '_' || c == '#' || c == '$' || c == '-'; }
bool IsQuotedIdentTail(int c) { return IsIdentTail(c) || c == ' '; }
bool IsDigitChar(int c) { return IsDigit(c); }
bool IsLetterChar(int c) { return IsLetter(c); }
// A zero byte ends no statement that reaches the scanner through a C string, and a symbol's text
// could not hold it, so it never belongs to a literal.
bool IsStringChar(int c) { return c != '\'' && c != '\n' && c != '\0'; }

// Length of a match that ends at the cursor, or 0 when the matcher failed.
size_t Length(bool ok, const Cursor &c, size_t start) { return ok ? c.pos() - start : 0; }

// Checks the shape, not the calendar: the month may run from 00 to 19 and the day from 00 to 39,
// so 1996-19-31 matches while 96-01-31 does not.
size_t MatchDatePart(Cursor &c) {
  size_t start = c.pos();
  bool ok = c.TakeDigits(4) && c.Take('-') && c.TakeRange('0', '1') && c.TakeDigits(1) &&
            c.Take('-') && c.TakeRange('0', '3') && c.TakeDigits(1);
  return Length(ok, c, start);
}

size_t MatchTimePart(Cursor &c) {
  size_t start = c.pos();
  bool ok = c.TakeDigits(2) && c.Take(':') && c.TakeDigits(2) && c.Take(':') && c.TakeDigits(2);
  return Length(ok, c, start);
}

// [+-]? (D+ "." D* | "." D+); with_plain_digits also accepts D+ alone (the mantissa of row 18).
bool TakeNumber(Cursor &c, bool with_plain_digits) {
  // A sign directly before the number becomes part of it, so x+1.5 scans as x and +1.5 with no
  // operator between.
  if (c.Peek() == '+' || c.Peek() == '-') c.Take(c.Peek());
  size_t digits = c.TakeWhile(IsDigitChar);
  if (c.Take('.')) {
    size_t fraction = c.TakeWhile(IsDigitChar);
    // One digit on either side of the point is enough, as in "1." and ".5"; a point alone is no
    // number and is left to kPunct.
    return digits > 0 || fraction > 0;
  }
  return with_plain_digits && digits > 0;
}

// Answers the length that rule matches at pos, or 0 for no match. *token may be set even when the
// answer is 0, so it counts only together with a positive length.
size_t Match(Rule rule, const std::string &text, size_t pos, int *token) {
  Cursor c(text, pos);
  switch (rule) {
    case kLineStartBlanks:
      return scanner.at_line_start ? c.TakeWhile(IsBlankOrTab) : 0;
    case kStatementWord:
      if (c.TakeWord("SELECT")) return *token = KW_SELECT, 6;
      if (c.TakeWord("UPDATE")) return *token = KW_UPDATE, 6;
      if (c.TakeWord("DELETE")) return *token = KW_DELETE, 6;
      return 0;
    case kKeyword: {
      // Every word is tried and the longest kept, since one can begin another: for INTEGER both
      // INT (3) and INTEGER (7) match, and 7 wins.
      size_t best = 0;
      for (const Keyword &k : kKeywords) {
        Cursor w(text, pos);
        if (w.TakeWord(k.word) && w.pos() - pos > best) best = w.pos() - pos, *token = k.token;
      }
      Cursor g(text, pos);
      // GO and TO with blanks or tabs between them form one GOTO token. Its length, 6 for "GO
      // TO", beats the 2 of the name GO; with a newline between them this does not match.
      if (g.TakeWord("GO") && g.TakeWhile(IsBlankOrTab) > 0 && g.TakeWord("TO") && g.pos() - pos > best) {
        best = g.pos() - pos, *token = KW_GOTO;
      }
      return best;
    }
    case kVendorOpen: {
      // Each comma operator skips optional blanks, possibly none, and lets the next word decide.
      // Only spaces are skipped here, not tabs.
      bool ok = c.TakeWord("--(*") && (c.TakeWhile(IsBlank), c.TakeWord("VENDOR(Microsoft),")) &&
                (c.TakeWhile(IsBlank), c.TakeWord("PRODUCT(ODBC)"));
      *token = VENDOR_OPEN;
      return Length(ok, c, pos);
    }
    case kVendorClose:
      *token = VENDOR_CLOSE;
      return c.TakeWord("*)--") ? 4 : 0;
    case kBrace:
      if (c.Peek() == '{') return *token = BRACE_OPEN, 1;
      if (c.Peek() == '}') return *token = BRACE_CLOSE, 1;
      return 0;
    case kEscape: {
      // Takes ESCAPE and its quoted character as one token. When the quoted part does not fit, the
      // match is 0 and ESCAPE falls back to a plain name.
      bool ok = c.TakeWord("ESCAPE") && (c.TakeWhile(IsBlank), c.Take('\''));
      if (ok) {
        int ch = c.Peek();
        // ch > 0 shuts out both the end of input (-1) and a zero byte.
        ok = ch > 0 && ch != ' ' && ch != '\t' && ch != '\r' && ch != '\n' && ch != '\'';
        if (ok) c.Take(ch);
        ok = ok && c.Take('\'');
      }
      *token = ESCAPE_CLAUSE;
      return Length(ok, c, pos);
    }
    case kDate: {
      // The prefix and the quoted date form one lexeme, longer than the name d alone. If the date
      // has the wrong shape, as in d '96-01-31', the name d and a string literal come out instead.
      bool ok = c.TakeWord("d") && (c.TakeWhile(IsBlank), c.Take('\'')) && MatchDatePart(c) > 0 &&
                c.Take('\'');
      *token = DATE_LITERAL;
      return Length(ok, c, pos);
    }
    case kTime: {
      bool ok = c.TakeWord("t") && (c.TakeWhile(IsBlank), c.Take('\'')) && MatchTimePart(c) > 0 &&
                c.Take('\'');
      *token = TIME_LITERAL;
      return Length(ok, c, pos);
    }
    case kTimestamp: {
      // At least one blank must part date and time, and the count may be larger; the lexeme keeps
      // them as written.
      bool ok = c.TakeWord("ts") && (c.TakeWhile(IsBlank), c.Take('\'')) && MatchDatePart(c) > 0 &&
                c.TakeWhile(IsBlank) > 0 && MatchTimePart(c) > 0;
      // The point is taken only with a digit behind it. In '10:11:12.' it stays unread, so the
      // closing quote is not found and the match fails.
      if (ok && c.Peek() == '.' && IsDigit(c.Peek(1))) {
        c.Take('.');
        c.TakeWhile(IsDigitChar);
      }
      ok = ok && c.Take('\'');
      *token = TIMESTAMP_LITERAL;
      return Length(ok, c, pos);
    }
    case kComparison:
      *token = COMPARISON;
      // The two-character operators come first; otherwise <= would match as < alone.
      if (c.TakeWord("<>") || c.TakeWord("<=") || c.TakeWord(">=")) return 2;
      return (c.Peek() == '=' || c.Peek() == '<' || c.Peek() == '>') ? 1 : 0;
    case kPunct: {
      int ch = c.Peek();
      // The test for ch > 0 is needed because strchr also finds the terminating zero of the set,
      // so a zero byte would pass as punctuation.
      if (ch > 0 && strchr("(),/;@*+-.", ch) != nullptr) return *token = ch, 1;
      return 0;
    }
    case kQuotedIdent: {
      // The name must begin with a letter or underscore. For "1a" the match fails, so the quotes
      // are dropped by kAny and 1 and a come out as separate tokens.
      bool ok = c.Take('"') && (IsLetter(c.Peek()) || c.Peek() == '_');
      if (ok) {
        c.Take(c.Peek());
        c.TakeWhile(IsQuotedIdentTail);
        // A doubled quote stands for a quote inside the name; read apart, "a""b" would become
        // the name a with the correlation name b.
        while (c.Peek() == '"' && c.Peek(1) == '"') {
          c.Take('"');
          c.Take('"');
          c.TakeWhile(IsQuotedIdentTail);
        }
        ok = c.Take('"');
      }
      *token = IDENTIFIER;
      return Length(ok, c, pos);
    }
    case kIdent:
      if (!IsLetter(c.Peek()) && c.Peek() != '_') return 0;
      *token = IDENTIFIER;
      c.Take(c.Peek());
      c.TakeWhile(IsIdentTail);
      return c.pos() - pos;
    case kParameter:
      *token = PARAMETER;
      return c.Peek() == '?' ? 1 : 0;
    case kInteger:
      *token = UNSIGNED_INTEGER;
      return c.TakeWhile(IsDigitChar);
    case kDecimal:
      *token = DECIMAL_LITERAL;
      return Length(TakeNumber(c, false), c, pos);
    case kApprox: {
      // The mantissa may be plain digits here, so 7e1 matches with length 3 and beats the integer
      // 7. The exponent needs at least one digit.
      bool ok = TakeNumber(c, true) && (c.Take('E') || c.Take('e'));
      if (ok && (c.Peek() == '+' || c.Peek() == '-')) c.Take(c.Peek());
      ok = ok && c.TakeWhile(IsDigitChar) > 0;
      *token = APPROX_LITERAL;
      return Length(ok, c, pos);
    }
    case kString: {
      bool ok = c.Take('\'') && (c.TakeWhile(IsStringChar), c.Take('\''));
      *token = STRING_LITERAL;
      return Length(ok, c, pos);
    }
    case kOpenString: {
      // Matches only when a newline cuts the literal off, and leaves that newline unread. A quote
      // still open at the end of the input does not match, so kAny drops the quote and the rest
      // scans as ordinary tokens.
      bool ok = c.Take('\'') && (c.TakeWhile(IsStringChar), c.Peek() == '\n');
      return Length(ok, c, pos);
    }
    case kNewline:
      return c.Peek() == '\n' ? 1 : 0;
    case kBlanks:
    case kInitialBlanks:
      return c.TakeWhile(IsSpace);
    case kInitialWord:
      *token = OTHER_WORD;
      return c.TakeWhile(IsLetterChar);
    case kAny:
      // Takes any one byte, which gives scsql_lex a match of at least 1 wherever input is left.
      // Without it the scan could stand still.
      return c.Peek() >= 0 ? 1 : 0;
  }
  return 0;
}

bool RuleActive(Rule rule, State state) {
  switch (rule) {
    case kLineStartBlanks:
    case kStatementWord:
    case kAny:
      return true;
    case kInitialWord:
    case kInitialBlanks:
      return state == State::kInitial;
    // Rules not named above belong to the statement state only, and a new rule lands here unless
    // it is listed.
    default:
      return state == State::kStatement;
  }
}

void FillBuffer() {
  // The window is read in full by the first scan and not looked at again, so a new window needs
  // scsql_restart before the next token.
  if (scanner.filled) return;
  char chunk[4096];
  int n;
  while ((n = st_yyinput(chunk, sizeof chunk)) > 0) scanner.buffer.append(chunk, static_cast<size_t>(n));
  scanner.filled = true;
}

// Saves text; a save that would pass the bound ends the parse.
bool Save(const std::string &text) {
  if (!save_str(text.c_str())) {
    scsql_error("Statement too long");
    return false;
  }
  return true;
}

// Plain names, operators and function names match an earlier lexeme of another case; quoted
// names and literals keep their own written form.
bool FoldsCase(Rule rule) { return rule == kIdent || rule == kComparison || rule == kKeyword; }

}  // namespace

int st_yyinput(char *buffer, int max_count) {
  // Answers 0 for an unset window as for a used-up one, and that 0 is what ends the loop in
  // FillBuffer.
  if (g_yyin_ptr == nullptr || g_yyin_end == nullptr || g_yyin_ptr >= g_yyin_end || max_count <= 0) return 0;
  size_t left = static_cast<size_t>(g_yyin_end - g_yyin_ptr);
  size_t n = left < static_cast<size_t>(max_count) ? left : static_cast<size_t>(max_count);
  memcpy(buffer, g_yyin_ptr, n);
  g_yyin_ptr += n;
  return static_cast<int>(n);
}

void scsql_clear_error(void) {
  free(g_yyParsed);
  free(g_yyErrMsg);
  g_yyParsed = nullptr;
  g_yyErrMsg = nullptr;
}

void scsql_error(const char *message) {
  std::string parsed(save_buf, static_cast<size_t>(savebp - save_buf));
  parsed += '^';
  // The old report is freed before message is copied, so message must not point at g_yyErrMsg.
  scsql_clear_error();
  g_yyParsed = strdup(parsed.c_str());
  g_yyErrMsg = strdup(message);
}

// Only the state changes: buffered input and position stay, so the next scsql_lex goes on from the
// same place, waiting for a statement word.
void end_sql(void) { scanner.state = State::kInitial; }

// Leaves the symbol table, save_buf and the error report alone; those have st_free, start_save and
// scsql_clear_error.
void scsql_restart(void) {
  scanner.buffer.clear();
  scanner.filled = false;
  scanner.pos = 0;
  scanner.state = State::kInitial;
  scanner.at_line_start = true;
  scanner.save_log.clear();
  scanner.save_start = 0;
}

// Searches from the front and answers the first match, so a folded lookup gives the spelling seen
// first: after Name, a lookup of NAME returns the entry Name.
symtab_entry *st_lookup(const char *text, int fold_case) {
  for (symtab_entry &entry : symtab) {
    // The first empty entry ends the used part, so nothing matched and the new text goes here.
    if (entry.text == nullptr) {
      entry.text = strdup(text);
      return entry.text != nullptr ? &entry : nullptr;
    }
    if ((fold_case ? strcasecmp(entry.text, text) : strcmp(entry.text, text)) == 0) return &entry;
  }
  scsql_error("Maximum symbol table size exceeded");
  return nullptr;
}

void st_free(void) {
  // Entries fill from the first on and are never thinned, so the first empty one ends the used part.
  for (symtab_entry &entry : symtab) {
    if (entry.text == nullptr) break;
    free(entry.text);
    entry.text = nullptr;
  }
}

void start_save(void) {
  savebp = save_buf;
  *savebp = '\0';
  // The log is kept and only the start moves to its end, so spans taken before this SELECT can
  // still be restored.
  scanner.save_start = scanner.save_log.size();
}

int save_str(const char *text) {
  size_t n = strlen(text);
  size_t used = static_cast<size_t>(savebp - save_buf);
  // One byte is kept for the terminator: 19999 characters fit in the 20000 bytes, and a text that
  // would make 20000 is refused whole.
  if (used + n > SAVE_BUF_SIZE - 1) return 0;
  memcpy(savebp, text, n + 1);
  savebp += n;
  // The log gets the same text but no bound, as it goes on growing across every start_save until
  // scsql_restart.
  scanner.save_log.append(text, n);
  return 1;
}

void scsql_save_span(size_t *start, size_t *end) {
  *start = scanner.save_start;
  *end = scanner.save_log.size();
}

void scsql_restore_save(size_t start, size_t end) {
  // The two clamps keep start <= end <= size, without which n would wrap around and the copy leave
  // the log. The log and save_start are not touched, so scsql_save_span still answers the newest
  // span afterwards.
  if (end > scanner.save_log.size()) end = scanner.save_log.size();
  if (start > end) start = end;
  size_t n = end - start;
  if (n > SAVE_BUF_SIZE - 1) n = SAVE_BUF_SIZE - 1;
  memcpy(save_buf, scanner.save_log.data() + start, n);
  save_buf[n] = '\0';
  savebp = save_buf + n;
}

int scsql_lex(void) {
  FillBuffer();
  // Tokens without a value must leave this null, not the entry of the token before.
  scsql_lval = nullptr;
  const std::string &text = scanner.buffer;
  while (scanner.pos < text.size()) {
    size_t best = 0;
    Rule best_rule = kAny;
    int best_token = 0;
    for (int r = kLineStartBlanks; r <= kAny; ++r) {
      Rule rule = static_cast<Rule>(r);
      if (!RuleActive(rule, scanner.state)) continue;
      int token = 0;
      size_t n = Match(rule, text, scanner.pos, &token);
      // Strictly greater, so on equal length the earlier rule keeps the match: FROM is matched by
      // kKeyword and kIdent with 4 each and comes out as the keyword.
      if (n > best) best = n, best_rule = rule, best_token = token;
    }
    std::string lexeme = text.substr(scanner.pos, best);
    scanner.pos += best;
    // lexeme has at least one byte thanks to kAny, so back() is valid.
    scanner.at_line_start = lexeme.back() == '\n';
    switch (best_rule) {
      case kLineStartBlanks:
      case kAny:
        continue;
      case kOpenString:
        scsql_error("Unterminated string literal.");
        // The report is made but the scan goes on after the broken literal, whose text is not
        // saved.
        continue;
      case kNewline:
      case kBlanks:
        // A newline and a run of other blanks each save one blank, so "b\r\n" leaves two after b.
        if (!Save(" ")) return SCSQL_SCAN_FAILED;
        continue;
      case kInitialBlanks:
        return SCSQL_END;
      case kInitialWord:
        return OTHER_WORD;
      case kStatementWord:
        scanner.state = State::kStatement;
        // Runs for every SELECT, UPDATE or DELETE, also a nested one or a UNION branch, so the
        // saved text reaches back only to the latest of them. It comes before Save, which puts the
        // keyword first.
        start_save();
        break;
      default:
        break;
    }
    if (!Save(lexeme)) return SCSQL_SCAN_FAILED;
    switch (best_token) {
      case IDENTIFIER: case STRING_LITERAL: case UNSIGNED_INTEGER: case DECIMAL_LITERAL:
      case APPROX_LITERAL: case COMPARISON: case SET_FUNCTION: case ESCAPE_CLAUSE:
      case DATE_LITERAL: case TIME_LITERAL: case TIMESTAMP_LITERAL:
        // The rule, not the token, decides on folding, because quoted and plain names both arrive
        // as IDENTIFIER.
        scsql_lval = st_lookup(lexeme.c_str(), FoldsCase(best_rule));
        if (scsql_lval == nullptr) return SCSQL_SCAN_FAILED;
        break;
      default:
        break;
    }
    return best_token;
  }
  // The position stays at the end, so further calls answer SCSQL_END again.
  return SCSQL_END;
}
