// Tests of the PerlConfig reader and the variables tables.
#include "logvane/tools/perl_config.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <string>

#include "logvane/chart/compact_hash.h"

namespace {

TEST(PerlConfig, LinesThatCountAndLinesThatDoNot) {
  struct Case {
    const char* line;
    const char* name;   // null: the line is passed over
    const char* value;
  } cases[] = {
      {"$LvOutURL = \"http://h/out/\";\n", "LvOutURL", "http://h/out/"},
      {"   $BgColor='#FFFFFF' ; # colour\n", "BgColor", "#FFFFFF"},
      {"$Mixed = \"a';", "Mixed", "a"},
      {"$Open = 'text ;", "Open", "text"},
      {"$Plain =  42  ;", "Plain", "42"},
      {"$Empty = ;", "Empty", ""},
      {"$Semi = a;b;", "Semi", "a"},
      {"$Name With Blank   = x;", "Name With Blank", "x"},
      {"$Eq = a=b;", "Eq", "a=b"},
      {"$ = nameless;", nullptr, nullptr},
      {"$NoSemicolon = x\n", nullptr, nullptr},
      {"$NoEquals;\n", nullptr, nullptr},
      {"# $Comment = x;", nullptr, nullptr},
      {"my $x = 1;", nullptr, nullptr},
      {"", nullptr, nullptr},
      {"$Q = \";", "Q", ""},
  };
  for (const Case& c : cases) {
    char name[64], value[64];
    int got = ParsePerlConfigLine(c.line, name, value, sizeof name);
    // A mismatch has to end the test here, since name and value are filled only when the parser
    // answers 1.
    ASSERT_EQ(got, c.name != nullptr ? 1 : 0) << c.line;
    if (c.name != nullptr) {
      EXPECT_STREQ(name, c.name) << c.line;
      EXPECT_STREQ(value, c.value) << c.line;
    }
  }
  // Cut to the buffer, never past it.
  char name[8], value[8];
  // Eight bytes hold seven characters and the terminator, so the 13 characters of the name end as
  // AVeryLo.
  ASSERT_EQ(ParsePerlConfigLine("$AVeryLongName = 'a very long value';", name, value, 8), 1);
  EXPECT_STREQ(name, "AVeryLo");
  EXPECT_STREQ(value, "a very ");
}

TEST(PerlConfig, StreamIntoTableLaterPairsWin) {
  const std::string text =
      "#!/usr/bin/perl\n$A = 'one';\n$B = \"two\";\nprint 1;\n$A = 'three';\n";
  FILE* stream = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  HTab* table = NewHTab(19);
  // Without this callback the table would not know how to release the heap copies that SetVariable
  // puts into its items.
  table->freeValue = FreeVariableValue;
  // The count takes in the second $A although it only replaces a value. The first line and the
  // print line do not begin with a dollar sign and add nothing.
  EXPECT_EQ(ReadPerlConfigStream(stream, table, 2046), 3);
  fclose(stream);
  EXPECT_STREQ(GetVariable(table, "A"), "three");
  EXPECT_STREQ(GetVariable(table, "B"), "two");
  // Names are matched with their case, so "a" does not find "A".
  EXPECT_EQ(GetVariable(table, "a"), nullptr);
  // Two items for three pairs, because the second $A reuses the item of the first.
  EXPECT_EQ(table->itemCount, 2u);
  KillHTab(table);
}

}  // namespace
