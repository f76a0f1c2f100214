// A recursive-descent compiler to an expression tree and a bounded backtracking matcher over it that
// searches every path from the leftmost start for the longest match.
#include "wincp/regex_engine.h"

#include <algorithm>
#include <bitset>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "wincp/chartab.h"
#include "wincp/setlocale.h"

namespace wincp {
namespace {

// Compiles regular expressions and finds the leftmost, longest match in a text. regcomp has a
// Parser turn the pattern into a Program, a pool of nodes that name each other by index, and notes
// a literal that a match cannot do without. regexec rejects texts lacking that literal, then lets
// a Matcher try each start in turn; run, repeat and resume call one another, with a chain of Cont
// records saying what still has to match. Running out of steps or stack is reported as
// kRegNoMemory, not as a mismatch. regfree releases what regcomp allocated.
constexpr int kMaxCount = 255;
// Stands for "no upper limit" in Node::b. read_number gives the same -1 for missing digits, so
// parse_repeats has to tell the two apart.
constexpr int kUnbounded = -1;
constexpr std::size_t kMaxLiteral = 255;
// The matcher's fixed work area: steps over all starts, and frames of the backtracking stack (every
// recursive call is one). Frames are a few hundred bytes in an optimised build but several kilobytes
// under the sanitizers, so the stack the frames take is bounded as well.
constexpr long kStepBudget = 1000000;
constexpr int kFrameLimit = 3000;
// Checked together with the frame count; whichever limit is reached first ends the search.
constexpr std::uintptr_t kStackBytes = 1u << 20;
// Groups nested deeper than this are refused by the compiler: each level costs it stack as well.
constexpr int kNestingLimit = 500;

enum class Op : std::uint8_t { Literal, Any, Set, Bol, Eol, Group, Concat, Alt, Repeat, Backref, Empty };

// One node of the tree. Kids are indexes into Program::nodes and not pointers, since that vector
// moves its elements as it grows.
struct Node {
  Op op;
  int a = 0;  // literal offset, set index, group number, repeat minimum, back-reference number
  int b = 0;  // literal length, repeat maximum
  std::vector<int> kids;
};

// The compiled pattern. Literal and Set nodes point into the shared pools by offset or index. The
// matcher only reads it, and all state of one search lives in the Matcher.
struct Program {
  std::vector<Node> nodes;
  std::string literals;
  std::vector<std::bitset<256>> sets;
  int root = -1;
  int flags = 0;
  int group_count = 0;
};

// Thrown from any depth of the parser and caught in regcomp, so it does not leave this unit.
struct CompileError {
  int code;
};

// Recursive descent: an alternation holds branches, a branch holds atoms with their repeats, and a
// group atom leads back to an alternation or, in basic syntax, to a branch.
class Parser {
 public:
  Parser(Program& program, const char* pattern)
      : prog_(program), p_(pattern), extended_(program.flags & kRegExtended) {}

  int parse() {
    int root = extended_ ? parse_alternation(0) : parse_branch(0);
    if (*p_) throw CompileError{kRegParen};  // a ')' (or "\)") that closes nothing
    return root;
  }

 private:
  // Answers the index of the new node. A Node reference held across this call may dangle, so
  // callers look the node up again by index.
  int add(Op op, int a = 0, int b = 0) {
    prog_.nodes.push_back(Node{op, a, b, {}});
    return static_cast<int>(prog_.nodes.size()) - 1;
  }

  bool at_branch_end() const {
    if (!*p_) return true;
    // At depth 0 a ')' does not end the branch in extended syntax; it reaches parse_atom, which
    // refuses it.
    if (extended_) return *p_ == '|' || (*p_ == ')' && depth_ > 0);
    return p_[0] == '\\' && p_[1] == ')';
  }

  int parse_alternation(int depth) {
    std::vector<int> branches{parse_branch(depth)};
    while (*p_ == '|') {
      ++p_;
      branches.push_back(parse_branch(depth));
    }
    // A single branch is returned as it is, without an Alt node around it.
    if (branches.size() == 1) return branches[0];
    int alt = add(Op::Alt);
    prog_.nodes[alt].kids = branches;
    return alt;
  }

