// The buffered HTML writer of the whois page.
#include "logvane/tools/html_writer.h"

#include <string.h>

#include <string>

#include "logvane/common/error_output.h"

namespace {

// Collects HTML text in one static buffer and passes it to a stream when the next text does not
// fit or a flush is asked for. The tag helpers build their text and hand it to LVWrite, directly
// or through WriteString, so output keeps the order of the calls. Values placed in attributes or
// element text go through Escape first, while LVWrite itself changes nothing. The state is shared
// by the whole process without locking, and bytes still buffered at the end are lost unless the
// caller flushes.
FILE* _pStream = nullptr;
char _aOutBuf[LV_OUT_BUFFER_SIZE];
int _bytesLeft = LV_OUT_BUFFER_SIZE;
// Must stay at _aOutBuf + (LV_OUT_BUFFER_SIZE - _bytesLeft); whatever changes one of the two must
// change the other.
char* _pCurBuf = _aOutBuf;

// Looked up at each write, so a changed stream takes effect at once.
FILE* Stream() { return _pStream != nullptr ? _pStream : stdout; }

// Null gives an empty string, which lets callers pass optional values straight through. '&' in the
// input is escaped too, so text that is already escaped would be escaped twice.
std::string Escape(const char* text) {
  std::string out;
  if (text == nullptr) return out;
  for (const char* p = text; *p != '\0'; ++p) {
    switch (*p) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += *p;
    }
  }
  return out;
}

void WriteString(const std::string& text) { LVWrite(text.c_str()); }

// Shared by the text and password inputs. The type is written as it is because both callers pass a
// literal; a size of -1 means 25.
void WriteTextInput(const char* type, const char* name, const char* value, int size) {
  if (name == nullptr) return;
  WriteString(std::string("<INPUT TYPE=\"") + type + "\" NAME=\"" + Escape(name) + "\" VALUE=\"" +
              Escape(value) + "\" SIZE=\"" + std::to_string(size == -1 ? 25 : size) + "\">\n");
}

}  // namespace

// Does not flush: bytes already buffered go to the new stream, so flush first if they belong to
// the old one.
extern "C" void LVSetHTMLStream(FILE* stream) { _pStream = stream; }

extern "C" int LVFlush(void) {
  int count = LV_OUT_BUFFER_SIZE - _bytesLeft;
  if (count > 0) {
    fwrite(_aOutBuf, 1, static_cast<size_t>(count), Stream());
    fflush(Stream());
  }
  // Count and pointer are reset together, which also makes a second flush in a row answer 0.
  _bytesLeft = LV_OUT_BUFFER_SIZE;
  _pCurBuf = _aOutBuf;
  return count;
}

extern "C" int LVWrite(const char* text) {
  if (text == nullptr) return 0;
  size_t length = strlen(text);
  int flushed = 0;
  // A text that exactly fills the remaining space is still buffered: with 212 bytes left, 212 fit
  // and 213 cause a flush.
  if (length > static_cast<size_t>(_bytesLeft)) {
    flushed = LVFlush();
    // The flush above has already sent the older bytes, so writing directly here keeps the output
    // in order.
    if (length > LV_OUT_BUFFER_SIZE) {
      fwrite(text, 1, length, Stream());
      fflush(Stream());
      // Counts only the bytes flushed from the buffer, not the text just sent: 600 bytes with an
      // empty buffer answer 0.
      return flushed;
    }
  }
  // No terminator is stored; the byte count alone marks the end.
  memcpy(_pCurBuf, text, length);
  _pCurBuf += length;
  _bytesLeft -= static_cast<int>(length);
  return flushed;
}

extern "C" int LVWriteEscaped(const char* text) { return LVWrite(Escape(text).c_str()); }

extern "C" void LVWriteReset(int flush) {
  if (flush) {
    LVFlush();
  } else {
    _bytesLeft = LV_OUT_BUFFER_SIZE;
    _pCurBuf = _aOutBuf;
  }
}

extern "C" int LVBufferedBytes(void) { return LV_OUT_BUFFER_SIZE - _bytesLeft; }

extern "C" void LVWriteHTMLHeader(const LVHTMLHeader* header) {
  // The empty line ends the CGI header, so this must be the first output of the page.
  LVWrite("Content-type: text/html\n\n");
  LVWrite("<HTML>\n<HEAD>\n");
  if (header == nullptr) {
    LVWrite("<TITLE>\nuntitled\n</TITLE>\n</HEAD>\n<BODY>\n");
    // Even without values the body tag is opened, so the caller can continue with content either
    // way.
    return;
  }
  // The meta text is the caller's markup, written as it is.
  if (header->meta != nullptr) WriteString(std::string("<META ") + header->meta + ">\n");
  WriteString("<TITLE>\n" + (header->title != nullptr ? Escape(header->title) : "untitled") +
              "\n</TITLE>\n");
  if (header->baseTarget != nullptr) {
    WriteString("<BASE TARGET = \"" + Escape(header->baseTarget) + "\">\n");
  }
  // The tag stays open until the attributes that are present have been added.
  LVWrite("</HEAD>\n<BODY");
  const std::pair<const char*, const char*> attributes[] = {
      {" BACKGROUND = \"", header->bgImage}, {" BGCOLOR = \"", header->bgColor},
      {" TEXT = \"", header->textColor},     {" LINK = \"", header->linkColor},
      {" VLINK = \"", header->vlinkColor},   {" ALINK = \"", header->alinkColor}};
  for (const auto& [attribute, value] : attributes) {
    // Each attribute text ends with the opening quote; the closing one is added here.
    if (value != nullptr) WriteString(attribute + Escape(value) + "\"");
  }
  LVWrite(">\n");
  if (header->bannerImage != nullptr) {
    WriteString("<CENTER>\n<IMG SRC=\"" + Escape(header->bannerImage) +
                "\" ALT=\"Banner\">\n</CENTER>\n");
  }
}

