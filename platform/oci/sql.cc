// Rewrites the Oracle SQL dialect into the embedded engine's, and reads Oracle types and values.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/oci/oci_internal.h"
#include "platform/sqlnum/sqlnum.h"

namespace oci {

namespace {

// Turns a statement into tokens, classifies it by its first word and writes it out again token by
// token in the engine's dialect. Along the way Rewrite collects what callers need besides the SQL:
// the select items, the owners named as qualifiers and a table of offsets. That table is filled
// through Writer and read by OriginalOffset, which leads a position in the new text back to the
// user's. The remaining functions convert declared types, dates, numbers and row identifiers
// between their Oracle text and plain values; the rewriting uses the date functions to recognize
// texts that need a date comparison.
enum TokType { kWs, kComment, kString, kQuoted, kIdent, kNumber, kParam, kOp };

// A token is only a range of the source text, so the text must be kept for as long as its tokens
// are used.
struct Tok {
  TokType type;
  size_t start;
  size_t length;
};

bool IdStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IdChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '#';
}

// Covers the text without gaps, blanks and comments included, and does not fail: an unclosed quote
// or comment runs to the end, and a character it does not know becomes an operator of length one.
std::vector<Tok> Tokenize(const std::string &s) {
  std::vector<Tok> toks;
  size_t i = 0, n = s.size();
  while (i < n) {
    size_t start = i;
    char c = s[i];
    TokType type;
    if (std::isspace(static_cast<unsigned char>(c))) {
      while (i < n && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
      type = kWs;
    } else if (c == '-' && i + 1 < n && s[i + 1] == '-') {
      while (i < n && s[i] != '\n') ++i;
      type = kComment;
    } else if (c == '/' && i + 1 < n && s[i + 1] == '*') {
      size_t end = s.find("*/", i + 2);
      i = end == std::string::npos ? n : end + 2;
      type = kComment;
    } else if (c == '\'' || c == '"') {
      ++i;
      for (;;) {
        if (i >= n) break;
        if (s[i] == c) {
          // A doubled quote is part of the text and both characters stay in the token; Unquote
          // reduces them for names.
          if (i + 1 < n && s[i + 1] == c) {
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        ++i;
      }
      type = c == '\'' ? kString : kQuoted;
    } else if (IdStart(c)) {
      while (i < n && IdChar(s[i])) ++i;
      type = kIdent;
    } else if (std::isdigit(static_cast<unsigned char>(c)) ||
               (c == '.' && i + 1 < n && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
      while (i < n && (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '.')) ++i;
      if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        size_t j = i + 1;
        if (j < n && (s[j] == '+' || s[j] == '-')) ++j;
        // The exponent is taken only when a digit follows, so "1e5" is one number, while "1else"
        // is the number 1 followed by a word.
        if (j < n && std::isdigit(static_cast<unsigned char>(s[j]))) {
          i = j;
          while (i < n && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
        }
      }
      type = kNumber;
    } else if (c == ':' && i + 1 < n && IdChar(s[i + 1])) {
      ++i;
      while (i < n && IdChar(s[i])) ++i;
      type = kParam;
    } else {
      static const char *const kLong[] = {"<=", ">=", "<>", "!=", "^=", "||", ":="};
      type = kOp;
      ++i;
      for (const char *op : kLong) {
        // An operator is one character unless it starts one of the pairs above. At the last
        // character the compared piece is too short to match.
        if (s.compare(start, 2, op) == 0) {
          i = start + 2;
          break;
        }
      }
    }
    toks.push_back({type, start, i - start});
  }
  return toks;
}

class Writer {
 public:
  explicit Writer(Rewritten *r) : r_(r) {}
  // Notes where in the source each piece comes from before appending it. Output has to pass
  // through here, or OriginalOffset would count from the wrong piece.
  void Emit(const std::string &text, size_t original) {
    r_->offsets.emplace_back(r_->sql.size(), original);
    r_->sql += text;
  }
 private:
  Rewritten *r_;
};

// Gives a name as it is stored: a quoted one keeps its case and has doubled quotes reduced, so
// "a""b" becomes a"b, and an unquoted one is put in upper case.
std::string Unquote(const std::string &t) {
  if (t.size() >= 2 && t.front() == '"') {
    std::string out;
    for (size_t i = 1; i + 1 < t.size(); ++i) {
      out += t[i];
      if (t[i] == '"' && t[i + 1] == '"') ++i;
    }
    return out;
  }
  return Upper(t);
}

constexpr auto QuoteName = &sqlnum::quote_name;

}  // namespace

std::string Upper(std::string s) {
  for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Accepts 1 to 30 letters, digits, "_", "$" or "#". Dots and slashes are excluded, which matters
// because a SID's name becomes part of a path.
bool ValidName(const std::string &name) {
  if (name.empty() || name.size() > 30) return false;
  for (char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '$' && c != '#') {
      return false;
    }
  }
  return true;
}

// Finds the last piece that starts at or before the offset and adds the distance into it. "select
// a" is written as "SELECT A" with pieces (0,0), (6,6) and (7,8), so offset 7 leads back to 8.
// With no pieces the result is 0.
size_t OriginalOffset(const Rewritten &r, size_t sql_offset) {
  size_t best = 0;
  for (const auto &p : r.offsets) {
    if (p.first > sql_offset) break;
    best = p.second + (sql_offset - p.first);
  }
  return best;
}

namespace {

// A quoted text that reads as a date but is not written in the stored form.
bool IsOtherFormOfADate(const std::string &quoted) {
  // The first quote after the opening one must be the last character, so a text with a doubled
  // quote inside is not considered.
  if (quoted.size() < 2 || quoted.find('\'', 1) != quoted.size() - 1) return false;
  std::string inside = quoted.substr(1, quoted.size() - 2);
  int y, mo, d, h, mi, sec;
  // '2000-01-01' parses and formats as "2000-01-01 00:00:00", which differs, so it counts; a text
  // already in that long form does not.
  return ParseDate(inside.c_str(), &y, &mo, &d, &h, &mi, &sec) && FormatDate(y, mo, d, h, mi, sec) != inside;
}

}  // namespace

Rewritten Rewrite(const std::string &text, const std::string &user) {
  Rewritten r;
  std::vector<Tok> all = Tokenize(text);
  std::vector<Tok> toks;
  // Blanks and comments are dropped here, so the tests below can look at neighbouring tokens by
  // index alone. The main loop puts back one blank for each gap.
  for (const Tok &t : all) {
    if (t.type != kWs && t.type != kComment) toks.push_back(t);
  }
  auto str = [&](size_t i) { return text.substr(toks[i].start, toks[i].length); };
  auto upper = [&](size_t i) { return Upper(str(i)); };
  // This test and those after it check the index first, so looking ahead past the last token is
  // simply false.
  auto is_word = [&](size_t i, const char *w) {
    return i < toks.size() && toks[i].type == kIdent && upper(i) == w;
  };
  auto is_op = [&](size_t i, const char *op) {
    return i < toks.size() && toks[i].type == kOp && str(i) == op;
  };
  auto is_name = [&](size_t i) {
    return i < toks.size() && (toks[i].type == kIdent || toks[i].type == kQuoted);
  };
  auto is_rowid = [&](size_t i) {
    return i < toks.size() && ((toks[i].type == kIdent && upper(i) == "ROWID") ||
                               (toks[i].type == kQuoted && str(i) == "\"ROWID\""));
  };
  if (toks.empty()) {
    r.error = kNoStatement;
    return r;
  }
  // A query may stand in parentheses, so the verb is the first token after any opening ones.
  size_t first = 0;
  while (first < toks.size() && is_op(first, "(")) ++first;
  std::string verb = first < toks.size() ? upper(first) : "";
  if (verb == "SELECT" || verb == "WITH") {
    r.kind = Kind::kQuery;
  } else if (verb == "INSERT" || verb == "UPDATE" || verb == "DELETE") {
    r.kind = Kind::kDml;
  } else if (verb == "CREATE" || verb == "DROP" || verb == "ALTER" || verb == "RENAME" ||
             verb == "TRUNCATE") {
    r.kind = Kind::kDdl;
  } else if (verb == "GRANT" || verb == "REVOKE" || verb == "COMMENT" || verb == "ANALYZE") {
    // Accepted and not acted on: the stand-in checks no privileges and keeps no comments.
    r.kind = Kind::kDdl;
    // Returns with an empty sql and no error, so there is nothing for the engine to run.
    return r;
  } else if (verb == "BEGIN" || verb == "DECLARE") {
    r.kind = Kind::kPlsql;
    // A block is passed on unchanged and without offsets; none of the dialect rules below apply to
    // it.
    r.sql = text;
    return r;
  } else if (verb == "COMMIT") {
    r.kind = Kind::kCommit;
    return r;
  } else if (verb == "ROLLBACK") {
    r.kind = Kind::kRollback;
    return r;
  } else {
    r.error = kInvalidSql;
    // Points at the word that was not recognized, or at the end of the text when there are only
    // parentheses.
    r.error_offset = first < toks.size() ? toks[first].start : text.size();
    return r;
  }
  bool create_table = verb == "CREATE" && is_word(first + 1, "TABLE");
  bool alter_table = verb == "ALTER" && is_word(first + 1, "TABLE");
  if ((create_table || (verb == "DROP" && is_word(first + 1, "TABLE"))) &&
      (!is_name(first + 2) || str(first + 2) == "\"\"")) {
    r.error = kInvalidTableName;
    r.error_offset = first + 2 < toks.size() ? toks[first + 2].start : text.size();
    return r;
  }

  // The top-level select list: item token ranges, for column names and describe.
  struct ItemRange {
    size_t a, b;
  };
  std::vector<ItemRange> ranges;
  if (r.kind == Kind::kQuery) {
    size_t s = first;
    while (s < toks.size() && !is_word(s, "SELECT")) ++s;
    size_t i = s + 1;
    if (is_word(i, "DISTINCT") || is_word(i, "ALL") || is_word(i, "UNIQUE")) ++i;
    int depth = 0;
    size_t start = i;
    for (; i < toks.size(); ++i) {
      if (is_op(i, "(")) ++depth;
      if (is_op(i, ")")) --depth;
      // Only commas outside parentheses divide items. In "SELECT NVL(a,0), b FROM t" the tokens 1
      // to 6 form the first item and token 8 the second.
      if (depth == 0 && (is_op(i, ",") || is_word(i, "FROM"))) {
        if (i > start) ranges.push_back({start, i - 1});
        start = i + 1;
        if (is_word(i, "FROM")) break;
      }
    }
    for (const ItemRange &range : ranges) {
      SelectItem item;
      size_t a = range.a, b = range.b;
      // Matches "*" and "t.*" alike, as only the last token is tested.
      if (is_op(b, "*")) {
        r.has_star = true;
        item.is_star = true;
        r.items.push_back(item);
        continue;
      }
      bool alias = false;
      // A trailing name is an alias only when what precedes it could end an expression: "a n" and
      // "COUNT(*) n" have one, "a + n" and "t.n" do not. END and NULL are excluded because they
      // end CASE and IS NULL.
      if (b > a && is_name(b) && !is_op(b - 1, ".") && !is_word(b, "END") &&
          !is_word(b, "NULL")) {
        TokType before = toks[b - 1].type;
        alias = is_word(b - 1, "AS") || before == kIdent || before == kQuoted ||
                before == kNumber || before == kString || before == kParam || is_op(b - 1, ")");
      }
      size_t expression_end = b;
      if (alias) {
        item.name = Unquote(str(b));
        item.quoted_alias = toks[b].type == kQuoted;
        // Leaves the alias, and AS if written, out of the expression that is examined next.
        expression_end = is_word(b - 1, "AS") ? b - 2 : b - 1;
      }
      size_t e_first = a, e_last = expression_end;
      // The literal codes are 1 for a number, 2 for a text and 3 for NULL. The length of a text
      // leaves out its two quotes, so 'abc' gives 5 - 2 = 3.
      if (e_first == e_last) {
        if (toks[e_first].type == kNumber) item.literal = 1;
        if (toks[e_first].type == kString) {
          item.literal = 2;
          item.literal_length = static_cast<int>(toks[e_first].length) - 2;
        }
        if (is_word(e_first, "NULL")) item.literal = 3;
      } else if (e_last == e_first + 1 && is_op(e_first, "-") && toks[e_last].type == kNumber) {
        item.literal = 1;
      } else if (toks[e_first].type == kIdent && is_op(e_first + 1, "(")) {
        // Functions whose value is always a number describe as NUMBER, with or without rows.
        static const char *const kNumeric[] = {"COUNT", "SUM",  "AVG",  "TO_NUMBER", "LENGTH",
                                               "MOD",   "CEIL", "FLOOR", "POWER",    "SIGN",
                                               "SQRT",  "ABS"};
        for (const char *f : kNumeric) {
          if (upper(e_first) == f) item.literal = 1;
        }
        // Only when the call is the whole item.
        int depth = 0;
        for (size_t k = e_first + 1; k <= e_last && item.literal == 1; ++k) {
          if (is_op(k, "(")) ++depth;
          // In "COUNT(*) + 1" the parenthesis closes before the last token, so the item is not
          // taken for a bare call and the code goes back to 0.
          if (is_op(k, ")") && --depth == 0 && k != e_last) item.literal = 0;
        }
      }
      item.is_rowid = is_rowid(e_last) && (e_last == e_first ||
                                           (e_last == e_first + 2 && is_op(e_first + 1, ".")));
      if (!alias) {
        bool column_ref = true;
        for (size_t k = e_first; k <= e_last; ++k) {
          // A column reference alternates names and dots, starting with a name: even distances
          // must be names and odd ones dots.
          bool expect_name = (k - e_first) % 2 == 0;
          if (expect_name ? !is_name(k) : !is_op(k, ".")) column_ref = false;
        }
        if (item.is_rowid) {
          item.name = "ROWID";
        } else if (column_ref) {
          item.name = Unquote(str(e_last));
        } else {
          std::string name;
          for (size_t k = e_first; k <= e_last; ++k) {
            // An expression is named by its own text without blanks, in upper case except for what
            // is quoted: "nvl(a, 'x')" becomes "NVL(A,'x')", cut to 30 characters below.
            name += toks[k].type == kString || toks[k].type == kQuoted ? str(k) : upper(k);
          }
          item.name = name.substr(0, 30);
        }
      }
      r.items.push_back(item);
    }
  }
  // Which items get an alias written after them: expressions and ROWIDs without one.
  std::vector<std::pair<size_t, std::string>> aliases;
  {
    // Items and ranges still match one to one here, since a "*" item was added to both. This must
    // run before the items are cleared for a star.
    for (size_t k = 0; k < ranges.size() && k < r.items.size(); ++k) {
      const ItemRange &range = ranges[k];
      if (r.items[k].is_star) continue;
      bool has_alias = range.b > range.a && is_name(range.b) &&
                       Unquote(str(range.b)) == r.items[k].name && !is_op(range.b - 1, ".");
      bool column_ref = toks[range.b].type == kIdent || toks[range.b].type == kQuoted;
      if (!has_alias && (!column_ref || r.items[k].is_rowid)) {
        aliases.emplace_back(range.b, r.items[k].name);
      }
    }
  }

  // With a "*" the columns no longer follow the items one to one.
  if (r.has_star) r.items.clear();
  Writer out(&r);
  int depth = 0;
  bool in_set_clause = false;  // an UPDATE's SET list, whose texts are new values
  // The depth of the parenthesis opened by ALTER TABLE ... ADD (, or -1 when there is none, so
  // that its partner can be dropped.
  int add_paren_depth = -1;
  bool group_seen = false;
  size_t alias_index = 0;
  size_t previous_end = toks[0].start;
  for (size_t i = 0; i < toks.size(); ++i) {
    const Tok &t = toks[i];
    if (t.start > previous_end) out.Emit(" ", previous_end);
    previous_end = t.start + t.length;
    std::string s = str(i);
    if (is_op(i, ";")) {
      r.error = kInvalidCharacter;
      r.error_offset = t.start;
      return r;
    }
    // The outer join mark "(+)" has no counterpart here, so it is reported at its place in the
    // source.
    if (is_op(i, "(") && is_op(i + 1, "+") && is_op(i + 2, ")")) {
      r.error = kUnsupported;
      r.error_offset = t.start;
      return r;
    }
    if (depth == 0 && r.kind == Kind::kDml && is_word(i, "SET")) in_set_clause = true;
    if (depth == 0 && is_word(i, "WHERE")) in_set_clause = false;
    if (is_op(i, "(")) ++depth;
    if (is_op(i, ")")) {
      // This is the partner of the "(" dropped after ADD, so it is not written. For "ADD (c
      // NUMBER(5))" the inner pair is at depth 2 and stays, and the one at depth 1 goes.
      if (depth == add_paren_depth) {
        add_paren_depth = -1;
        --depth;
        continue;
      }
      --depth;
    }
    bool after_dot = i > 0 && is_op(i - 1, ".");
    // In CREATE TABLE, a type name stands right after a column name that opens a definition.
    bool type_position = create_table && i >= 2 && is_name(i - 1) &&
                         (is_op(i - 2, "(") || is_op(i - 2, ","));
    size_t consumed_to = i;
    if (is_rowid(i) || (is_name(i) && !after_dot && is_op(i + 1, ".") && is_rowid(i + 2))) {
      std::string unit;
      if (is_rowid(i)) {
        unit = "ROWID";
      } else {
        std::string q = Unquote(s);
        if (q == Upper(user)) q = "MAIN";
        unit = QuoteName(q) + ".ROWID";
        consumed_to = i + 2;
      }
      // Comparing the bare ROWID with a converted value lets the engine look the row up directly,
      // which it couldn't do if the column were inside a function call. So "ROWID = :r" becomes
      // "ROWID = OCI_ROWID_KEY(:R)".
      if (is_op(consumed_to + 1, "=") && consumed_to + 2 < toks.size() &&
          (toks[consumed_to + 2].type == kParam || toks[consumed_to + 2].type == kString)) {
        std::string value = str(consumed_to + 2);
        if (toks[consumed_to + 2].type == kParam) value = Upper(value);
        out.Emit(unit + " = OCI_ROWID_KEY(" + value + ")", t.start);
        consumed_to += 2;
      } else {
        out.Emit("OCI_ROWID(" + unit + ")", t.start);
      }
      // Jumps to the last token used, so the alias test at the end of the loop sees the index that
      // the select item recorded.
      i = consumed_to;
      previous_end = toks[i].start + toks[i].length;
    } else if (t.type == kIdent || t.type == kQuoted) {
      std::string name = t.type == kIdent ? Upper(s) : s;
      bool qualifier = !after_dot && is_op(i + 1, ".") && is_name(i + 2);
      if (qualifier) {
        std::string owner = Unquote(s);
        if (owner == "QORORA7" && toks[i + 2].type == kIdent) {
          // Joins owner and object into a single name, so no database has to be attached for this
          // owner.
          out.Emit("QORORA7_" + upper(i + 2), t.start);
          i += 2;
          previous_end = toks[i].start + toks[i].length;
          goto emitted;
        }
        // The user's own objects are in the engine's main database and those of SYS in its
        // temporary one, so these qualifiers become the engine's names for them.
        if (owner == Upper(user)) {
          name = "MAIN";
        } else if (owner == "SYS") {
          name = "TEMP";
        } else if (ValidName(owner)) {
          // A qualifier may just as well be a table or its alias, as in "t.c", so the list holds
          // possible owners and may repeat a name.
          r.owners.push_back(owner);
        }
        out.Emit(name, t.start);
      } else if (t.type == kIdent && !after_dot && !is_op(i + 1, "(") &&
                 (name == "SYSDATE" || name == "USER")) {
        // Written as calls, since the engine would take the bare words for column names.
        out.Emit(name + "()", t.start);
      } else if (t.type == kIdent && name == "MINUS") {
        out.Emit("EXCEPT", t.start);
      } else if (t.type == kIdent && name == "UNIQUE" && i > 0 && is_word(i - 1, "SELECT")) {
        out.Emit("DISTINCT", t.start);
      } else if (t.type == kIdent && name == "FOR" && r.kind == Kind::kQuery &&
                 is_word(i + 1, "UPDATE") && depth == 0) {
        // Row locks are not kept: FOR UPDATE [OF ...] [NOWAIT] reads as a plain query.
        break;
      } else if (type_position && t.type == kIdent && name == "LONG" && is_word(i + 1, "RAW")) {
        // SQLite derives a column's storage from words in its type, and BLOB keeps bytes
        // unconverted. TypeFromDeclared strips the added word, so the column still describes as
        // LONG RAW.
        out.Emit("LONG RAW BLOB", t.start);
        ++i;
        previous_end = toks[i].start + toks[i].length;
      } else if (type_position && t.type == kIdent && name == "LONG") {
        out.Emit("LONG TEXT", t.start);
      } else if (type_position && t.type == kIdent && (name == "CHAR" || name == "NCHAR") &&
                 !is_word(i + 1, "VARYING")) {
        // CHAR values are kept blank-padded and compare without their trailing blanks, as the
        // server compares them.
        std::string type = name;
        // The length is taken along here because COLLATE must follow it: "CHAR(10)" becomes
        // "CHAR(10) COLLATE RTRIM".
        if (is_op(i + 1, "(") && i + 3 < toks.size() && is_op(i + 3, ")")) {
          type += "(" + str(i + 2) + ")";
          i += 3;
        }
        out.Emit(type + " COLLATE RTRIM", t.start);
        previous_end = toks[i].start + toks[i].length;
      } else if (type_position && t.type == kIdent && name == "RAW") {
        out.Emit("RAW BLOB", t.start);
      } else if (alter_table && t.type == kIdent && name == "ADD" && is_op(i + 1, "(")) {
        // The engine's form has no parentheses around the new column, so the opening one is
        // skipped while its depth is still counted.
        out.Emit("ADD COLUMN ", t.start);
        ++i;
        previous_end = toks[i].start + toks[i].length;
        ++depth;
        add_paren_depth = depth;
      } else if (t.type == kIdent && name == "HAVING" && r.kind == Kind::kQuery && depth == 0 &&
                 !group_seen && r.having_at == std::string::npos) {
        // Notes where a HAVING with no GROUP BY before it starts in the rewritten text, not in the
        // source. Only the first one outside parentheses counts.
        r.having_at = r.sql.size();
        out.Emit(name, t.start);
      } else {
        if (t.type == kIdent && name == "GROUP" && depth == 0) group_seen = true;
        out.Emit(name, t.start);
      }
    } else if (t.type == kParam) {
      // Parameter names are put in upper case, so :id and :ID are one parameter to the engine,
      // which tells names apart by case.
      out.Emit(Upper(s), t.start);
    } else if (t.type == kString && !in_set_clause && i >= 2 && is_op(i - 1, "=") && is_name(i - 2) &&
               !is_op(i - 3, ".") && IsOtherFormOfADate(s)) {
      // A DATE column compared with a date in another accepted form ('2000-01-01') compares the
      // date, as the server converts the text; a text column's own text is left alone.
      std::string column = toks[i - 2].type == kIdent ? upper(i - 2) : str(i - 2);
      out.Emit("OCI_COMPARED(" + s + ", " + column + ")", t.start);
    } else if (is_op(i, "=") && is_word(i + 1, "ANY") && is_op(i + 2, "(")) {
      // The engine has no "= ANY (...)"; IN means the same. The parenthesis is left for the next
      // round.
      out.Emit("IN", t.start);
      ++i;
      previous_end = toks[i].start + toks[i].length;
    } else {
      out.Emit(s, t.start);
    }
  emitted:
    // The alias goes in right after the item's last token. Its origin is given as the end of that
    // token, as the source has no text for it.
    while (alias_index < aliases.size() && aliases[alias_index].first <= i) {
      if (aliases[alias_index].first == i) {
        out.Emit(" AS " + QuoteName(aliases[alias_index].second), t.start + t.length);
      }
      ++alias_index;
    }
  }
  return r;
}

OracleType TypeFromDeclared(const char *declared) {
  OracleType t;
  std::string d = Upper(declared != nullptr ? declared : "");
  std::string base;
  std::vector<int> args;
  size_t paren = d.find('(');
  // Without a parenthesis paren is npos and the whole text is the base name.
  base = d.substr(0, paren);
  while (!base.empty() && base.back() == ' ') base.pop_back();
  if (paren != std::string::npos) {
    const char *p = d.c_str() + paren + 1;
    while (*p != '\0' && *p != ')') {
      char *end;
      long v = std::strtol(p, &end, 10);
      // Stops at the first thing that is not a number, so "VARCHAR2(10 CHAR)" gives the single
      // argument 10.
      if (end == p) break;
      args.push_back(static_cast<int>(v));
      p = end;
      while (*p == ' ' || *p == ',') ++p;
    }
  }
  auto strip = [&](const char *suffix) {
    size_t n = std::strlen(suffix);
    if (base.size() > n && base.compare(base.size() - n, n, suffix) == 0) {
      base.resize(base.size() - n);
    }
  };
  // Removes the words Rewrite adds to LONG and RAW columns. A leading blank is part of the suffix,
  // so a plain "BLOB" is left whole.
  strip(" BLOB");
  strip(" TEXT");
  // Zero when no length is given. Zero and negative lengths both fall back to the defaults below.
  int n = args.empty() ? 0 : args[0];
  if (base == "VARCHAR2" || base == "VARCHAR" || base == "NVARCHAR2") {
    t.internal = 1; t.size = n > 0 ? n : 2000; t.display = t.size; t.name = "VARCHAR2";
  } else if (base == "CHAR" || base == "NCHAR" || base == "CHARACTER") {
    t.internal = 96; t.size = n > 0 ? n : 1; t.display = t.size; t.name = "CHAR";
  } else if (base == "NUMBER" || base == "NUMERIC" || base == "DECIMAL" || base == "INTEGER" ||
             base == "INT" || base == "SMALLINT") {
    t.internal = 2; t.size = 22; t.name = "NUMBER";
    if (base == "INTEGER" || base == "INT" || base == "SMALLINT") {
      t.precision = 38; t.has_precision = true; t.has_scale = true;
    } else if (!args.empty()) {
      t.precision = static_cast<int16_t>(args[0]); t.has_precision = true; t.has_scale = true;
      if (args.size() > 1) t.scale = static_cast<int16_t>(args[1]);
    }
    // Leaves room for a sign, and for a decimal point when there is a scale: NUMBER(10,2) displays
    // in 10 + 2 = 12. Without a precision the width is 40.
    t.display = t.has_precision ? t.precision + (t.scale > 0 ? 2 : 1) : 40;
  } else if (base == "FLOAT" || base == "REAL" || base == "DOUBLE" || base == "DOUBLE PRECISION") {
    t.internal = 2; t.size = 22; t.name = "FLOAT";
    t.precision = static_cast<int16_t>(base == "FLOAT" && n > 0 ? n : base == "REAL" ? 63 : 126);
    t.scale = -127; t.has_precision = true; t.display = 40;
  } else if (base == "LONG") {
    t.internal = 8; t.size = 0; t.display = 0; t.name = "LONG";
  } else if (base == "DATE") {
    t.internal = 12; t.size = 7; t.display = 19; t.name = "DATE";
  } else if (base == "RAW") {
    t.internal = 23; t.size = n > 0 ? n : 2000; t.display = 2 * t.size; t.name = "RAW";
  } else if (base == "LONG RAW" || base == "BLOB" || base.empty()) {
    t.internal = 24; t.size = 0; t.display = 0; t.name = "LONG RAW";
  } else if (base == "ROWID") {
    t.internal = 11; t.size = 6; t.display = 18; t.name = "ROWID";
  } else if (base == "MLSLABEL") {
    t.internal = 106; t.size = 255; t.display = 255; t.name = "MLSLABEL";
  } else {
    // Names the engine's own tools write (TEXT, CLOB, ...) read as long-enough text.
    t.internal = 1; t.size = 2000; t.display = 2000; t.name = "VARCHAR2";
  }
  return t;
}

std::string FormatDate(int year, int month, int day, int hour, int minute, int second) {
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour,
                minute, second);
  return text;
}

// Reads hour and minute, and seconds if given, with one or two digits each. Ranges are left to the
// caller, and so is whatever follows: "10:300" stops before the last 0. A lone hour is refused,
// and end is set only when the digits could be read.
bool ReadTime(const char *text, int *hour, int *minute, int *second, int *fields, const char **end) {
  int *parts[3] = {hour, minute, second};
  *hour = *minute = *second = 0;
  *fields = 0;
  const char *p = text;
  for (int k = 0; k < 3; ++k) {
    if (k > 0) {
      if (*p != ':') break;
      ++p;
    }
    int value = 0, count = 0;
    while (count < 2 && std::isdigit(static_cast<unsigned char>(*p))) {
      value = value * 10 + (*p++ - '0');
      ++count;
    }
    if (count == 0) return false;
    *parts[k] = value;
    *fields = k + 1;
  }
  *end = p;
  return *fields >= 2;
}

bool ParseDate(const char *text, int *year, int *month, int *day, int *hour, int *minute,
               int *second) {
  if (text == nullptr) return false;
  *hour = *minute = *second = 0;
  int consumed = 0;
  // The position is needed because sscanf ignores what follows the day; the rest is checked by
  // hand.
  if (std::sscanf(text, "%d-%d-%d%n", year, month, day, &consumed) != 3) return false;
  const char *rest = text + consumed;
  // A time is read only when something other than a blank follows the separator, so "2000-01-01 "
  // is still a plain date at midnight.
  if ((*rest == ' ' || *rest == 'T') && rest[1] != '\0' && rest[1] != ' ') {
    int fields = 0;
    if (!ReadTime(rest + 1, hour, minute, second, &fields, &rest)) return false;
  }
  // Blanks may end the text; anything else after the date makes it no date.
  while (*rest == ' ') ++rest;
  if (*rest != '\0') return false;
  static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // 2000 is a leap year because 400 divides it, 1900 is not. The table holds 29 for February, and
  // the test below lowers it to 28 in other years.
  bool leap = (*year % 4 == 0 && *year % 100 != 0) || *year % 400 == 0;
  return *year >= 1 && *year <= 9999 && *month >= 1 && *month <= 12 && *day >= 1 &&
         *day <= (*month == 2 && !leap ? 28 : kDays[(*month - 1) % 12]) && *hour >= 0 && *hour < 24 && *minute >= 0 && *minute < 60 &&
         *second >= 0 && *second < 60;
}

// Whole numbers below 1e15 print without exponent or point, and negative zero prints as "0".
std::string NumberText(double value) {
  if (value == std::floor(value) && std::fabs(value) < 1e15) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", value);
    return std::string(text) == "-0" ? "0" : text;
  }
  // The shortest text that reads back as the same double: clients parse this text into their
  // own doubles, so fewer digits would change the value and more would show binary noise.
  char text[48];
  // 15 digits are enough for 0.1, while 0.1 + 0.2 needs 17; any double reads back exactly from 17.
  for (int digits = 15; digits <= 17; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, value);
    if (std::strtod(text, nullptr) == value) break;
  }
  std::string s = text;
  // Oracle writes fractions without a leading zero.
  if (s.compare(0, 2, "0.") == 0) s.erase(0, 1);
  // Drops the zero after the sign, so -0.5 becomes "-.5".
  if (s.compare(0, 3, "-0.") == 0) s.erase(1, 1);
  return s;
}

namespace {
const char kRowidDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

// Writes the number in base 64 from the right, with "A" as zero filling the rest of the 18 places:
// 1 ends in "B" and 64 ends in "BA". The unsigned copy makes the shift bring in zeros for negative
// numbers too.
std::string RowidText(int64_t rowid) {
  std::string out(18, 'A');
  uint64_t v = static_cast<uint64_t>(rowid);
  for (int i = 17; i >= 0 && v != 0; --i) {
    out[i] = kRowidDigits[v & 63];
    v >>= 6;
  }
  return out;
}

// The reverse of RowidText; -1 means that the text is not 18 digits of this alphabet.
int64_t RowidNumber(const char *text, size_t length) {
  if (text == nullptr || length != 18) return -1;
  uint64_t v = 0;
  for (size_t i = 0; i < 18; ++i) {
    const char *at = std::strchr(kRowidDigits, text[i]);
    // strchr also finds the terminating zero of the alphabet, so a zero byte in the text has to be
    // refused separately.
    if (at == nullptr || text[i] == '\0') return -1;
    if (i < 7 && at != kRowidDigits) return -1;  // more than 64 bits
    v = (v << 6) | static_cast<uint64_t>(at - kRowidDigits);
  }
  return static_cast<int64_t>(v);
}

}  // namespace oci