  // In basic syntax '+', '?' and '{' repeat only behind a backslash, while '*' stands bare in
  // both.
  bool is_repeat_here() const {
    if (extended_) return *p_ == '*' || *p_ == '+' || *p_ == '?' || *p_ == '{';
    if (*p_ == '*') return true;
    return p_[0] == '\\' && (p_[1] == '+' || p_[1] == '?' || p_[1] == '{');
  }

  int parse_branch(int depth) {
    // Kept so that the outer branch finds its own depth again when a group inside it ends;
    // at_branch_end and the nesting limit depend on it.
    int saved_depth = depth_;
    depth_ = depth;
    std::vector<int> items;
    bool branch_start = true;
    while (!at_branch_end()) {
      if (is_repeat_here()) {
        bool basic_star_literal = !extended_ && *p_ == '*';
        Op last = items.empty() ? Op::Empty : prog_.nodes[static_cast<std::size_t>(items.back())].op;
        // An anchor matches no character, so it has nothing to repeat either.
        if (branch_start || items.empty() || last == Op::Bol || last == Op::Eol) {
          // Only a bare '*' in basic syntax may turn literal: "*a" and "^*" hold a plain star, and
          // "**" is a star repeated. Everything else with nothing before it is an error.
          if (!basic_star_literal) throw CompileError{kRegNothingToRepeat};
          ++p_;
          items.push_back(literal_char('*'));
          branch_start = false;
          continue;
        }
        // Replaces the atom by the repeat around it. Joining of literals waits until the branch is
        // complete, so "ab*" repeats only the 'b'.
        items.back() = parse_repeats(items.back());
        continue;
      }
      items.push_back(parse_atom(branch_start));
      branch_start = false;
    }
    depth_ = saved_depth;
    return make_concat(items);
  }

  int literal_char(char c) {
    int offset = static_cast<int>(prog_.literals.size());
    prog_.literals.push_back(c);
    return add(Op::Literal, offset, 1);
  }

  int make_concat(std::vector<int>& items) {
    // Runs of plain characters become one literal node of at most kMaxLiteral characters.
    std::vector<int> merged;
    for (int item : items) {
      Node& node = prog_.nodes[item];
      if (node.op == Op::Literal && !merged.empty()) {
        Node& last = prog_.nodes[merged.back()];
        // The bytes must lie side by side in the pool for one offset and length to cover them. No
        // node is added inside this loop, so the references stay valid.
        if (last.op == Op::Literal && last.a + last.b == node.a && static_cast<std::size_t>(last.b) < kMaxLiteral) {
          last.b += node.b;
          continue;
        }
      }
      merged.push_back(item);
    }
    // An empty branch, as in "a|" or "()", becomes a node that matches without using any text.
    if (merged.empty()) return add(Op::Empty);
    if (merged.size() == 1) return merged[0];
    int concat = add(Op::Concat);
    prog_.nodes[concat].kids = merged;
    return concat;
  }

  int read_number() {
    int value = -1;
    while (*p_ >= '0' && *p_ <= '9') {
      value = (value < 0 ? 0 : value) * 10 + (*p_ - '0');
      // Stops overflow on long digit strings, yet stays far above kMaxCount, so such a count is
      // still refused.
      if (value > 100000) value = 100000;
      ++p_;
    }
    return value;
  }

  // Wraps the atom once for each repeat that follows, so "a+?" is an optional "a+" and not a lazy
  // one.
  int parse_repeats(int atom) {
    while (is_repeat_here()) {
      int low = 0, high = kUnbounded;
      if (!extended_ && *p_ == '\\') ++p_;
      char op = *p_++;
      if (op == '+') low = 1;
      else if (op == '?') high = 1;
      else if (op == '{') {
        low = read_number();
        // "{3}" means exactly three, so high follows low. After a comma high is read anew: "{2,}"
        // has no limit and "{,4}" starts at 0.
        high = low;
        if (*p_ == ',') {
          ++p_;
          high = read_number();
          if (high < 0) high = kUnbounded;
          if (low < 0) low = 0;
        }
        bool closed = extended_ ? *p_ == '}' : (p_[0] == '\\' && p_[1] == '}');
        if (!closed) {
          // A pattern that ends inside the braces is a brace error. Some other character there is
          // a bad count in extended syntax and a brace error in basic.
          if (!*p_ || (!extended_ && p_[0] == '\\' && !p_[1])) throw CompileError{kRegBrace};
          throw CompileError{extended_ ? kRegBadCount : kRegBrace};
        }
        p_ += extended_ ? 1 : 2;
        // "{}" leaves low at -1 and fails here, as do "{256}" and "{3,2}".
        if (low < 0 || low > kMaxCount || high > kMaxCount || (high != kUnbounded && high < low))
          throw CompileError{kRegBadCount};
      }
      int repeat = add(Op::Repeat, low, high);
      prog_.nodes[repeat].kids.push_back(atom);
      atom = repeat;
    }
    return atom;
  }

