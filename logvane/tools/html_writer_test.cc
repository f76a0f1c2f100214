// Tests of the buffered HTML writer: buffering, every tag helper's text, escaping.
#include "logvane/tools/html_writer.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "logvane/common/fatal_expect.h"

namespace {

// Collects what the writer sends to its stream.
class HtmlWriterTest : public ::testing::Test {
 protected:
  // The writer's buffer outlives each test, so leftovers are dropped before a test starts.
  // open_memstream keeps text_ and size_ pointing at what the stream has collected.
  void SetUp() override {
    stream_ = open_memstream(&text_, &size_);
    LVSetHTMLStream(stream_);
    LVWriteReset(0);
  }
  // The writer lets go of the stream before it is closed. The memory belongs to the test and is
  // freed only after fclose, which may still update text_.
  void TearDown() override {
    LVWriteReset(0);
    LVSetHTMLStream(nullptr);
    fclose(stream_);
    free(text_);
  }
  // What reached the stream so far.
  std::string Sent() {
    // text_ and size_ are current only after a flush of the memory stream. This does not touch the
    // writer's own buffer, so bytes waiting there stay unseen.
    fflush(stream_);
    return std::string(text_, size_);
  }
  // Everything written, after a flush.
  std::string All() {
    // Empties the writer's buffer into the stream first, then reads the stream.
    LVFlush();
    return Sent();
  }
  FILE* stream_ = nullptr;
  char* text_ = nullptr;
  size_t size_ = 0;
};

TEST_F(HtmlWriterTest, BufferingSendsOnlyWhatNoLongerFits) {
  std::string big(600, 'a');
  // Answers 0 although 600 bytes went out, because the buffer held nothing to flush.
  EXPECT_EQ(LVWrite(big.c_str()), 0);
  EXPECT_EQ(Sent(), big);  // longer than the buffer: straight through
  EXPECT_EQ(LVBufferedBytes(), 0);

  std::string first(300, 'b'), second(300, 'c');
  LVWrite(first.c_str());
  // The first 300 bytes fit and only wait in the buffer, so the stream is unchanged.
  EXPECT_EQ(Sent(), big);
  // After the first text 212 bytes are left, too few for 300, so the first text is flushed and the
  // second takes its place.
  EXPECT_EQ(LVWrite(second.c_str()), 300);  // the flush made room
  EXPECT_EQ(Sent(), big + first);
  EXPECT_EQ(LVBufferedBytes(), 300);
  LVWriteReset(0);  // dropped, never written
  // Nothing is left to flush, which shows that the reset dropped the 300 bytes.
  EXPECT_EQ(LVFlush(), 0);
  LVWrite("tail");
  LVWriteReset(1);
  EXPECT_EQ(Sent(), big + first + "tail");
  EXPECT_EQ(LVWrite(nullptr), 0);
  // Exactly 512 bytes still fit an empty buffer.
  std::string full(LV_OUT_BUFFER_SIZE, 'd');
  LVWrite(full.c_str());
  // The buffer is full but not yet flushed; that happens with the next non-empty text or an
  // explicit flush.
  EXPECT_EQ(LVBufferedBytes(), LV_OUT_BUFFER_SIZE);
}

// Runs each helper by itself and compares the complete text it produced. To cover a new helper or
// variant, add a row with a call and its exact output.
TEST_F(HtmlWriterTest, TagHelpers) {
  struct Case {
    // A plain function pointer is enough because the lambdas capture nothing.
    void (*write)();
    const char* text;
  } cases[] = {
      {[] { LVWriteTable(-1, 0, 2, 2); },
       "<TABLE WIDTH = \"650\" BORDER = \"0\" CELLSPACING = \"2\" CELLPADDING = \"2\">\n"},
      {[] { LVWriteCellDataHeader(0, 0, 0, "TOP", "LEFT"); },
       "<TD VALIGN=\"TOP\" ALIGN=\"LEFT\">\n"},
      {[] { LVWriteCellDataHeader(90, 2, 3, "TOP", "RIGHT"); },
       "<TD VALIGN=\"TOP\" ALIGN=\"RIGHT\" WIDTH=\"90\" COLSPAN=\"3\" ROWSPAN=\"2\">\n"},
      {[] { LVWriteFormTag("/x", nullptr); }, "\n<FORM\nACTION=\"/x\"\nMETHOD=\"GET\">\n"},
      {[] { LVWriteFormInputTag(nullptr, "n", nullptr, 1); },
       "<INPUT TYPE=\"TEXT\" NAME=\"n\" VALUE=\"\" CHECKED>\n"},
      {[] { LVWriteFormInputTag("HIDDEN", nullptr, "v", 0); }, ""},
      {[] { LVWriteFormTextTag("q", "a\"b<c>&", -1); },
       "<INPUT TYPE=\"TEXT\" NAME=\"q\" VALUE=\"a&quot;b&lt;c&gt;&amp;\" SIZE=\"25\">\n"},
      {[] { LVWriteFormPasswordTag("p", "s", 8); },
       "<INPUT TYPE=\"PASSWORD\" NAME=\"p\" VALUE=\"s\" SIZE=\"8\">\n"},
      {[] { LVWriteFormTextAreaTag("t", "</TEXTAREA><b>", -1, -1); },
       "<TEXTAREA NAME=\"t\" COLS=\"24\" ROWS=\"4\">&lt;/TEXTAREA&gt;&lt;b&gt;</TEXTAREA>\n"},
      {[] {
         // The options may be locals of the lambda, since their text is copied into the output
         // before the call returns.
         LVMenuOption a = {"a", "A & B", 1}, b = {"b\"", "<i>", 0};
         const LVMenuOption* list[] = {&a, &b, nullptr};
         LVWriteMenuOptions(list);
       },
       "<OPTION VALUE=\"a\" SELECTED>A &amp; B</OPTION>\n"
       "<OPTION VALUE=\"b&quot;\">&lt;i&gt;</OPTION>\n"},
      {[] {
         // Empty braces set all pointers to null, so both calls fall back to the plain rule, and
         // only flag 0 adds SIZE.
         LVHTMLHeader header = {};
         LVWriteRuler(&header, 0);
         LVWriteRuler(&header, 1);
       },
       "<CENTER><HR WIDTH = \"85%\" SIZE = \"4\"></CENTER>\n<CENTER><HR WIDTH = \"85%\"></CENTER>\n"},
      {[] {
         LVHTMLHeader header = {};
         // Both images are set, so the expected "/r2.gif" shows that the flag makes the choice.
         header.rulerImage = "/r1.gif";
         header.rulerImage2 = "/r2.gif";
         LVWriteRuler(&header, 1);
       },
       "<BR>\n<CENTER><IMG SRC=\"/r2.gif\" ALT=\"-----------------\"></CENTER>\n<BR>\n"},
      {[] {
         LVHTMLHeader header = {};
         // Only two attributes are given; the others must vanish entirely, and the missing title
         // becomes "untitled".
         header.bgColor = "#FFF";
         header.alinkColor = "red";
         LVWriteHTMLHeader(&header);
       },
       "Content-type: text/html\n\n<HTML>\n<HEAD>\n<TITLE>\nuntitled\n</TITLE>\n</HEAD>\n"
       "<BODY BGCOLOR = \"#FFF\" ALINK = \"red\">\n"},
      {[] {
         LVHTMLHeader header = {};
         header.title = "T<1>";
         // The quotes must come through unchanged here, while the angle brackets in the title are
         // escaped.
         header.meta = "NAME=\"x\"";
         header.baseTarget = "main";
         header.bgImage = "/bg.gif";
         header.bannerImage = "/b.gif";
         header.textColor = "black";
         header.linkColor = "blue";
         header.vlinkColor = "purple";
         LVWriteHTMLHeader(&header);
       },
       "Content-type: text/html\n\n<HTML>\n<HEAD>\n<META NAME=\"x\">\n<TITLE>\nT&lt;1&gt;\n"
       "</TITLE>\n<BASE TARGET = \"main\">\n</HEAD>\n<BODY BACKGROUND = \"/bg.gif\" TEXT = "
       "\"black\" LINK = \"blue\" VLINK = \"purple\">\n<CENTER>\n<IMG SRC=\"/b.gif\" "
       "ALT=\"Banner\">\n</CENTER>\n"},
  };
  for (const Case& c : cases) {
    LVWriteReset(0);
    // The stream keeps the output of earlier cases, so the length before the call marks where this
    // case's text begins.
    size_t before = Sent().size();
    c.write();
    EXPECT_EQ(All().substr(before), c.text);
  }
  EXPECT_EQ(LVWriteMenuOption(nullptr), 0);
  // A null list answers 0, unlike an empty one.
  EXPECT_EQ(LVWriteMenuOptions(nullptr), 0);
  // LVWrite stays raw: the caller's markup.
  LVWrite("<B>&</B>");
  // The markup is 8 characters long, so the tail of the output is compared. The second All() finds
  // an empty buffer and adds nothing.
  EXPECT_EQ(All().substr(All().size() - 8), "<B>&</B>");
}

TEST(HtmlWriterFatal, RulerWithoutValues) {
  // The expected name has a leading underscore because the writer reports it that way.
  EXPECT_FATAL(LVWriteRuler(nullptr, 0),
               "\nLogvane Error:\nInvalid argument(s) to function:\n_LVWriteRuler");
}

}  // namespace
