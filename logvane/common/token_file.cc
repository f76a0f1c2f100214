// The token-file lexer and the directive and parameter readers over it.
#include "logvane/common/token_file.h"

#include <string.h>

#include "logvane/common/error_output.h"
#include "logvane/common/program.h"

namespace {

// The reader's state; one token file is read at a time.
FILE* _pFile = nullptr;
char _aLineBuf[TOKEN_LINE_SIZE];
size_t line_length = 0;        // characters of the current line in _aLineBuf
size_t pBuf = 0;               // read position in the line
bool have_line = false;        // false: the next token needs a fresh line
int32_t prevToken = TOKEN_NONE;

// Reads one piece of at most TOKEN_LINE_SIZE - 1 characters, ending after a newline; answers
// its length, 0 at the end of the file. Works on bytes, so a NUL in the file costs nothing.
size_t ReadPiece() {
  size_t length = 0;
  while (length < TOKEN_LINE_SIZE - 1) {
    int c = getc(_pFile);
    if (c == EOF) break;
    _aLineBuf[length++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  return length;
}

// Reads the next line that fits the buffer, skipping overlong ones whole; false at the end.
bool ReadLine() {
  if (_pFile == nullptr) return false;
  bool in_overlong = false;
  for (;;) {
    size_t length = ReadPiece();
    if (length == 0) return false;
    bool ends_line = _aLineBuf[length - 1] == '\n';
    if (in_overlong) {
      if (ends_line || length < TOKEN_LINE_SIZE - 1) in_overlong = false;
      continue;
    }
    if (length == TOKEN_LINE_SIZE - 1 && !ends_line) {
      in_overlong = true;
      continue;
    }
    line_length = length;
    pBuf = 0;
    have_line = true;
    return true;
  }
}

// Appends text to buffer (TOKEN_TEXT_SIZE bytes), after a comma when with_comma is set; what
// does not fit is cut off.
void AppendWord(char* buffer, const char* text, bool with_comma) {
  size_t used = strlen(buffer);
  if (with_comma && used < TOKEN_TEXT_SIZE - 1) buffer[used++] = ',';
  size_t room = TOKEN_TEXT_SIZE - 1 - used;
  size_t length = strnlen(text, room);
  memcpy(buffer + used, text, length);
  buffer[used + length] = '\0';
}

void CopyWord(char* buffer, const char* text) {
  buffer[0] = '\0';
  AppendWord(buffer, text, false);
}

}  // namespace

extern "C" void ResetLineBuffer(void) {
  have_line = false;
  line_length = 0;
  pBuf = 0;
  _aLineBuf[0] = '\0';
}

extern "C" FILE* OpenTokenFile(const char* path) {
  if (path == nullptr) ExitWithError(LV_BAD_ARGUMENT "OpenTokenFile");
  FILE* file = fopen(path, "r");
  if (file == nullptr) ExitWithError(LV_CANT_READ, path);
  if (_pFile != nullptr) fclose(_pFile);
  _pFile = file;
  ResetLineBuffer();
  return file;
}

extern "C" void CloseTokenFile(void) {
  if (_pFile != nullptr) {
    fclose(_pFile);
    _pFile = nullptr;
  }
  ResetLineBuffer();
}

extern "C" int _GetNextToken(Token* token) {
  if (token == nullptr) ExitWithError(LV_BAD_ARGUMENT "_GetNextToken");

  if (!have_line || pBuf >= line_length) {
    if (!ReadLine()) {
      have_line = false;
      // The last line had no newline and its last word came back as "nothing complete":
      // hand it over once more as a word, in the caller's unchanged record.
      if (prevToken == TOKEN_NONE) {
        prevToken = TOKEN_WORD;
        token->kind = TOKEN_WORD;
        return 1;
      }
      token->kind = TOKEN_END_OF_FILE;
      token->text[0] = '\0';
      prevToken = TOKEN_END_OF_FILE;
      return 0;
    }
  }

  token->text[0] = '\0';
  size_t text_length = 0;
  auto append = [&](char c) {
    if (text_length < TOKEN_TEXT_SIZE - 1) {
      token->text[text_length++] = c;
      token->text[text_length] = '\0';
    }
  };
  bool in_quote = prevToken == TOKEN_DQUOTE;
  bool in_word = false;
  int32_t kind = TOKEN_NONE;

  while (pBuf < line_length) {
    char c = _aLineBuf[pBuf];
    if (in_quote && c != '"') {
      append(c);
      ++pBuf;
      in_word = true;
      continue;
    }
    switch (c) {
      case ' ':
      case '\t':
      case '\n':
        if (in_word) {
          kind = TOKEN_WORD;
        } else {
          ++pBuf;
          if (c == '\n') {
            append(c);
            kind = TOKEN_NEWLINE;
          }
        }
        break;
      case '"':
        if (in_quote) {
          // The closing quote is dropped; the word goes on with what follows it.
          ++pBuf;
          in_quote = false;
          in_word = true;
        } else if (in_word) {
          kind = TOKEN_WORD;
        } else {
          append(c);
          ++pBuf;
          kind = TOKEN_DQUOTE;
        }
        break;
      case ';':
        if (in_word) {
          kind = TOKEN_WORD;
        } else {
          while (pBuf < line_length && _aLineBuf[pBuf] == ';') {
            append(';');
            ++pBuf;
          }
          kind = TOKEN_SEMICOLON;
        }
        break;
      case '#':
      case '\'':
      case ',':
      case '<':
      case '=':
      case '>':
        if (in_word) {
          kind = TOKEN_WORD;
        } else {
          append(c);
          ++pBuf;
          kind = c == '#'    ? TOKEN_COMMENT
                 : c == '\'' ? TOKEN_QUOTE
                 : c == ','  ? TOKEN_COMMA
                 : c == '<'  ? TOKEN_OPEN_TAG
                 : c == '='  ? TOKEN_EQUALS
                             : TOKEN_CLOSE_TAG;
        }
        break;
      default:
        append(c);
        ++pBuf;
        in_word = true;
        break;
    }
    if (kind != TOKEN_NONE) break;
  }
  token->kind = kind;
  prevToken = kind;
  return 1;
}

namespace {

// The comment and tag bookkeeping that both readers share: a '#' comment runs to the newline,
// and a tag is complete at the '>' that brings its nesting count down from 1.
class TagTracker {
 public:
  enum Step {
    kTaken,         // a comment or tag token, or any token inside a comment
    kCommentEnded,  // the newline that ends a comment
    kTagClosed,     // the '>' that completes a tag
    kOther          // a word, newline or other token outside comments, for the reader
  };

  Step Take(int32_t kind) {
    if (in_comment_) {
      if (kind != TOKEN_NEWLINE) return kTaken;
      in_comment_ = false;
      return kCommentEnded;
    }
    switch (kind) {
      case TOKEN_COMMENT:
        in_comment_ = true;
        return kTaken;
      case TOKEN_OPEN_TAG:
        in_tag_ = true;
        ++nesting_;
        return kTaken;
      case TOKEN_CLOSE_TAG:
        if (nesting_-- == 1 && in_tag_) {
          in_tag_ = false;
          return kTagClosed;
        }
        return kTaken;
      default:
        return kOther;
    }
  }

  bool in_tag() const { return in_tag_; }

 private:
  bool in_comment_ = false;
  bool in_tag_ = false;
  int nesting_ = 0;
};

}  // namespace

extern "C" char* GetNextDirective(char* buffer) {
  if (buffer == nullptr) ExitWithError(LV_BAD_ARGUMENT "GetNextDirective");
  buffer[0] = '\0';
  TagTracker tags;
  bool have_word = false;
  Token token{};
  while (_GetNextToken(&token)) {
    switch (tags.Take(token.kind)) {
      case TagTracker::kTagClosed:
        return buffer;
      case TagTracker::kOther:
        if (token.kind == TOKEN_WORD && tags.in_tag()) {
          AppendWord(buffer, token.text, have_word);
          have_word = true;
        }
        break;
      default:
        break;
    }
  }
  return nullptr;
}

extern "C" char* GetNextDirectiveParam(const char* directive, char* name, char* value) {
  if (directive == nullptr || name == nullptr || value == nullptr) {
    ExitWithError(LV_BAD_ARGUMENT "GetNextDirectiveParam");
  }
  char closing[TOKEN_TEXT_SIZE + 1] = "/";
  strncat(closing, directive, TOKEN_TEXT_SIZE - 1);
  value[0] = '\0';
  name[0] = '\0';
  TagTracker tags;
  bool closing_seen = false;
  bool have_name = false;
  bool have_value = false;
  Token token{};
  while (_GetNextToken(&token)) {
    switch (tags.Take(token.kind)) {
      case TagTracker::kCommentEnded:
        if (have_name) return value;
        break;
      case TagTracker::kTagClosed:
        if (closing_seen) return nullptr;
        break;
      case TagTracker::kOther:
        if (token.kind == TOKEN_NEWLINE && have_name) return value;
        if (token.kind != TOKEN_WORD) break;  // punctuation only separates words
        if (tags.in_tag()) {
          if (stricmp(token.text, closing) == 0) closing_seen = true;
        } else if (!have_name) {
          CopyWord(name, token.text);
          have_name = true;
        } else {
          AppendWord(value, token.text, have_value);
          have_value = true;
        }
        break;
      default:
        break;
    }
  }
  return nullptr;
}