  int parse_atom(bool branch_start) {
    char c = *p_;
    if (extended_) {
      switch (c) {
        case '(': {
          ++p_;
          if (depth_ >= kNestingLimit) throw CompileError{kRegNoMemory};
          // Numbered before the contents are parsed, so groups count by their opening parenthesis:
          // in "((a)b)" the outer one is 1. The local copy is needed because inner groups raise
          // group_count.
          int number = ++prog_.group_count;
          int inner = parse_alternation(depth_ + 1);
          if (*p_ != ')') throw CompileError{kRegParen};
          ++p_;
          close_group(number);
          int group = add(Op::Group, number);
          prog_.nodes[group].kids.push_back(inner);
          return group;
        }
        case ')':
          throw CompileError{kRegParen};
        // In extended syntax '^' and '$' are anchors wherever they stand outside brackets.
        case '^': ++p_; return add(Op::Bol);
        case '$': ++p_; return add(Op::Eol);
        default: break;
      }
    } else {
      if (c == '^' && branch_start) {
        ++p_;
        return add(Op::Bol);
      }
      // In basic syntax '$' is an anchor only at the end of the pattern or just before "\)";
      // elsewhere it is an ordinary character.
      if (c == '$' && (!p_[1] || (p_[1] == '\\' && p_[2] == ')'))) {
        ++p_;
        return add(Op::Eol);
      }
      if (c == '\\' && p_[1] == '(') {
        p_ += 2;
        if (depth_ >= kNestingLimit) throw CompileError{kRegNoMemory};
        int number = ++prog_.group_count;
        int inner = parse_branch(depth_ + 1);
        if (!(p_[0] == '\\' && p_[1] == ')')) throw CompileError{kRegParen};
        p_ += 2;
        close_group(number);
        int group = add(Op::Group, number);
        prog_.nodes[group].kids.push_back(inner);
        return group;
      }
    }
    if (c == '.') {
      ++p_;
      return add(Op::Any);
    }
    if (c == '[') {
      ++p_;
      return parse_bracket();
    }
    if (c == '\\') {
      char next = p_[1];
      if (!next) throw CompileError{kRegTrailingBackslash};
      p_ += 2;
      if (next >= '1' && next <= '9') {
        int number = next - '0';
        // Only a group already closed can be referred to; an inner one may close inside an open outer.
        if (static_cast<std::size_t>(number) >= closed_.size() || !closed_[static_cast<std::size_t>(number)])
          throw CompileError{kRegBadBackref};
        return add(Op::Backref, number);
      }
      // A backslash before any other character takes away its meaning, so "\." matches a dot.
      return literal_char(next);
    }
    ++p_;
    return literal_char(c);
  }

  // One member of a bracket expression that stands for a single character: a plain byte, [.c.] or
  // [=c=]. Answers false when the member is a class instead.
  unsigned char bracket_char() {
    if (p_[0] == '[' && (p_[1] == '.' || p_[1] == '=')) {
      char kind = p_[1];
      const char* body = p_ + 2;
      const char* end = body;
      while (*end && !(end[0] == kind && end[1] == ']')) ++end;
      if (!*end) throw CompileError{kRegUnclosedBracket};
      if (end - body != 1) throw CompileError{kRegBadCollate};
      p_ = end + 2;
      return static_cast<unsigned char>(*body);
    }
    // A backslash is an ordinary member here. Callers make sure that p_ is not at the closing NUL,
    // or the pointer would pass the end.
    return static_cast<unsigned char>(*p_++);
  }

