// Recursive-descent parser of the SQL subset; each production builds the node that writes it out.
#include "scrs/scrspars.h"

#include <stddef.h>
#include <stdlib.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "scrs/scrslex.h"

// Scans the whole statement into tokens first, then parses them with one method per grammar rule.
// Each method consumes its own tokens and returns a node whose template says how its children are
// written out, so the tree grows from the leaves up and expands back into SQL. A mismatch at any
// depth throws ParseFailure, which scsql_parse catches to release the nodes recorded so far and
// report the error at the failing token. Scanner and result are global state, so two parses must
// not overlap.
ParseNode *g_pstr;

namespace {

// The value pointer may be null for a token without text; Parser::Text() then answers an empty
// string.
struct Token {
  int code;
  symtab_entry *value;
  size_t save_start;  // saved text as it stood right after this token was scanned
  size_t save_end;
};

// Thrown inside the parser only; scsql_parse turns it into its result.
struct ParseFailure {
  // Becomes the return value of scsql_parse: 1 for a syntax error, 2 for too deep nesting.
  int result;
};

// Turns "%n" into the argument mark of argument n.
std::string Template(const char *text) {
  std::string out;
  for (const char *p = text; *p != '\0'; ++p) {
    if (*p == '%' && p[1] >= '1' && p[1] <= '9') {
      out += '\xFF';
      out += '\x01';
      out += static_cast<char>(p[1] - '0');
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

class Parser {
 public:
  // The list must not be empty, and its last token must be an end or scan failure token, because
  // look-ahead past the end repeats it.
  explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

  // The first token picks the statement kind; anything but the four cases is a syntax error at
  // that token.
  ParseNode *Parse() {
    ParseNode *root;
    switch (Code()) {
      case OTHER_WORD:
        Advance();
        // Another statement is kept without text, and it returns before the end_sql() call that
        // the parsed kinds reach.
        root = Leaf(PT_OTHER_STATEMENT, "");
        Expect(SCSQL_END);
        return root;
      case KW_SELECT:
        root = SelectStatement();
        break;
      case KW_UPDATE:
        root = Update();
        break;
      case KW_DELETE:
        root = Delete();
        break;
      default:
        Fail();
    }
    // Leftover tokens are an error: in "SELECT a FROM t x y" the x is a correlation name and the
    // parse fails here at y.
    Expect(SCSQL_END);
    end_sql();
    return root;
  }

  // Every node made so far, for release after a failure.
  std::vector<ParseNode *> &made() { return made_; }

  // The token at which the parse failed.
  const Token &failed_at() const { return tokens_[fail_pos_]; }

 private:
  // ------------------------------------------------------------ token access
  int Code(size_t ahead = 0) const {
    // Look-ahead beyond the last token answers that token's code again, so checks such as Code(5)
    // need no length test of their own.
    size_t i = pos_ + ahead;
    return i < tokens_.size() ? tokens_[i].code : tokens_.back().code;
  }
  const char *Text() const { return tokens_[pos_].value != nullptr ? tokens_[pos_].value->text : ""; }
  bool Is(int code) const { return Code() == code; }
  void Advance() {
    // Stays on the last token instead of moving past it, which keeps pos_ a valid index for Text()
    // and Fail().
    if (pos_ + 1 < tokens_.size()) ++pos_;
  }
  bool Accept(int code) {
    if (!Is(code)) return false;
    Advance();
    return true;
  }
  void Expect(int code) {
    if (!Accept(code)) Fail();
  }
  // Since it does not return, productions with a result may end in Fail() without a return
  // statement.
  [[noreturn]] void Fail(int result = 1) {
    // The position is noted before the throw, because scsql_parse needs the failing token for its
    // message after the stack has unwound.
    fail_pos_ = pos_ < tokens_.size() ? pos_ : tokens_.size() - 1;
    throw ParseFailure{result};
  }
  // Takes an identifier and answers its text.
  std::string Identifier() {
    if (!Is(IDENTIFIER)) Fail();
    // The text is copied before Advance(), as Text() reads the current token.
    std::string text = Text();
    Advance();
    return text;
  }

  // ------------------------------------------------------------ node makers
  ParseNode *Track(ParseNode *node) {
    if (node == nullptr) Fail();
    made_.push_back(node);
    return node;
  }
  ParseNode *Leaf(int kind, const std::string &text) { return Track(pt_leaf(kind, text.c_str())); }
  // The n-th child in the list fills mark %n, so the order of the children and the template must
  // be changed together.
  ParseNode *Node(int kind, const char *tmpl, std::initializer_list<ParseNode *> children) {
    std::vector<ParseNode *> list(children);
    return Track(pt_node_array(kind, Template(tmpl).c_str(), static_cast<int>(list.size()), list.data()));
  }

  // Bounds the nesting of the recursive productions.
  class Nest {
   public:
    explicit Nest(Parser *p) : p_(p) {
      // With the limit at 200, the 200th level passes and the 201st fails. When Fail throws from
      // here the destructor does not run and depth_ stays one too high, which no longer matters
      // because the parse is over.
      if (++p_->depth_ > SCSQL_MAX_NESTING) p_->Fail(2);
    }
    // Runs on return and on unwinding alike, so a production that declares a Nest needs no
    // matching step of its own.
    ~Nest() { --p_->depth_; }

   private:
    Parser *p_;
  };

  // An escape has two spellings, braces and the long vendor form, and must be closed in the
  // spelling that opened it.
  static bool IsOpen(int code) { return code == BRACE_OPEN || code == VENDOR_OPEN; }
  static int CloseOf(int open) { return open == BRACE_OPEN ? BRACE_CLOSE : VENDOR_CLOSE; }

  // Callers check for an opening token first, since any code other than BRACE_OPEN is written as
  // the vendor form. They also save Code() beforehand, because this call consumes the token that
  // EscapeClose needs to know.
  ParseNode *EscapeOpen() {
    int code = Code();
    Advance();
    return code == BRACE_OPEN ? Leaf(PT_ESCAPE_OPEN, "{")
                              : Leaf(PT_ESCAPE_OPEN, " --(* VENDOR(Microsoft), PRODUCT(ODBC) ");
  }
  ParseNode *EscapeClose(int open) {
    Expect(CloseOf(open));
    return open == BRACE_OPEN ? Leaf(PT_ESCAPE_CLOSE, "}") : Leaf(PT_ESCAPE_CLOSE, " *)--");
  }

  // ------------------------------------------------------------ statements
  ParseNode *Delete() {
    Expect(KW_DELETE);
    Expect(KW_FROM);
    ParseNode *table = TableName();
    // Two tokens are needed to decide. OptWhere would take WHERE with an empty condition, and the
    // parse would then fail at CURRENT.
    if (Is(KW_WHERE) && Code(1) == KW_CURRENT) {
      Advance();
      Advance();
      Expect(KW_OF);
      ParseNode *cursor = Leaf(PT_CURSOR_NAME, Identifier());
      return Node(PT_POSITIONED_DELETE, "DELETE FROM %1 WHERE CURRENT OF %2", {table, cursor});
    }
    // Without a WHERE this is an empty leaf, not null, so the template keeps its space: "DELETE
    // FROM s.t" is written with one trailing space.
    ParseNode *where = OptWhere();
    return Node(PT_SEARCHED_DELETE, "DELETE FROM %1 %2", {table, where});
  }

  ParseNode *Update() {
    Expect(KW_UPDATE);
    ParseNode *table = TableName();
    Expect(KW_SET);
    // Each further comma wraps the list so far as the first child of a new list node, so "a = 1, b
    // = 2" gives a list holding the list of the first assignment and then the second.
    ParseNode *list = Node(PT_ASSIGNMENT_LIST, "%1", {Assignment()});
    while (Accept(',')) list = Node(PT_ASSIGNMENT_LIST, "%1, %2", {list, Assignment()});
    if (Is(KW_WHERE) && Code(1) == KW_CURRENT) {
      Advance();
      Advance();
      Expect(KW_OF);
      ParseNode *cursor = Leaf(PT_CURSOR_NAME, Identifier());
      return Node(PT_POSITIONED_UPDATE, "UPDATE %1 SET %2 WHERE CURRENT OF %3", {table, list, cursor});
    }
    ParseNode *where = OptWhere();
    return Node(PT_SEARCHED_UPDATE, "UPDATE %1 SET %2 %3", {table, list, where});
  }

  ParseNode *Assignment() {
    ParseNode *column = Leaf(PT_COLUMN_NAME, Identifier());
    // Whatever operator was written, an assignment is written out with "=".
    Expect(COMPARISON);
    // NULL is taken here because Expression() has no production for it and would fail.
    if (Accept(KW_NULL)) return Node(PT_ASSIGNMENT, "%1 = NULL", {column});
    return Node(PT_ASSIGNMENT, "%1 = %2", {column, Expression()});
  }

  ParseNode *SelectStatement() {
    // ORDER BY is read after the complete query, UNION branches included, so it belongs to the
    // whole statement and not to the last branch.
    ParseNode *query = QuerySpec();
    ParseNode *order;
    if (Is(KW_ORDER)) {
      Advance();
      Expect(KW_BY);
      ParseNode *list = Node(PT_SORT_SPEC_LIST, "%1", {SortSpec()});
      while (Accept(',')) list = Node(PT_SORT_SPEC_LIST, "%1, %2", {list, SortSpec()});
      order = Node(PT_OPT_ORDER_BY, "%1", {Node(PT_ORDER_BY_CLAUSE, "ORDER BY %1", {list})});
    } else {
      // Both branches yield a PT_OPT_ORDER_BY node, which gives the statement node two children
      // whether or not an order was written.
      order = Leaf(PT_OPT_ORDER_BY, "");
    }
    return Node(PT_SELECT_STATEMENT, "%1 %2", {query, order});
  }

  ParseNode *SortSpec() {
    // A sort key is a column position or a column reference; an expression such as a + 1 fails at
    // the operator.
    ParseNode *key = Is(UNSIGNED_INTEGER) ? UnsignedInteger() : ColumnRef();
    ParseNode *direction;
    if (Accept(KW_ASC)) {
      direction = Leaf(PT_OPT_ASC_DESC, "ASC");
    } else if (Accept(KW_DESC)) {
      direction = Leaf(PT_OPT_ASC_DESC, "DESC");
    } else {
      // The empty leaf still follows the template's space, which is why "a, t.b ASC" is written
      // out as "a , t.b ASC".
      direction = Leaf(PT_OPT_ASC_DESC, "");
    }
    return Node(PT_SORT_SPEC, "%1 %2", {key, direction});
  }

  // The clauses are read in one fixed order, and a missing one becomes an empty leaf, so the table
  // expression has five children in every case.
  ParseNode *QuerySpec() {
    Expect(KW_SELECT);
    ParseNode *distinct = OptAllDistinct();
    ParseNode *list = SelectList();
    Expect(KW_FROM);
    ParseNode *tables = TableRefList();
    ParseNode *where = OptWhere();
    ParseNode *group = OptGroupBy();
    ParseNode *having = OptHaving();
    ParseNode *with_union;
    if (Is(KW_UNION)) {
      // Each branch is a recursive call and costs one level until it returns. In "x UNION y UNION
      // z" the query x holds y, and y holds z.
      Nest nest(this);
      Advance();
      bool all = Accept(KW_ALL);
      ParseNode *branch = QuerySpec();
      with_union = Node(PT_OPT_UNION, "%1",
                        {Node(PT_UNION_CLAUSE, all ? "UNION ALL %1" : "UNION %1", {branch})});
    } else {
      with_union = Leaf(PT_OPT_UNION, "");
    }
    ParseNode *table_expression = Node(PT_TABLE_EXPRESSION, "FROM %1 %2 %3 %4 %5",
                                       {tables, where, group, having, with_union});
    return Node(PT_QUERY_SPEC, "SELECT %1 %2 %3", {distinct, list, table_expression});
  }

  ParseNode *OptAllDistinct() {
    if (Accept(KW_ALL)) return Leaf(PT_OPT_ALL_DISTINCT, "ALL");
    if (Accept(KW_DISTINCT)) return Leaf(PT_OPT_ALL_DISTINCT, "DISTINCT");
    return Leaf(PT_OPT_ALL_DISTINCT, "");
  }

  ParseNode *SelectList() {
    ParseNode *list;
    // A bare star is accepted as the first element only. "*, t.*" parses, while "a, *" fails at
    // the star because SelectSublist() has no case for it.
    if (Accept('*')) {
      list = Leaf(PT_SELECT_LIST, "*");
    } else {
      list = Node(PT_SELECT_LIST, "%1", {SelectSublist()});
    }
    while (Accept(',')) list = Node(PT_SELECT_LIST, "%1, %2", {list, SelectSublist()});
    return list;
  }

  ParseNode *SelectSublist() {
    // Three tokens must be seen before any is taken, since Expression() would read "t." as the
    // start of a column reference and fail at the star.
    if (Is(IDENTIFIER) && Code(1) == '.' && Code(2) == '*') {
      ParseNode *table = Leaf(PT_TABLE_IDENTIFIER, Identifier());
      Advance();
      Advance();
      return Node(PT_SELECT_SUBLIST, "%1.*", {table});
    }
    ParseNode *expression = Expression();
    // An identifier right after an expression is its alias even without AS. The leaf for AS is
    // empty then, so "a b" is written out with two spaces.
    if (Is(KW_AS) || Is(IDENTIFIER)) {
      ParseNode *as = Leaf(PT_OPT_AS, Accept(KW_AS) ? "AS" : "");
      ParseNode *alias = Leaf(PT_COLUMN_ALIAS, Identifier());
      return Node(PT_SELECT_SUBLIST, "%1 %2 %3", {expression, as, alias});
    }
    return Node(PT_SELECT_SUBLIST, "%1", {expression});
  }

  ParseNode *TableRefList() {
    ParseNode *list = Node(PT_TABLE_REF_LIST, "%1", {TableRef()});
    while (Accept(',')) list = Node(PT_TABLE_REF_LIST, "%1, %2", {list, TableRef()});
    return list;
  }

  ParseNode *TableRef() {
    if (IsOpen(Code())) return Node(PT_TABLE_REF, "%1", {OuterJoinEscape()});
    ParseNode *table = TableName();
    // The correlation name follows the table directly. "FROM t AS x" is not accepted: AS is no
    // identifier, so the table reference ends before it.
    if (Is(IDENTIFIER)) return Node(PT_TABLE_REF, "%1 %2", {table, Leaf(PT_CORRELATION_NAME, Identifier())});
    return Node(PT_TABLE_REF, "%1", {table});
  }

  // Accepts t, t@q, q..t, q.t, q.o.t and o.t@q. What the first name stands for depends on the
  // separators after it, so names are held as strings and become leaves only once the form is
  // known.
  ParseNode *TableName() {
    std::string first = Identifier();
    if (Accept('@')) {
      ParseNode *table = Leaf(PT_TABLE_IDENTIFIER, first);
      return Node(PT_TABLE_NAME, "%1@%2", {table, Leaf(PT_QUALIFIER_NAME, Identifier())});
    }
    if (!Accept('.')) return Node(PT_TABLE_NAME, "%1", {Leaf(PT_TABLE_IDENTIFIER, first)});
    if (Accept('.')) {
      ParseNode *qualifier = Leaf(PT_QUALIFIER_NAME, first);
      return Node(PT_TABLE_NAME, "%1..%2", {qualifier, Leaf(PT_TABLE_IDENTIFIER, Identifier())});
    }
    std::string second = Identifier();
    if (Accept('.')) {
      ParseNode *qualifier = Leaf(PT_QUALIFIER_NAME, first);
      ParseNode *owner = Leaf(PT_OWNER_NAME, second);
      return Node(PT_TABLE_NAME, "%1.%2.%3", {qualifier, owner, Leaf(PT_TABLE_IDENTIFIER, Identifier())});
    }
    if (Accept('@')) {
      ParseNode *owner = Leaf(PT_OWNER_NAME, first);
      ParseNode *table = Leaf(PT_TABLE_IDENTIFIER, second);
      return Node(PT_TABLE_NAME, "%1.%2@%3", {owner, table, Leaf(PT_QUALIFIER_NAME, Identifier())});
    }
    // In the two-part form the first name is recorded as a qualifier, while in o.t@q it is an
    // owner; a search of the tree by node kind has to allow for both.
    ParseNode *qualifier = Leaf(PT_QUALIFIER_NAME, first);
    return Node(PT_TABLE_NAME, "%1.%2", {qualifier, Leaf(PT_TABLE_IDENTIFIER, second)});
  }

  ParseNode *OuterJoinEscape() {
    Nest nest(this);
    int open_code = Code();
    ParseNode *open = EscapeOpen();
    Expect(KW_OJ);
    // The escape must close right after the join condition, so a second LEFT OUTER JOIN placed
    // after an ON condition fails at LEFT. Further joins are nested before the ON instead.
    ParseNode *join = OuterJoin(OjTableRef());
    ParseNode *close = EscapeClose(open_code);
    return Node(PT_OUTER_JOIN_ESCAPE, "%1 oj %2 %3", {open, join, close});
  }

  // The rest of an outer join whose first table reference is already read.
  ParseNode *OuterJoin(ParseNode *left) {
    Nest nest(this);
    Expect(KW_LEFT);
    Expect(KW_OUTER);
    Expect(KW_JOIN);
    ParseNode *right = OjTableRef();
    // A join that starts before this ON becomes the right side and takes the first ON. In "t1 LEFT
    // OUTER JOIN t2 LEFT OUTER JOIN t3 ON b = c ON d = e", b = c joins t2 with t3, and d = e joins
    // t1 with that result.
    if (Is(KW_LEFT)) right = OuterJoin(right);
    Expect(KW_ON);
    ParseNode *condition = SearchCondition();
    return Node(PT_OUTER_JOIN, "%1 LEFT OUTER JOIN %2 ON %3", {left, right, condition});
  }

  ParseNode *OjTableRef() {
    ParseNode *table = TableName();
    if (Is(IDENTIFIER)) return Node(PT_OJ_TABLE_REF, "%1 %2", {table, Leaf(PT_CORRELATION_NAME, Identifier())});
    return Node(PT_OJ_TABLE_REF, "%1", {table});
  }

  // WHERE with nothing behind it is accepted, because SearchCondition() may be empty; the word is
  // still written out.
  ParseNode *OptWhere() {
    if (!Accept(KW_WHERE)) return Leaf(PT_OPT_WHERE, "");
    ParseNode *clause = Node(PT_WHERE_CLAUSE, "WHERE %1", {SearchCondition()});
    return Node(PT_OPT_WHERE, "%1", {clause});
  }

  ParseNode *OptGroupBy() {
    if (!Is(KW_GROUP)) return Leaf(PT_OPT_GROUP_BY, "");
    Advance();
    Expect(KW_BY);
    // Only column references are grouped on, so "GROUP BY 2" fails at the 2.
    ParseNode *list = Node(PT_COLUMN_LIST, "%1", {ColumnRef()});
    while (Accept(',')) list = Node(PT_COLUMN_LIST, "%1, %2", {list, ColumnRef()});
    return Node(PT_OPT_GROUP_BY, "GROUP BY %1", {list});
  }

  ParseNode *OptHaving() {
    if (!Accept(KW_HAVING)) return Leaf(PT_OPT_HAVING, "");
    return Node(PT_OPT_HAVING, "HAVING %1", {SearchCondition()});
  }

  // ------------------------------------------------------------ search conditions
  // OR binds loosest, then AND, then NOT; AND and OR group from the left.
  ParseNode *SearchCondition() {
    // The loop, unlike recursion, lets a long chain of OR grow the tree without using up nesting
    // levels.
    ParseNode *left = AndCondition();
    while (Accept(KW_OR)) left = Node(PT_SEARCH_CONDITION, "%1 OR %2", {left, AndCondition()});
    return left;
  }

  ParseNode *AndCondition() {
    ParseNode *left = NotCondition();
    while (Accept(KW_AND)) left = Node(PT_SEARCH_CONDITION, "%1 AND %2", {left, NotCondition()});
    return left;
  }

  ParseNode *NotCondition() {
    if (Is(KW_NOT)) {
      // Each NOT recurses and costs a level, so a run of more than SCSQL_MAX_NESTING of them ends
      // the parse with result 2.
      Nest nest(this);
      Advance();
      return Node(PT_SEARCH_CONDITION, "NOT %1", {NotCondition()});
    }
    // A parenthesis may open a nested condition, as in "(a = 1)", or an expression, as in "(a) =
    // 1", and the choice is made before consuming it. Before SELECT it goes on to Predicate() and
    // fails there, because a primary holds no subquery.
    if (Is('(') && Code(1) != KW_SELECT && !ParenthesisedExpressionFollows()) {
      Nest nest(this);
      Advance();
      ParseNode *inner = SearchCondition();
      Expect(')');
      return Node(PT_SEARCH_CONDITION, "( %1 )", {inner});
    }
    if (StartsPredicate(Code())) return Node(PT_SEARCH_CONDITION, "%1", {Predicate()});
    // Nothing here: the condition is empty, and what follows must fit after a condition.
    return Leaf(PT_SEARCH_CONDITION, "");
  }

  // At "(": true when the text after the matching ")" goes on as an expression or predicate,
  // so the parenthesis opens a primary rather than a nested search condition.
  bool ParenthesisedExpressionFollows() const {
    int depth = 0;
    for (size_t i = pos_; i < tokens_.size(); ++i) {
      int code = tokens_[i].code;
      if (code == '(') ++depth;
      if (code == ')' && --depth == 0) {
        int next = i + 1 < tokens_.size() ? tokens_[i + 1].code : SCSQL_END;
        return next == COMPARISON || next == KW_NOT || next == KW_BETWEEN || next == KW_LIKE ||
               next == KW_IN || next == '+' || next == '-' || next == '*' || next == '/';
      }
    }
    return false;
  }

  // Must list each token that Predicate() can begin with. One left out would be taken for an empty
  // condition, and the parse would fail at that token instead of reading it.
  static bool StartsPredicate(int code) {
    switch (code) {
      case IDENTIFIER: case PARAMETER: case STRING_LITERAL: case UNSIGNED_INTEGER:
      case DECIMAL_LITERAL: case APPROX_LITERAL: case BRACE_OPEN: case VENDOR_OPEN:
      case SET_FUNCTION: case KW_USER: case '+': case '-': case '(': case KW_EXISTS:
        return true;
      default:
        return false;
    }
  }

  // True at a column reference that IS follows.
  bool NullPredicateFollows() const {
    // IS is looked for at offset 1, 3 or 5, for the forms a, t.a and o.t.a. Anything longer than a
    // column reference, such as "a + 1 IS NULL", takes the expression path and fails at IS.
    if (Code() != IDENTIFIER) return false;
    if (Code(1) == KW_IS) return true;
    if (Code(1) != '.' || Code(2) != IDENTIFIER) return false;
    if (Code(3) == KW_IS) return true;
    return Code(3) == '.' && Code(4) == IDENTIFIER && Code(5) == KW_IS;
  }

  ParseNode *Predicate() {
    ParseNode *inner;
    if (Accept(KW_EXISTS)) {
      inner = Node(PT_EXISTS_PREDICATE, "EXISTS %1", {Subquery()});
    } else if (NullPredicateFollows()) {
      ParseNode *column = ColumnRef();
      Expect(KW_IS);
      bool negated = Accept(KW_NOT);
      Expect(KW_NULL);
      inner = Node(PT_NULL_PREDICATE, negated ? "%1 IS NOT NULL" : "%1 IS NULL", {column});
    } else {
      inner = ExpressionPredicate(Expression());
    }
    return Node(PT_PREDICATE, "%1", {inner});
  }

  ParseNode *ExpressionPredicate(ParseNode *left) {
    if (Is(COMPARISON)) {
      // The operator keeps its own text here, unlike in an assignment.
      ParseNode *op = Leaf(PT_COMPARISON_OPERATOR, Text());
      Advance();
      // Both tokens are checked, as a parenthesis alone may also open an ordinary expression on
      // the right side.
      if (Is('(') && Code(1) == KW_SELECT) return Node(PT_COMPARISON_PREDICATE, "%1 %2 %3", {left, op, Subquery()});
      if (Is(KW_ANY) || Is(KW_ALL)) {
        ParseNode *quantifier = Leaf(PT_ANY_ALL, Is(KW_ANY) ? "ANY" : "ALL");
        Advance();
        return Node(PT_QUANTIFIED_PREDICATE, "%1 %2 %3 %4", {left, op, quantifier, Subquery()});
      }
      return Node(PT_COMPARISON_PREDICATE, "%1 %2 %3", {left, op, Expression()});
    }
    // NOT is consumed before its predicate is known; if none of BETWEEN, LIKE or IN follows, the
    // method ends in Fail().
    bool negated = Accept(KW_NOT);
    if (Accept(KW_BETWEEN)) {
      ParseNode *low = Expression();
      // Expression() stops at AND, so the first AND belongs to the range. In "c BETWEEN 1 AND 2
      // AND d = 3" the second one is left for AndCondition().
      Expect(KW_AND);
      ParseNode *high = Expression();
      return Node(PT_BETWEEN_PREDICATE, negated ? "%1 NOT BETWEEN %2 AND %3" : "%1 BETWEEN %2 AND %3",
                  {left, low, high});
    }
    if (Accept(KW_LIKE)) {
      ParseNode *pattern = PatternValue();
      ParseNode *escape = OptEscape();
      return Node(PT_LIKE_PREDICATE, negated ? "%1 NOT LIKE %2 %3" : "%1 LIKE %2 %3", {left, pattern, escape});
    }
    if (Accept(KW_IN)) {
      if (Is('(') && Code(1) == KW_SELECT) {
        return Node(PT_IN_PREDICATE, negated ? "%1 NOT IN %2" : "%1 IN %2", {left, Subquery()});
      }
      // The list needs at least one element and takes parameters, USER and literals, not
      // expressions; a separate minus token fails in Literal().
      Expect('(');
      ParseNode *list = Node(PT_VALUE_LIST, "%1", {Value()});
      while (Accept(',')) list = Node(PT_VALUE_LIST, "%1, %2", {list, Value()});
      Expect(')');
      return Node(PT_IN_PREDICATE, negated ? "%1 NOT IN ( %2 )" : "%1 IN ( %2 )", {left, list});
    }
    Fail();
  }

  ParseNode *PatternValue() {
    if (Accept(PARAMETER)) return Node(PT_PATTERN_VALUE, "%1", {Leaf(PT_DYNAMIC_PARAMETER, "?")});
    if (Accept(KW_USER)) return Leaf(PT_PATTERN_VALUE, "USER");
    if (!Is(STRING_LITERAL)) Fail();
    ParseNode *leaf = Leaf(PT_PATTERN_VALUE, Text());
    Advance();
    return leaf;
  }

  // The escape character is read only inside an escape; a bare ESCAPE after the pattern is left
  // over and ends the parse with a syntax error.
  ParseNode *OptEscape() {
    if (!IsOpen(Code())) return Leaf(PT_OPT_ESCAPE, "");
    int open_code = Code();
    ParseNode *open = EscapeOpen();
    if (!Is(ESCAPE_CLAUSE)) Fail();
    // The token's text covers the keyword together with its character, so one leaf writes out
    // both.
    ParseNode *escape = Leaf(PT_ESCAPE_CHAR, Text());
    Advance();
    ParseNode *close = EscapeClose(open_code);
    return Node(PT_OPT_ESCAPE, "%1 %2 %3", {open, escape, close});
  }

  ParseNode *Value() {
    if (Accept(PARAMETER)) return Node(PT_VALUE, "%1", {Leaf(PT_DYNAMIC_PARAMETER, "?")});
    if (Accept(KW_USER)) return Leaf(PT_VALUE, "USER");
    return Node(PT_VALUE, "%1", {Literal()});
  }

  // Reads its clauses itself rather than through QuerySpec(), which leaves no place for UNION or
  // ORDER BY: either one fails where the closing parenthesis is expected.
  ParseNode *Subquery() {
    Nest nest(this);
    Expect('(');
    Expect(KW_SELECT);
    ParseNode *distinct = OptAllDistinct();
    ParseNode *list = SelectList();
    Expect(KW_FROM);
    ParseNode *tables = TableRefList();
    ParseNode *where = OptWhere();
    ParseNode *group = OptGroupBy();
    ParseNode *having = OptHaving();
    Expect(')');
    return Node(PT_SUBQUERY, "( SELECT %1 %2 FROM %3 %4 %5 %6 )", {distinct, list, tables, where, group, having});
  }

  // ------------------------------------------------------------ expressions
  ParseNode *Expression() {
    // The loop groups from the left, so a - b - c is (a - b) - c. Term() works the same way one
    // level down, which makes * and / bind tighter.
    ParseNode *left = Node(PT_EXPRESSION, "%1", {Term()});
    for (;;) {
      if (Accept('+')) {
        left = Node(PT_EXPRESSION, "%1 + %2", {left, Term()});
      } else if (Accept('-')) {
        left = Node(PT_EXPRESSION, "%1 - %2", {left, Term()});
      } else {
        return left;
      }
    }
  }

  ParseNode *Term() {
    ParseNode *left = Node(PT_TERM, "%1", {Factor()});
    for (;;) {
      if (Accept('*')) {
        left = Node(PT_TERM, "%1 * %2", {left, Factor()});
      } else if (Accept('/')) {
        left = Node(PT_TERM, "%1 / %2", {left, Factor()});
      } else {
        return left;
      }
    }
  }

  // Takes at most one sign, so two sign tokens in a row fail in Primary(). The sign is written
  // without a space: "- a" becomes "-a".
  ParseNode *Factor() {
    if (Accept('+')) return Node(PT_FACTOR, "+%1", {Primary()});
    if (Accept('-')) return Node(PT_FACTOR, "-%1", {Primary()});
    return Node(PT_FACTOR, "%1", {Primary()});
  }

  ParseNode *Primary() {
    switch (Code()) {
      case IDENTIFIER:
        return Node(PT_PRIMARY, "%1", {ColumnRef()});
      case PARAMETER:
        Advance();
        return Node(PT_PRIMARY, "%1", {Leaf(PT_DYNAMIC_PARAMETER, "?")});
      case KW_USER:
        Advance();
        return Leaf(PT_PRIMARY, "USER");
      case SET_FUNCTION:
        return Node(PT_PRIMARY, "%1", {SetFunction()});
      case '(': {
        Nest nest(this);
        Advance();
        ParseNode *inner = Expression();
        Expect(')');
        return Node(PT_PRIMARY, "( %1 )", {inner});
      }
      case BRACE_OPEN:
      case VENDOR_OPEN:
        // The token after the opening one tells a function call from a date, time or timestamp
        // literal, as both start alike.
        if (Code(1) == KW_FN) return Node(PT_PRIMARY, "%1", {FunctionEscape()});
        return Node(PT_PRIMARY, "%1", {Literal()});
      default:
        return Node(PT_PRIMARY, "%1", {Literal()});
    }
  }

  ParseNode *SetFunction() {
    Nest nest(this);
    std::string name = Text();
    Advance();
    Expect('(');
    // A star argument is written as COUNT (*) whatever name was read, so SUM(*) comes out as COUNT
    // (*).
    if (Accept('*')) {
      Expect(')');
      return Leaf(PT_SET_FUNCTION, "COUNT (*)");
    }
    ParseNode *function = Leaf(PT_SET_FUNCTION_NAME, name);
    if (Accept(KW_DISTINCT)) {
      // DISTINCT takes a plain column reference, whereas the form without it takes a full
      // expression.
      ParseNode *column = ColumnRef();
      Expect(')');
      return Node(PT_SET_FUNCTION, "%1( DISTINCT %2 )", {function, column});
    }
    ParseNode *argument = Expression();
    Expect(')');
    return Node(PT_SET_FUNCTION, "%1( %2 )", {function, argument});
  }

  ParseNode *FunctionEscape() {
    Nest nest(this);
    int open_code = Code();
    ParseNode *open = EscapeOpen();
    Expect(KW_FN);
    ParseNode *name = Leaf(PT_FUNCTION_NAME, Identifier());
    Expect('(');
    // One argument is required, so "{fn now()}" fails at the closing parenthesis; arguments.back()
    // below relies on this.
    std::vector<ParseNode *> arguments{Expression()};
    while (Accept(',')) arguments.push_back(Expression());
    Expect(')');
    // The argument list nests to the right: the last argument alone, then each earlier one before it.
    ParseNode *list = Node(PT_ARGUMENT_LIST, "%1", {arguments.back()});
    // For a, b, c the list starts as c, then i = 1 gives "b, c" and i = 0 gives "a, " before that
    // list. With one argument the loop does not run.
    for (size_t i = arguments.size() - 1; i-- > 0;) list = Node(PT_ARGUMENT_LIST, "%1, %2", {arguments[i], list});
    ParseNode *function = Node(PT_SCALAR_FUNCTION, "%1( %2 )", {name, list});
    ParseNode *close = EscapeClose(open_code);
    return Node(PT_FUNCTION_ESCAPE, "%1 fn %2 %3", {open, function, close});
  }

  ParseNode *Literal() {
    switch (Code()) {
      case STRING_LITERAL:
      case DECIMAL_LITERAL:
      case APPROX_LITERAL: {
        ParseNode *leaf = Leaf(PT_LITERAL, Text());
        Advance();
        return leaf;
      }
      case UNSIGNED_INTEGER:
        return Node(PT_LITERAL, "%1", {UnsignedInteger()});
      case BRACE_OPEN:
      case VENDOR_OPEN:
        return Node(PT_LITERAL, "%1", {DatetimeEscape()});
      default:
        Fail();
    }
  }

  ParseNode *DatetimeEscape() {
    int open_code = Code();
    ParseNode *open = EscapeOpen();
    // Both kinds are set together: one for the escape as a whole, one for the value inside. Other
    // tokens fail, so neither is used unset.
    int kind, value_kind;
    switch (Code()) {
      case DATE_LITERAL: kind = PT_DATE_ESCAPE, value_kind = PT_DATE_VALUE; break;
      case TIME_LITERAL: kind = PT_TIME_ESCAPE, value_kind = PT_TIME_VALUE; break;
      case TIMESTAMP_LITERAL: kind = PT_TIMESTAMP_ESCAPE, value_kind = PT_TIMESTAMP_VALUE; break;
      default: Fail();
    }
    ParseNode *value = Leaf(value_kind, Text());
    Advance();
    ParseNode *close = EscapeClose(open_code);
    return Node(PT_DATETIME_ESCAPE, "%1", {Node(kind, "%1 %2 %3", {open, value, close})});
  }

  ParseNode *UnsignedInteger() {
    if (!Is(UNSIGNED_INTEGER)) Fail();
    ParseNode *leaf = Leaf(PT_UNSIGNED_INTEGER, Text());
    Advance();
    return leaf;
  }

  ParseNode *ColumnRef() {
    // One, two or three names are read, and the last is the column: c, t.c or o.t.c. As in
    // TableName(), leaves wait until the number of parts is known.
    std::string first = Identifier();
    if (!Accept('.')) return Node(PT_COLUMN_REF, "%1", {Leaf(PT_COLUMN_NAME, first)});
    std::string second = Identifier();
    if (!Accept('.')) {
      ParseNode *table = Leaf(PT_TABLE_IDENTIFIER, first);
      return Node(PT_COLUMN_REF, "%1.%2", {table, Leaf(PT_COLUMN_NAME, second)});
    }
    ParseNode *owner = Leaf(PT_OWNER_NAME, first);
    ParseNode *table = Leaf(PT_TABLE_IDENTIFIER, second);
    return Node(PT_COLUMN_REF, "%1.%2.%3", {owner, table, Leaf(PT_COLUMN_NAME, Identifier())});
  }

  std::vector<Token> tokens_;
  size_t pos_ = 0;
  size_t fail_pos_ = 0;
  // Number of Nest objects now alive, shared by all recursive productions, so mixed nesting counts
  // against one limit.
  int depth_ = 0;
  // Each node appears once, in the order made. The parser does not free them itself: after success
  // they stay with the tree, after failure scsql_parse releases them.
  std::vector<ParseNode *> made_;
};

// Reads every token up to the end of input, or up to a scanner failure, with the saved text
// that stood after each.
std::vector<Token> ReadTokens() {
  std::vector<Token> tokens;
  for (;;) {
    // Braced initializers are evaluated from left to right, so scsql_lex() has set scsql_lval
    // before it is read. As plain function arguments the two would have no such order.
    Token token{scsql_lex(), scsql_lval, 0, 0};
    scsql_save_span(&token.save_start, &token.save_end);
    tokens.push_back(token);
    // The ending token is stored before the test, so the list holds at least one token and its
    // last one marks why scanning stopped.
    if (token.code == SCSQL_END || token.code == SCSQL_SCAN_FAILED) return tokens;
  }
}

}  // namespace

int scsql_parse(void) {
  // Cleared first and set only after Parse() has returned, so a failed parse leaves null.
  g_pstr = nullptr;
  Parser parser(ReadTokens());
  try {
    g_pstr = parser.Parse();
    return 0;
  } catch (const ParseFailure &failure) {
    // Goes through the flat list instead of the tree, because a failure can leave several
    // unconnected pieces.
    for (ParseNode *node : parser.made()) {
      pt_nodeDestroy(node);
      free(node);
    }
    const Token &at = parser.failed_at();
    // A scanner failure was reported when it happened; a syntax error found earlier replaces it.
    if (failure.result == 2 || at.code != SCSQL_SCAN_FAILED) {
      // Scanning has already run to the end, so the saved text reaches beyond the error. The span
      // is set back to that of the failing token while the message is made, so "SELECT a, * FROM
      // t" is reported up to the star, and is then restored.
      size_t end = 0, start = 0;
      scsql_save_span(&start, &end);
      scsql_restore_save(at.save_start, at.save_end);
      scsql_error(failure.result == 2 ? "parser stack overflow" : "parse error");
      scsql_restore_save(start, end);
    }
    return failure.result;
  }
}
