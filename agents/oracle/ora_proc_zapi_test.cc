// Stored procedures and functions called by a client-library application through the broker
// stand-in and ora_agent: the procedures live in the stand-in SID's files, so the agent the
// broker starts finds them; IN, OUT and IN OUT values and function values come back, the
// procedure's row reaches the owner's file and a failing call brings its Oracle text.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/oci/oci.h"
#include "process_util.h"
#include "zapi.h"

namespace {

// Gathers the queued errors as "state native text" lines until a call returns something other than
// plain success. Reading uses the records up, so a text needed twice must be kept. A zero
// statement handle serves for errors raised before a statement exists.
std::string Diagnostics(ZAPI_HENV henv, ZAPI_HDBC hdbc, ZAPI_HSTMT hstmt) {
  std::string all;
  char state[6] = "";
  char text[512] = "";
  int32_t native = 0;
  ZAPI_SWORD length = 0;
  while (_ZAPI_Error(henv, hdbc, hstmt, state, &native, text, sizeof text, &length) ==
         SQL_SUCCESS) {
    all += std::string(state) + " " + std::to_string(native) + " " + text + "\n";
  }
  return all;
}

// Builds a database with one table and three stored routines in a temporary directory, starts the
// broker on it and connects through the client library. Each test therefore gets its own database,
// broker and connection, with hstmt_ ready to use.
class OraStoredProcedures : public ::testing::Test {
 protected:
  // The order matters: the database must exist before the agent opens it, the broker must have
  // written its port before zapi.ini can name it, and ZAPIINI must be set before the client
  // library is called. A failed assertion leaves the rest undone, which TearDown allows for.
  void SetUp() override {
    dir_ = proc::TempDir();
    ASSERT_FALSE(dir_.empty());
    std::string home = dir_ + "/oci", out;
    ASSERT_EQ(proc::Run("mkdir '" + home + "'", &out), 0);
    oci_set_home(home.c_str());
    ASSERT_EQ(oci_create_database("PROCS"), 0);
    ASSERT_EQ(oci_create_user("PROCS", "scott", "tiger-9"), 0);
    char path[4096];
    oci_owner_file("PROCS", "SCOTT", path, sizeof path);
    owner_file_ = path;
    // The logon below names no database, so the SID comes from the environment.
    setenv("ORACLE_SID", "PROCS", 1);
    OciLogonArea lda;
    OciHostArea hda;
    ASSERT_EQ(orlon(&lda, &hda, "scott", -1, "tiger-9", -1, 0), 0);
    OciCursorArea cda;
    ASSERT_EQ(oopen(&cda, &lda, nullptr, -1, 20, nullptr, -1), 0);
    // The parse is deferred, so a fault in the statement may not show until oexec.
    ASSERT_EQ(oparse(&cda, "CREATE TABLE audit_log (id NUMBER(9) PRIMARY KEY, qty NUMBER(9))", -1,
                     1, 1),
              0);
    ASSERT_EQ(oexec(&cda), 0);
    oclose(&cda);
    ologof(&lda);
    // The INSERT stores qty as passed and the SELECT then hands back three times that value, so a
    // test can tell the stored number from the returned one.
    ASSERT_EQ(oci_create_procedure(
                  "PROCS", "scott",
                  "CREATE OR REPLACE PROCEDURE record_qty(id IN NUMBER(9), note OUT VARCHAR2(40), "
                  "qty IN OUT NUMBER(9)) AS\nBEGIN\n"
                  "  INSERT INTO audit_log VALUES (:id, :qty);\n"
                  "  SELECT 'row ' || :id || ' had ' || :qty, :qty * 3 INTO :note, :qty "
                  "FROM dual;\nEND record_qty;"),
              0);
    // Adds the argument to the highest id, or to 0 when the table is empty, so the result depends
    // on both the table and the parameter.
    ASSERT_EQ(oci_create_procedure("PROCS", "scott",
                                   "FUNCTION next_id(base NUMBER) RETURN NUMBER IS "
                                   "RETURN (SELECT NVL(MAX(id), 0) FROM audit_log) + :base"),
              0);
    ASSERT_EQ(oci_create_procedure("PROCS", "scott",
                                   "FUNCTION greet(who IN VARCHAR2) RETURN VARCHAR2 AS "
                                   "BEGIN RETURN 'hello, ' || :who; END;"),
              0);
    // Ends this process's direct use of the database; the broker's child processes get the home
    // through their environment instead.
    oci_set_home(nullptr);

    std::ofstream(dir_ + "/qorrqb.ini") << "[Broker]\nAddress = 127.0.0.1\n\n[Agents]\noracle = "
                                        << QOR_ORA_AGENT << " +logfile " << dir_
                                        << "/agent.log\n";
    proc::Options options;
    options.sockets = false;
    // Port 0 lets the system choose a free port, which the ports file then reports.
    options.args = {"-f", dir_ + "/qorrqb.ini", "-P", dir_ + "/ports", "-l", dir_ + "/broker.log",
                    "-p", "0"};
    options.env = {"QOR_OCI_HOME=" + home, "ORACLE_SID=PROCS"};
    ASSERT_TRUE(proc::Start(QOR_BROKER, options, &broker_));
    // Waits for the newline, so that a half-written port number is not read.
    ASSERT_TRUE(proc::WaitForText(dir_ + "/ports", "\n", 10000)) << broker_.Stderr();
    int udp_port = 0;
    std::istringstream(proc::ReadFile(dir_ + "/ports")) >> udp_port;
    std::ofstream(dir_ + "/zapi.ini")
        << "[Protocol TCP]\nBrokerPort=" << udp_port
        << "\n[Communications]\nBrokerTimeout=2\nRetryTimeout=1\nReceiveTimeout=20\n"
        << "[procs]\nHost=127.0.0.1\nServerType=oracle\nDatabase=PROCS\nUserName=scott\n"
        << "Password=tiger-9\n";
    setenv("ZAPIINI", (dir_ + "/zapi.ini").c_str(), 1);
    ASSERT_EQ(_ZAPI_AllocEnv(&henv_), SQL_SUCCESS);
    ASSERT_EQ(_ZAPI_AllocConnect(henv_, &hdbc_), SQL_SUCCESS);
    char out_string[256];
    ZAPI_SWORD out_length = 0;
    ZAPI_RETCODE rc = _ZAPI_DriverConnect(hdbc_, nullptr, "DSN=procs", SQL_NTS, out_string,
                                          sizeof out_string, &out_length, SQL_DRIVER_NOPROMPT);
    ASSERT_TRUE(rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO)
        << Diagnostics(henv_, hdbc_, 0) << proc::ReadFile(dir_ + "/broker.log");
    // Set only once the connection stands, so TearDown does not disconnect one that was never
    // made.
    connected_ = true;
    ASSERT_EQ(_ZAPI_AllocStmt(hdbc_, &hstmt_), SQL_SUCCESS);
  }
  // Also runs after a SetUp that stopped halfway, hence the checks. Handles go in reverse order of
  // creation: statement, connection, environment.
  void TearDown() override {
    if (hstmt_ != 0) _ZAPI_FreeStmt(hstmt_, SQL_DROP);
    if (connected_) _ZAPI_Disconnect(hdbc_);
    if (hdbc_ != 0) _ZAPI_FreeConnect(hdbc_);
    if (henv_ != 0) _ZAPI_FreeEnv(henv_);
    unsetenv("ZAPIINI");
    std::string out;
    proc::Run("rm -rf '" + dir_ + "'", &out);
  }
  std::string Why() { return Diagnostics(henv_, hdbc_, hstmt_); }
  // Reads the owner's file directly, past the agent and broker, so it shows what was really
  // stored. The statement is placed in double quotes for the shell and must not contain any
  // itself.
  std::string Sqlite3(const std::string &sql) {
    std::string out;
    EXPECT_EQ(proc::Run("sqlite3 -batch '" + owner_file_ + "' \"" + sql + "\" 2>&1", &out), 0);
    return out;
  }