  int parse_bracket() {
    std::bitset<256> set;
    bool negate = false;
    if (*p_ == '^') {
      negate = true;
      ++p_;
    }
    bool first = true;
    for (;;) {
      if (!*p_) throw CompileError{kRegUnclosedBracket};
      if (*p_ == ']' && !first) {
        ++p_;
        break;
      }
      // A ']' directly after '[' or "[^" is a member, so "[]a]" holds ']' and 'a'.
      first = false;
      if (p_[0] == '[' && p_[1] == ':') {
        const char* name = p_ + 2;
        const char* end = name;
        while (*end && !(end[0] == ':' && end[1] == ']')) ++end;
        if (!*end) throw CompileError{kRegUnclosedBracket};
        unsigned bits = class_bits_by_name(name, static_cast<std::size_t>(end - name));
        if (!bits) throw CompileError{kRegBadClass};
        for (int c = 0; c < 256; ++c)
          if (char_is(static_cast<unsigned char>(c), bits)) set.set(static_cast<std::size_t>(c));
        p_ = end + 2;
        continue;
      }
      unsigned char low = bracket_char();
      // A '-' just before the closing ']' is no range: "[a-]" holds 'a' and '-'.
      if (p_[0] == '-' && p_[1] && p_[1] != ']') {
        ++p_;
        if (p_[0] == '[' && p_[1] == ':') throw CompileError{kRegBadCollate};
        unsigned char high = bracket_char();
        if (high < low) throw CompileError{kRegBadCollate};
        for (int c = low; c <= high; ++c) set.set(static_cast<std::size_t>(c));
      } else {
        set.set(low);
      }
    }
    // Must come before the negation. "[^a]" first becomes {a, A} and then excludes both; folding
    // afterwards would put 'a' back because 'A' was left in the set.
    if (prog_.flags & kRegIgnoreCase) {
      std::bitset<256> folded = set;
      for (int c = 0; c < 256; ++c)
        if (set.test(static_cast<std::size_t>(c)) && char_is(static_cast<unsigned char>(c), kClassAlpha))
          folded.set(case_swap(static_cast<unsigned char>(c)));
      set = folded;
    }
    if (negate) {
      set.flip();
      // With kRegNewline a negated set does not run across line ends, just as '.' does not.
      if (prog_.flags & kRegNewline) set.reset('\n');
    }
    // The flip above would have let NUL in.
    set.reset(0);
    prog_.sets.push_back(set);
    return add(Op::Set, static_cast<int>(prog_.sets.size()) - 1);
  }

  Program& prog_;
  const char* p_;
  bool extended_;
  int depth_ = 0;
  std::vector<bool> closed_;  // by group number

  // Called after the contents are parsed, so "(a\1)" is refused while "(a)\1" is accepted.
  void close_group(int number) {
    if (closed_.size() <= static_cast<std::size_t>(number)) closed_.resize(static_cast<std::size_t>(number) + 1);
    closed_[static_cast<std::size_t>(number)] = true;
  }
};

// ---- matcher ---------------------------------------------------------------------------------------

struct Cont {
  // What remains to be matched after the current node, as a linked list. Each record is a local of
  // a run, repeat or resume call still in progress, so it must not be kept beyond that call.
  enum Kind { Seq, Rep, RepEmpty, GroupEnd, Final } kind;
  const Node* node;
  // The next child for Seq, and the number of passes including the current one for Rep.
  int index;
  // Where the current pass or group began, and for Final where the search began.
  std::size_t start;
  const Cont* next;
};

// One search over one text. A node succeeds by handing its end position to resume, so the whole
// rest of the match runs inside its call, and coming back with false means "try another way". It
// is made afresh for every regexec, since budget and results are not reset.
class Matcher {
 public:
  Matcher(const Program& program, const char* text, std::size_t length, int flags)
      : prog_(program), text_(text), length_(length), flags_(flags),
        starts_(static_cast<std::size_t>(program.group_count) + 1, -1),
        ends_(static_cast<std::size_t>(program.group_count) + 1, -1) {}