extern "C" void LVWriteRuler(const LVHTMLHeader* header, int flag) {
  if (header == nullptr) ExitWithError(LV_BAD_ARGUMENT "_LVWriteRuler");
  // The two images do not stand in for each other: with flag set and rulerImage2 null, the plain
  // rule is drawn even if rulerImage is given.
  const char* image = flag ? header->rulerImage2 : header->rulerImage;
  if (image != nullptr) {
    WriteString("<BR>\n<CENTER><IMG SRC=\"" + Escape(image) +
                "\" ALT=\"-----------------\"></CENTER>\n<BR>\n");
  } else {
    LVWrite("<CENTER><HR WIDTH = \"85%\"");
    if (flag == 0) LVWrite(" SIZE = \"4\"");
    LVWrite("></CENTER>\n");
  }
}

extern "C" void LVWriteTable(int width, int border, int spacing, int padding) {
  // The fixed text takes 65 characters and four ints at most 11 each, 109 in all, so 160 bytes are
  // enough.
  char text[160];
  snprintf(text, sizeof text,
           "<TABLE WIDTH = \"%d\" BORDER = \"%d\" CELLSPACING = \"%d\" CELLPADDING = \"%d\">\n",
           width == -1 ? 650 : width, border, spacing, padding);
  LVWrite(text);
}

extern "C" void LVWriteCellDataHeader(int width, int rowSpan, int colSpan, const char* vAlign,
                                      const char* hAlign) {
  // A null alignment is written as an empty attribute rather than left out.
  std::string text = "<TD VALIGN=\"" + Escape(vAlign) + "\" ALIGN=\"" + Escape(hAlign) + "\"";
  if (width > 0) text += " WIDTH=\"" + std::to_string(width) + "\"";
  // A span of 1 or less is left out, since one cell is what HTML assumes anyway.
  if (colSpan > 1) text += " COLSPAN=\"" + std::to_string(colSpan) + "\"";
  if (rowSpan >= 2) {
    text += " ROWSPAN=\"" + std::to_string(rowSpan) + "\">\n";
  } else {
    text += ">\n";
  }
  WriteString(text);
}

// A null action becomes an empty attribute, a null method becomes GET.
extern "C" void LVWriteFormTag(const char* action, const char* method) {
  WriteString("\n<FORM\nACTION=\"" + Escape(action) + "\"\nMETHOD=\"" +
              (method != nullptr ? Escape(method) : std::string("GET")) + "\">\n");
}

extern "C" void LVWriteFormInputTag(const char* type, const char* name, const char* value,
                                    int checked) {
  // Tests for a missing name before anything is written, so no partial tag can appear.
  if (name == nullptr) return;
  WriteString("<INPUT TYPE=\"" + (type != nullptr ? Escape(type) : std::string("TEXT")) +
              "\" NAME=\"" + Escape(name) + "\" VALUE=\"" + Escape(value) + "\"" +
              (checked ? " CHECKED>\n" : ">\n"));
}

extern "C" void LVWriteFormTextTag(const char* name, const char* value, int size) {
  WriteTextInput("TEXT", name, value, size);
}

extern "C" void LVWriteFormPasswordTag(const char* name, const char* value, int size) {
  WriteTextInput("PASSWORD", name, value, size);
}

// Escaping the content keeps a "</TEXTAREA>" inside the text from closing the element early.
// Columns and rows of -1 become 24 and 4.
extern "C" void LVWriteFormTextAreaTag(const char* name, const char* text, int columns, int rows) {
  if (name == nullptr) return;
  WriteString("<TEXTAREA NAME=\"" + Escape(name) + "\" COLS=\"" +
              std::to_string(columns == -1 ? 24 : columns) + "\" ROWS=\"" +
              std::to_string(rows == -1 ? 4 : rows) + "\">" + Escape(text) + "</TEXTAREA>\n");
}

extern "C" int LVWriteMenuOption(const LVMenuOption* option) {
  if (option == nullptr) return 0;
  // Only the value 1 selects an option; other non-zero values do not.
  WriteString("<OPTION VALUE=\"" + Escape(option->value) +
              (option->selected == 1 ? "\" SELECTED>" : "\">") + Escape(option->label) +
              "</OPTION>\n");
  return 1;
}

extern "C" int LVWriteMenuOptions(const LVMenuOption* const* options) {
  if (options == nullptr) return 0;
  // The list needs a null pointer as its last element, because no count is passed. An empty list
  // writes nothing and still answers 1.
  for (; *options != nullptr; ++options) LVWriteMenuOption(*options);
  return 1;
}