  std::string dir_, owner_file_;
  proc::Child broker_;
  ZAPI_HENV henv_ = 0;
  ZAPI_HDBC hdbc_ = 0;
  ZAPI_HSTMT hstmt_ = 0;
  bool connected_ = false;
};

// Follows one argument of each direction through two good calls and one that fails, all from a
// single prepare and a single set of bindings.
TEST_F(OraStoredProcedures, InOutAndInOutArgumentsOfAProcedure) {
  ASSERT_EQ(_ZAPI_Prepare(hstmt_, "{call record_qty(?, ?, ?)}", SQL_NTS), SQL_SUCCESS) << Why();
  ZAPI_SWORD params = 0;
  ASSERT_EQ(_ZAPI_NumParams(hstmt_, &params), SQL_SUCCESS);
  EXPECT_EQ(params, 3);
  int32_t id = 7, qty = 5;
  // A recognisable start value, so a call that never writes the buffer cannot pass.
  char note[64] = "untouched";
  ZAPI_LEN id_length = 0, note_length = 0, qty_length = 0;
  ASSERT_EQ(_ZAPI_BindParameter(hstmt_, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &id, 4,
                                &id_length),
            SQL_SUCCESS);
  ASSERT_EQ(_ZAPI_BindParameter(hstmt_, 2, SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, note,
                                sizeof note, &note_length),
            SQL_SUCCESS);
  ASSERT_EQ(_ZAPI_BindParameter(hstmt_, 3, SQL_PARAM_INPUT_OUTPUT, SQL_C_LONG, SQL_INTEGER, 0, 0,
                                &qty, 4, &qty_length),
            SQL_SUCCESS);
  ZAPI_RETCODE rc = _ZAPI_Execute(hstmt_);
  ASSERT_TRUE(rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) << Why();
  // The note is built before qty is replaced, so it shows 5 while the variable comes back as 5 * 3
  // = 15. The text is 11 characters long without its terminator.
  EXPECT_STREQ(note, "row 7 had 5");
  EXPECT_EQ(note_length, 11);
  EXPECT_EQ(qty, 15);
  EXPECT_EQ(id, 7);
  // Run again with new values from the same buffers.
  id = 8;
  // The first call left 15 in this variable, so it needs a new input value; 2 * 3 gives the 6
  // expected below.
  qty = 2;
  rc = _ZAPI_Execute(hstmt_);
  ASSERT_TRUE(rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) << Why();
  EXPECT_STREQ(note, "row 8 had 2");
  EXPECT_EQ(qty, 6);
  // The file is read by another process, which sees the rows only after the commit.
  ASSERT_EQ(_ZAPI_Transact(henv_, hdbc_, SQL_COMMIT), SQL_SUCCESS) << Why();
  // The stored quantities are the inputs 5 and 2, not the tripled results.
  EXPECT_EQ(Sqlite3("SELECT id, qty FROM audit_log ORDER BY id"), "7|5\n8|2\n");

  // The same key again: the INSERT fails, the Oracle text reaches the application and the call
  // leaves nothing behind.
  _ZAPI_FreeStmt(hstmt_, SQL_CLOSE);
  // id still holds 8, which is already a key in the table. Closing the statement kept both the
  // prepared call and the bindings.
  qty = 9;
  rc = _ZAPI_Execute(hstmt_);
  EXPECT_EQ(rc, SQL_ERROR);
  // Kept in a string because the check and its failure message both need the text.
  std::string why = Why();
  EXPECT_NE(why.find("ORA-00001: unique constraint violated"), std::string::npos) << why;
  // Committing after the failure shows that no part of the failed call was waiting to be stored.
  ASSERT_EQ(_ZAPI_Transact(henv_, hdbc_, SQL_COMMIT), SQL_SUCCESS) << Why();
  EXPECT_EQ(Sqlite3("SELECT id, qty FROM audit_log ORDER BY id"), "7|5\n8|2\n");
}

// Covers a numeric and a character function value, each taken through a leading return marker, and
// then the list of procedures.
TEST_F(OraStoredProcedures, FunctionValuesWithAReturnMarker) {
  ASSERT_EQ(_ZAPI_ExecDirect(hstmt_, "INSERT INTO audit_log VALUES (40, 1)", SQL_NTS), SQL_SUCCESS)
      << Why();
  ASSERT_EQ(_ZAPI_Prepare(hstmt_, "{? = call next_id(?)}", SQL_NTS), SQL_SUCCESS) << Why();
  int32_t next = 0, base = 2;
  ZAPI_LEN next_length = 0, base_length = 0;
  // The return marker counts as parameter 1, which moves the function's own argument to 2.
  ASSERT_EQ(_ZAPI_BindParameter(hstmt_, 1, SQL_PARAM_OUTPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &next,
                                4, &next_length),
            SQL_SUCCESS);
  ASSERT_EQ(_ZAPI_BindParameter(hstmt_, 2, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &base,
                                4, &base_length),
            SQL_SUCCESS);
  ZAPI_RETCODE rc = _ZAPI_Execute(hstmt_);
  ASSERT_TRUE(rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) << Why();
  // The highest id is the 40 inserted above, and the base of 2 makes 42.
  EXPECT_EQ(next, 42);
  // Drops the bindings to next and base before the same statement handle is prepared for another
  // call.
  _ZAPI_FreeStmt(hstmt_, SQL_RESET_PARAMS);
  _ZAPI_FreeStmt(hstmt_, SQL_CLOSE);

  ASSERT_EQ(_ZAPI_Prepare(hstmt_, "{? = call greet(?)}", SQL_NTS), SQL_SUCCESS) << Why();
  char greeting[64] = "", who[16] = "Oracle";
  // Tells the library to measure the input up to its terminator instead of using a given length.
  ZAPI_LEN greeting_length = 0, who_length = SQL_NTS;
  ASSERT_EQ(_ZAPI_BindParameter(hstmt_, 1, SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 60, 0,
                                greeting, sizeof greeting, &greeting_length),
            SQL_SUCCESS);
  ASSERT_EQ(_ZAPI_BindParameter(hstmt_, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 15, 0, who,
                                sizeof who, &who_length),
            SQL_SUCCESS);
  rc = _ZAPI_Execute(hstmt_);
  ASSERT_TRUE(rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) << Why();
  EXPECT_STREQ(greeting, "hello, Oracle");
  // "hello, " is 7 characters and "Oracle" is 6; the terminator is not counted.
  EXPECT_EQ(greeting_length, 13);

  // The catalogue lists the SID's stored procedures too.
  _ZAPI_FreeStmt(hstmt_, SQL_RESET_PARAMS);
  _ZAPI_FreeStmt(hstmt_, SQL_CLOSE);
  // The null catalogue and owner leave those two open, and "%" matches any name.
  ASSERT_EQ(_ZAPI_Procedures(hstmt_, nullptr, 0, nullptr, 0, "%", SQL_NTS), SQL_SUCCESS) << Why();
  std::string names;
  while (_ZAPI_Fetch(hstmt_) == SQL_SUCCESS) {
    char name[64] = "";
    ZAPI_LEN length = 0;
    // Column 3 of this result set is the procedure name.
    _ZAPI_GetCol(hstmt_, 3, SQL_C_CHAR, name, sizeof name, &length);
    names += std::string(name) + " ";
  }
  // Names come back in upper case and sorted, not in the order SetUp created them. The last space
  // comes from the loop.
  EXPECT_EQ(names, "GREET NEXT_ID RECORD_QTY ");
}

}  // namespace