  // 0 match, kRegNoMatch, or kRegNoMemory when the work area ran out.
  int search(std::vector<regmatch_t>& result) {
    const Node& root = prog_.nodes[static_cast<std::size_t>(prog_.root)];
    // A pattern that begins with '^' can match only at the start of the text, so one attempt is
    // enough.
    bool anchored = root.op == Op::Bol || (root.op == Op::Concat && !root.kids.empty() &&
                                           prog_.nodes[static_cast<std::size_t>(root.kids[0])].op == Op::Bol);
    // With kRegNewline '^' also matches after each newline, so later starts must be tried.
    if (prog_.flags & kRegNewline) anchored = false;
    // Includes the position at the end of the text, where an empty match is still possible.
    for (std::size_t start = 0; start <= length_; ++start) {
      std::fill(starts_.begin(), starts_.end(), -1);
      std::fill(ends_.begin(), ends_.end(), -1);
      Cont final_cont{Cont::Final, nullptr, 0, start, nullptr};
      run(&root, start, &final_cont);
      // Asked before found_: when the work area ran out, a match noted so far may not be the
      // longest, so it is not reported.
      if (exhausted_) return kRegNoMemory;
      if (found_) {
        result.assign(starts_.size(), regmatch_t{-1, -1});
        result[0] = regmatch_t{static_cast<std::ptrdiff_t>(start), static_cast<std::ptrdiff_t>(best_end_)};
        for (std::size_t g = 1; g < starts_.size(); ++g) {
          // Groups that took no part keep the pair -1, -1.
          if (best_starts_[g] >= 0 && best_ends_[g] >= 0) result[g] = regmatch_t{best_starts_[g], best_ends_[g]};
        }
        return 0;
      }
      if (anchored) break;
    }
    return kRegNoMatch;
  }

 private:
  // Swaps the case of the first argument only. A caller for whom either side may be the odd one
  // has to ask both ways.
  bool same(unsigned char text_char, unsigned char pattern_char) const {
    if (text_char == pattern_char) return true;
    return (prog_.flags & kRegIgnoreCase) && char_is(text_char, kClassAlpha) && case_swap(text_char) == pattern_char;
  }

  bool single_char_matches(const Node& node, std::size_t pos) const {
    if (pos >= length_) return false;
    unsigned char c = static_cast<unsigned char>(text_[pos]);
    switch (node.op) {
      case Op::Literal: return same(c, static_cast<unsigned char>(prog_.literals[static_cast<std::size_t>(node.a)]));
      case Op::Any: return !(c == '\n' && (prog_.flags & kRegNewline));
      case Op::Set: return prog_.sets[static_cast<std::size_t>(node.a)].test(c);
      default: return false;
    }
  }

  // Nodes that use exactly one character and set no groups; repeats of these can be counted in a
  // plain loop without nested calls.
  static bool is_single_char(const Node& node) {
    return (node.op == Op::Literal && node.b == 1) || node.op == Op::Any || node.op == Op::Set;
  }

  // One frame of the backtracking stack for as long as it lives; over() marks the work area spent.
  class Frame {
   public:
    explicit Frame(Matcher& matcher) : matcher_(matcher) { ++matcher_.frames_; }
    ~Frame() { --matcher_.frames_; }
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;
    bool over() const {
      if (matcher_.frames_ <= kFrameLimit && stack_used(matcher_.stack_base_) < kStackBytes) return false;
      matcher_.exhausted_ = true;
      return true;
    }

   private:
    Matcher& matcher_;
  };

  // The distance is taken without sign, so it does not matter which way the stack grows.
  static std::uintptr_t stack_used(std::uintptr_t base) {
    auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    return base > here ? base - here : here - base;
  }

