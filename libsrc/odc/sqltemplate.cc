// Expands SQL templates into a memory pool: argument inserts and conditionals by level.
#include "odc/sqltemplate.h"

#include <string.h>

namespace {

const unsigned char kMark = 0xFF;

struct Mark {
  unsigned char code = 0;
  unsigned char level = 0;
  unsigned char test = 0;
  unsigned char arg = 0;
};

// Operand bytes that follow the code byte. Codes outside the table carry none, so an unknown
// mark costs exactly its two bytes.
int OperandCount(unsigned char code) {
  switch (code) {
    case SQLT_INSERT:
      return 1;
    case SQLT_IF:
    case SQLT_ELSEIF:
      return 3;
    case SQLT_ELSE:
    case SQLT_END:
      return 1;
    default:
      return 0;
  }
}

class Expander {
 public:
  Expander(mpl_pool *pool, const unsigned char *tmpl, char **args, int count)
      : pool_(pool), p_(tmpl), args_(args), count_(count) {}

  void Run() {
    while (*p_ != 0) {
      if (*p_ != kMark) {
        // Copy the whole run of plain bytes in one grow.
        const unsigned char *start = p_;
        while (*p_ != 0 && *p_ != kMark) ++p_;
        mpl_grow(pool_, start, static_cast<size_t>(p_ - start));
        continue;
      }
      Mark m;
      if (!ReadMark(&m)) break;
      switch (m.code) {
        case SQLT_INSERT:
          Insert(m.arg);
          break;
        case SQLT_IF:
          if (!Test(m.test, m.arg)) SearchBranch(m.level);
          break;
        case SQLT_ELSEIF:
        case SQLT_ELSE:
          // The branch before this one was taken: the rest of the conditional is dropped.
          SkipPastEnd(m.level);
          break;
        default:
          // End marks reached while copying, and unknown codes, vanish.
          break;
      }
    }
    char zero = 0;
    mpl_grow(pool_, &zero, 1);
  }

 private:
  // Reads the mark at p_ (which points at 0xFF) and moves past it. A zero byte inside a mark is
  // taken as the template's end, so a cut-off template never reads past its terminator.
  bool ReadMark(Mark *m) {
    const unsigned char *q = p_ + 1;
    if (*q == 0) {
      p_ = q;
      return false;
    }
    m->code = *q++;
    unsigned char operand[3] = {0, 0, 0};
    int n = OperandCount(m->code);
    for (int i = 0; i < n; ++i) {
      if (*q == 0) {
        p_ = q;
        return false;
      }
      operand[i] = *q++;
    }
    p_ = q;
    if (m->code == SQLT_INSERT) {
      m->arg = operand[0];
    } else {
      m->level = operand[0];
      m->test = operand[1];
      m->arg = operand[2];
    }
    return true;
  }

  // Moves to the next mark of any kind; false at the template's end.
  bool NextMark(Mark *m) {
    for (;;) {
      while (*p_ != 0 && *p_ != kMark) ++p_;
      if (*p_ == 0) return false;
      if (ReadMark(m)) return true;
      if (*p_ == 0) return false;
    }
  }

  // A false test: find the level's next else-if that holds, its else, or its end.
  void SearchBranch(unsigned char level) {
    Mark m;
    while (NextMark(&m)) {
      if (m.level != level) continue;
      if (m.code == SQLT_ELSEIF) {
        if (Test(m.test, m.arg)) return;
      } else if (m.code == SQLT_ELSE || m.code == SQLT_END) {
        return;
      }
    }
  }

  void SkipPastEnd(unsigned char level) {
    Mark m;
    while (NextMark(&m)) {
      if (m.code == SQLT_END && m.level == level) return;
    }
  }

  bool Missing(unsigned char n) const { return n == 0 || n > count_ || args_ == nullptr; }

  void Insert(unsigned char n) {
    if (Missing(n)) {
      mpl_grow(pool_, "NULL", 4);
      return;
    }
    const char *text = args_[n - 1];
    if (text != nullptr) mpl_grow(pool_, text, strlen(text));
  }

  bool Test(unsigned char test, unsigned char n) {
    static char empty[1] = {0};
    char *text = Missing(n) ? empty : args_[n - 1];
    switch (test) {
      case SQLT_BLANK:
        return FBlank(text) != 0;
      case SQLT_NOTBLANK:
        return FBlank(text) == 0;
      case SQLT_WILD:
        return FWild(text) != 0;
      case SQLT_NOWILD:
        return FWild(text) == 0;
      default:
        return false;
    }
  }

  mpl_pool *pool_;
  const unsigned char *p_;
  char **args_;
  int count_;
};

}  // namespace

extern "C" int BuildSQLDynamic(mpl_pool *pool, const SqlTemplate *tmpl, char **args, int count) {
  static const unsigned char kEmpty[1] = {0};
  const unsigned char *start =
      tmpl != nullptr ? reinterpret_cast<const unsigned char *>(tmpl) : kEmpty;
  Expander(pool, start, args, count).Run();
  return 0;
}

extern "C" int FBlank(const char *text) {
  if (text == nullptr) return 1;
  for (; *text != 0; ++text) {
    if (*text != ' ') return 0;
  }
  return 1;
}

extern "C" int FWild(char *text) {
  if (text == nullptr) return 0;
  bool escaped = false;
  for (const char *p = text; *p != 0; ++p) {
    if (*p != '_' && *p != '%') continue;
    if (p == text || p[-1] != '\\') return 1;
    escaped = true;
  }
  if (escaped) {
    // Only escaped wildcards: the text is a plain name, so drop the escapes in place.
    char *out = text;
    for (const char *p = text; *p != 0; ++p) {
      if (*p == '\\' && (p[1] == '_' || p[1] == '%')) continue;
      *out++ = *p;
    }
    *out = 0;
  }
  return 0;
}
