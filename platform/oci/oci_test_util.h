// Test fixture for the Oracle client stand-in: a temporary home with one SID and its users.
#ifndef PLATFORM_OCI_OCI_TEST_UTIL_H
#define PLATFORM_OCI_OCI_TEST_UTIL_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/oci/oci.h"

// Gives each test a private database home with the users clerk and other, and a live logon as
// clerk in lda_. SetUp builds the home before logging on, and TearDown logs off before deleting
// it. Run and Query each open a cursor of their own through Open, on lda_ unless the test passes
// another logon, and close it before returning. Shell goes round the client calls and looks at a
// database file directly.
class OciFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so this must be a writable array, and home_ is copied
    // from it only afterwards.
    char pattern[] = "/tmp/oci_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    home_ = pattern;
    oci_set_home(home_.c_str());
    setenv("ORACLE_SID", "ORCL", 1);
    ASSERT_EQ(oci_create_database("ORCL"), 0);
    ASSERT_EQ(oci_create_user("ORCL", "clerk", "pass-7"), 0);
    ASSERT_EQ(oci_create_user("ORCL", "other", "secret"), 0);
    oci_clear_faults();
    oci_clear_procedures();
    oci_reset_counts();
    ASSERT_EQ(Logon(&lda_, "clerk", "pass-7"), 0);
  }
  void TearDown() override {
    ologof(&lda_);
    oci_clear_faults();
    oci_clear_procedures();
    oci_set_home(nullptr);
    std::string command = "rm -rf '" + home_ + "'";
    if (std::system(command.c_str()) != 0) ADD_FAILURE() << "cannot remove " << home_;
  }

  int Logon(OciLogonArea *lda, const char *user, const char *password) {
    return orlon(lda, &hda_, user, -1, password, -1, 0);
  }
  // Opens a cursor on the logon (default: the fixture's).
  OciCursorArea Open(OciLogonArea *lda = nullptr) {
    OciCursorArea cda;
    EXPECT_EQ(oopen(&cda, lda != nullptr ? lda : &lda_, nullptr, -1, 20, nullptr, -1), 0);
    return cda;
  }
  // Parses and runs one statement on a new cursor; answers the first failing code.
  int Run(const std::string &sql, OciLogonArea *lda = nullptr) {
    OciCursorArea cda = Open(lda);
    int rc = oparse(&cda, sql.c_str(), -1, 1, 1);
    // A parse error skips the execute and becomes the result; the cursor is closed either way.
    if (rc == 0) rc = oexec(&cda);
    oclose(&cda);
    return rc;
  }
  // The rows of a query as texts ("NULL" for NULL), columns joined by "|".
  std::vector<std::string> Query(const std::string &sql, OciLogonArea *lda = nullptr) {
    std::vector<std::string> rows;
    OciCursorArea cda = Open(lda);
    int rc = oparse(&cda, sql.c_str(), -1, 1, 1);
    EXPECT_EQ(rc, 0) << sql;
    if (rc != 0) {
      oclose(&cda);
      return rows;
    }
    int columns = 0;
    // Positions count from 1 and the first failing odescr ends the loop: with two columns,
    // position 3 fails and columns stays 2.
    for (;; ++columns) {
      int32_t size, display, name_length = 41;
      int16_t type, precision, scale, nulls;
      char name[41];
      if (odescr(&cda, columns + 1, &size, &type, name, &name_length, &display, &precision,
                 &scale, &nulls) != 0) {
        break;
      }
    }
    // odefin is handed addresses inside these vectors and ofen fills them later, so none may be
    // resized before the cursor is closed.
    std::vector<std::vector<char>> buffers(columns, std::vector<char>(4001));
    std::vector<int16_t> indicators(columns);
    std::vector<uint16_t> lengths(columns), codes(columns);
    for (int i = 0; i < columns; ++i) {
      EXPECT_EQ(odefin(&cda, i + 1, buffers[i].data(), 4001, 5, 0, &indicators[i], nullptr, -1,
                       -1, &lengths[i], &codes[i]),
                0);
    }
    EXPECT_EQ(oexec(&cda), 0) << sql;
    while (ofen(&cda, 1) == 0) {
      std::string row;
      for (int i = 0; i < columns; ++i) {
        if (i > 0) row += "|";
        // An indicator of -1 marks NULL, so a row of 7 and NULL becomes "7|NULL".
        row += indicators[i] == -1 ? "NULL" : buffers[i].data();
      }
      rows.push_back(row);
    }
    oclose(&cda);
    return rows;
  }
  std::string OwnerFile(const char *owner) {
    char path[4096];
    oci_owner_file("ORCL", owner, path, sizeof path);
    return path;
  }
  // Output of the sqlite3 shell run on a file.
  static std::string Shell(const std::string &file, const std::string &sql) {
    // The double quotes let SQL literals in single quotes reach sqlite3 intact; 2>&1 puts its
    // error messages in the result too.
    std::string command = std::string("sqlite3 '") + file + "' \"" + sql + "\" 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    std::string out;
    if (pipe == nullptr) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
  }

  std::string home_;
  OciLogonArea lda_;
  // Logon passes its address to orlon, so it is a member that lasts until TearDown has logged off.
  OciHostArea hda_;
};

#endif