  // Answers true to stop the whole search: the longest possible match was found or the work area ran out.
  bool run(const Node* node, std::size_t pos, const Cont* k) {
    Frame frame(*this);
    if (frame.over()) return true;
    // The budget is shared by all starts, which bounds the whole search and not just one attempt.
    if (--budget_ < 0) {
      exhausted_ = true;
      return true;
    }
    switch (node->op) {
      case Op::Literal: {
        std::size_t n = static_cast<std::size_t>(node->b);
        if (pos + n > length_) return false;
        const char* lit = prog_.literals.data() + node->a;
        for (std::size_t i = 0; i < n; ++i)
          if (!same(static_cast<unsigned char>(text_[pos + i]), static_cast<unsigned char>(lit[i]))) return false;
        return resume(k, pos + n);
      }
      case Op::Any:
      case Op::Set:
        return single_char_matches(*node, pos) && resume(k, pos + 1);
      case Op::Bol: {
        bool ok = (pos == 0 && !(flags_ & kRegNotBol)) ||
                  ((prog_.flags & kRegNewline) && pos > 0 && text_[pos - 1] == '\n');
        return ok && resume(k, pos);
      }
      case Op::Eol: {
        bool ok = (pos == length_ && !(flags_ & kRegNotEol)) ||
                  ((prog_.flags & kRegNewline) && pos < length_ && text_[pos] == '\n');
        return ok && resume(k, pos);
      }
      case Op::Empty:
        return resume(k, pos);
      case Op::Backref: {
        std::size_t g = static_cast<std::size_t>(node->a);
        // A group that has not taken part matches nothing here, not even the empty text. One that
        // matched the empty text does succeed.
        if (g >= starts_.size() || starts_[g] < 0 || ends_[g] < starts_[g]) return false;
        std::size_t from = static_cast<std::size_t>(starts_[g]);
        std::size_t n = static_cast<std::size_t>(ends_[g]) - from;
        if (pos + n > length_) return false;
        // Compared in both directions, because either occurrence may be the one whose case has to
        // be swapped.
        for (std::size_t i = 0; i < n; ++i)
          if (!same(static_cast<unsigned char>(text_[pos + i]), static_cast<unsigned char>(text_[from + i])) &&
              !same(static_cast<unsigned char>(text_[from + i]), static_cast<unsigned char>(text_[pos + i])))
            return false;
        return resume(k, pos + n);
      }
      case Op::Group: {
        std::size_t g = static_cast<std::size_t>(node->a);
        std::ptrdiff_t old_start = starts_[g], old_end = ends_[g];
        starts_[g] = static_cast<std::ptrdiff_t>(pos);
        ends_[g] = -1;  // a group being matched has no text yet for a back-reference
        Cont c{Cont::GroupEnd, node, 0, pos, k};
        bool stop = run(&prog_.nodes[static_cast<std::size_t>(node->kids[0])], pos, &c);
        // By now the rest of the pattern has been tried as well. The old values go back so that
        // another path does not see this path's group.
        starts_[g] = old_start;
        ends_[g] = old_end;
        return stop;
      }
      case Op::Concat: {
        // The first child runs now; index 1 names the child to go on with. make_concat creates
        // this node only for two or more children.
        Cont c{Cont::Seq, node, 1, 0, k};
        return run(&prog_.nodes[static_cast<std::size_t>(node->kids[0])], pos, &c);
      }
      case Op::Alt:
        // Each branch is followed through the rest of the pattern, and a shorter success does not
        // end the loop: "a|ab" on "abc" notes end 1, then replaces it by end 2.
        for (int kid : node->kids)
          if (run(&prog_.nodes[static_cast<std::size_t>(kid)], pos, k)) return true;
        return false;
      case Op::Repeat: {
        const Node& child = prog_.nodes[static_cast<std::size_t>(node->kids[0])];
        if (is_single_char(child)) {
          std::size_t most = 0;
          std::size_t limit = node->b == kUnbounded ? length_ - pos : static_cast<std::size_t>(node->b);
          while (most < limit && single_char_matches(child, pos + most)) ++most;
          // Counts down from the longest run to the minimum: "a{2,3}" on "aaaa" tries 3 and then
          // 2. When fewer than the minimum were found, the loop does not start.
          for (std::size_t n = most + 1; n-- > static_cast<std::size_t>(node->a);) {
            if (resume(k, pos + n)) return true;
            if (n == 0) break;
          }
          return false;
        }
        return repeat(node, 0, pos, k);
      }
    }
    return false;
  }

  // Repeats any child that may vary in length or set groups; count is the number of passes already
  // done. One more pass is tried before going on, so longer repeats come first.
  bool repeat(const Node* node, int count, std::size_t pos, const Cont* k) {
    Frame frame(*this);
    if (frame.over()) return true;
    const Node* child = &prog_.nodes[static_cast<std::size_t>(node->kids[0])];
    bool more = node->b == kUnbounded || count < node->b;
    if (more) {
      Cont c{Cont::Rep, node, count + 1, pos, k};
      if (run(child, pos, &c)) return true;
    }
    // Below the minimum the repeat may not stop here, and the attempt for a further pass has
    // already failed.
    if (count < node->a) return false;
    if (resume(k, pos)) return true;
    // Last choice: one more pass that matches nothing, for the sub-matches it sets; a back-reference
    // may need them, as in (b|)?\1.
    if (!more) return false;
    Cont c{Cont::RepEmpty, node, count + 1, pos, k};
    return run(child, pos, &c);
  }

