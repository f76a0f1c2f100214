// Reader of token files: the tagged-section catalogues (search engines, whois servers) that
// hold one parameter per line.
#ifndef LOGVANE_COMMON_TOKEN_FILE_H_
#define LOGVANE_COMMON_TOKEN_FILE_H_

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

// Size of a token's text and of the callers' name, value and directive buffers.
#define TOKEN_TEXT_SIZE 512
// Size of the line buffer: lines of up to 1022 characters and their newline are read whole,
// longer ones are skipped.
#define TOKEN_LINE_SIZE 1024

// Kinds of token that _GetNextToken returns.
enum {
  TOKEN_NONE = 0,        // the line ended before a token was complete
  TOKEN_WORD = 1,
  TOKEN_COMMENT = 3,     // '#'
  TOKEN_OPEN_TAG = 4,    // '<'
  TOKEN_CLOSE_TAG = 5,   // '>'
  TOKEN_NEWLINE = 6,
  TOKEN_SEMICOLON = 7,   // a run of ';'
  TOKEN_COMMA = 8,
  TOKEN_EQUALS = 9,
  TOKEN_QUOTE = 11,      // a single quote
  TOKEN_DQUOTE = 12,     // a double quote that opens a quoted word
  TOKEN_END_OF_FILE = 13
};

typedef struct Token {
  int32_t kind;
  char text[TOKEN_TEXT_SIZE];
} Token;

// Opens path as the current token file (only one is open at a time) and empties the line
// buffer. A null path or a file that cannot be read is fatal.
FILE* OpenTokenFile(const char* path);
// Closes the current file, when one is open, and empties the line buffer.
void CloseTokenFile(void);
// Makes the next token come from a freshly read line.
void ResetLineBuffer(void);
// The words of the next tag joined by commas ("SEARCHENGINE,Finder", "/SEARCHENGINE") in
// buffer (TOKEN_TEXT_SIZE bytes), or null at the end of the file. A null buffer is fatal.
char* GetNextDirective(char* buffer);
// The next parameter line of the current section of directive: its first word in name, its
// further words joined by commas in value (both TOKEN_TEXT_SIZE bytes); answers value, or
// null at the section's closing tag (consumed) or the end of the file. Null arguments are fatal.
char* GetNextDirectiveParam(const char* directive, char* name, char* value);
// The lexer: 1 while tokens come, 0 at the end of the file (kind TOKEN_END_OF_FILE). A null
// token is fatal.
int _GetNextToken(Token* token);

#ifdef __cplusplus
}
#endif

#endif  // LOGVANE_COMMON_TOKEN_FILE_H_