  // Goes on with the record k from pos. The records are not altered, so the same chain can be
  // resumed many times while backtracking.
  bool resume(const Cont* k, std::size_t pos) {
    Frame frame(*this);
    if (frame.over()) return true;
    switch (k->kind) {
      case Cont::Seq: {
        // The sequence is finished, so what follows it takes over.
        if (static_cast<std::size_t>(k->index) == k->node->kids.size()) return resume(k->next, pos);
        Cont c{Cont::Seq, k->node, k->index + 1, 0, k->next};
        return run(&prog_.nodes[static_cast<std::size_t>(k->node->kids[static_cast<std::size_t>(k->index)])], pos, &c);
      }
      case Cont::Rep:
        // An empty pass beyond the minimum is left to repeat()'s last choice: here it would never end.
        if (pos == k->start && k->index > k->node->a) return false;
        // Empty passes up to the minimum do count: "(a*){3}" on an empty text makes three of them
        // and then goes on.
        return repeat(k->node, k->index, pos, k->next);
      case Cont::RepEmpty:
        return pos == k->start && resume(k->next, pos);
      case Cont::GroupEnd: {
        std::size_t g = static_cast<std::size_t>(k->node->a);
        std::ptrdiff_t old_end = ends_[g], old_start = starts_[g];
        // The group has its end now, so both bounds are set before the rest runs; a back-reference
        // there can use them.
        starts_[g] = static_cast<std::ptrdiff_t>(k->start);
        ends_[g] = static_cast<std::ptrdiff_t>(pos);
        bool stop = resume(k->next, pos);
        ends_[g] = old_end;
        starts_[g] = old_start;
        return stop;
      }
      case Cont::Final:
        // A match that ends early is turned down here, which sends the search back for one that
        // reaches the end.
        if ((prog_.flags & kRegMatchToEnd) && pos != length_) return false;
        // Only a longer match replaces the noted one. Among equally long ones the first path tried
        // keeps its sub-matches.
        if (!found_ || pos > best_end_) {
          found_ = true;
          best_end_ = pos;
          // Copied at once, since the working bounds are put back while the calls return.
          best_starts_ = starts_;
          best_ends_ = ends_;
        }
        // No match can be longer than one that reaches the end of the text, so the search may
        // stop; otherwise false keeps it looking.
        return pos == length_;
    }
    return false;
  }

  const Program& prog_;
  const char* text_;
  std::size_t length_;
  int flags_;
  std::vector<std::ptrdiff_t> starts_, ends_, best_starts_, best_ends_;
  bool found_ = false;
  std::size_t best_end_ = 0;
  long budget_ = kStepBudget;
  int frames_ = 0;
  // Taken while the Matcher is built, just before the search, so depth is measured from about the
  // caller's frame.
  std::uintptr_t stack_base_ = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  bool exhausted_ = false;
};

// The longest literal that every match must contain: a literal child of the top-level sequence.
void find_must(const Program& program, std::string* must) {
  const Node& root = program.nodes[static_cast<std::size_t>(program.root)];
  auto consider = [&](const Node& node) {
    if (node.op == Op::Literal && static_cast<std::size_t>(node.b) > must->size())
      must->assign(program.literals, static_cast<std::size_t>(node.a), static_cast<std::size_t>(node.b));
  };
  // Only direct children count, because what lies under an alternation or a repeat may be absent
  // from a match. "a*hello.b" gives "hello".
  if (root.op == Op::Concat) {
    for (int kid : root.kids) consider(program.nodes[static_cast<std::size_t>(kid)]);
  } else {
    consider(root);
  }
}

// A plain scan that uses none of the matcher's budget. Its comparison must accept whatever
// Matcher::same accepts, or texts that do match would be turned away.
bool contains_must(const regex_t* compiled, const char* text, std::size_t length) {
  std::size_t n = compiled->must_length;
  if (n > length) return false;
  bool fold = compiled->flags & kRegIgnoreCase;
  for (std::size_t at = 0; at + n <= length; ++at) {
    std::size_t i = 0;
    for (; i < n; ++i) {
      unsigned char t = static_cast<unsigned char>(text[at + i]);
      unsigned char m = static_cast<unsigned char>(compiled->must[i]);
      if (t == m) continue;
      if (fold && char_is(t, kClassAlpha) && case_swap(t) == m) continue;
      break;
    }
    if (i == n) return true;
  }
  return false;
}

}  // namespace

// Starts by overwriting the structure, so one that already holds a compiled expression must go
// through regfree first or its memory is lost.
int regcomp(regex_t* compiled, const char* expression, int flags) {
  if (!compiled || !expression) return kRegNoExpression;
  compiled->program = nullptr;
  compiled->must = nullptr;
  compiled->must_length = 0;
  compiled->re_nsub = 0;
  compiled->flags = flags;
  Program* program = new (std::nothrow) Program;
  if (!program) return kRegNoMemory;
  // Must be set before the Parser is built, as its constructor reads kRegExtended from here.
  program->flags = flags;
  try {
    Parser parser(*program, expression);
    program->root = parser.parse();
    std::string must;
    find_must(*program, &must);
    if (!must.empty()) {
      // Allocated with malloc to go with the free in regfree. The bytes carry no closing NUL and
      // are used with must_length only.
      compiled->must = static_cast<char*>(std::malloc(must.size()));
      if (!compiled->must) throw std::bad_alloc();
      std::memcpy(compiled->must, must.data(), must.size());
      compiled->must_length = must.size();
    }
  } catch (const CompileError& error) {
    delete program;
    return error.code;
  } catch (const std::bad_alloc&) {
    delete program;
    return kRegNoMemory;
  }
  // Attached only once everything has succeeded. After an error program stays null, so regexec
  // refuses the structure and regfree finds nothing to release.
  compiled->program = program;
  compiled->re_nsub = static_cast<std::size_t>(program->group_count);
  return 0;
}

int regexec(const regex_t* compiled, const char* text, std::size_t pair_count, regmatch_t* pairs, int flags) {
  if (!compiled || !compiled->program || !text) return kRegNoExpression;
  // Pairs are filled in only when asked for; with kRegNoSub or a count of 0 the pointer may be
  // null.
  bool report = !(compiled->flags & kRegNoSub) && pair_count > 0;
  if (report && !pairs) return kRegNoExpression;
  std::size_t length = std::strlen(text);
  if (compiled->must_length && !contains_must(compiled, text, length)) return kRegNoMatch;
  try {
    const Program& program = *static_cast<const Program*>(compiled->program);
    Matcher matcher(program, text, length, flags);
    std::vector<regmatch_t> result;
    int status = matcher.search(result);
    if (status != 0) return status;
    if (report) {
      // Entries beyond the last group are set to -1, -1. Without a match the caller's array is
      // left untouched.
      for (std::size_t i = 0; i < pair_count; ++i) pairs[i] = i < result.size() ? result[i] : regmatch_t{-1, -1};
    }
    return 0;
  } catch (const std::bad_alloc&) {
    return kRegNoMemory;
  }
}

// Accepts null. The pointers are cleared afterwards, so a second call releases nothing twice.
void regfree(regex_t* compiled) {
  if (!compiled) return;
  delete static_cast<Program*>(compiled->program);
  std::free(compiled->must);
  compiled->program = nullptr;
  compiled->must = nullptr;
  compiled->must_length = 0;
}

// Answers 1 for yes, 0 for no and -1 for a null line, an unclear answer or an expression that does
// not compile.
int yes_no_answer(const char* line) {
  static regex_t yes, no;
  // The two expressions are compiled on the first call and kept from then on. A failed attempt
  // leaves this false, so the next call tries again.
  static bool compiled = false;
  if (!compiled) {
    if (regcomp(&yes, locale_yes_expression(), kRegExtended) != 0) return -1;
    if (regcomp(&no, locale_no_expression(), kRegExtended) != 0) {
      // The next call compiles both again, so the first one has to be released here.
      regfree(&yes);
      return -1;
    }
    compiled = true;
  }
  if (!line) return -1;
  // "Yes" is tried first and wins if both would match. An error from regexec counts as no match.
  if (regexec(&yes, line, 0, nullptr, 0) == 0) return 1;
  if (regexec(&no, line, 0, nullptr, 0) == 0) return 0;
  return -1;
}

}  // namespace wincp
