// Scrollable cursors against the scripted driver standing in for the agent's keyset: the rowset
// arithmetic, ExtendedFetch with its statuses and bindings, SetPos with its checks, the values of
// positioned updates and adds, and values gathered at execution time.
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "zapi/convert.h"
#include "zapi/zapi_test_util.h"

namespace {

// ---- Rowset arithmetic ----

struct PosCase {
  // Here current is the 1-based first row of the present rowset, with 0 for before the start and
  // -1 for after the end; total is -1 while the size of the result is unknown.
  sgn32 type, irow, current, total, size;
  // The start that must come back even when no fetch can follow it: PRIOR from row 1 with ten rows
  // wants 1 - 10 = -9. With an unknown total it may be a start for the agent to resolve, 0 for
  // LAST or the negative row of ABSOLUTE.
  sgn32 wanted;
  int result;
};

// Runs the position arithmetic alone, with no statement or agent, so each edge is pinned by its
// start and its classification together.
TEST(RowsetArithmetic, RequestedPositions) {
  // With 25 rows and a rowset of 10, ABSOLUTE -30 starts at 25 - 30 + 1 = -4 and covers -4 to 5,
  // so it is partly before the result; ABSOLUTE -40 starts at -14 and ends at -5, so it lies
  // wholly before it. NEXT from 11 covers 21 to 30 and runs past row 25, while NEXT from 21 would
  // start at 31, after the end.
  const PosCase cases[] = {
      {SQL_FETCH_NEXT, 0, 1, 25, 10, 11, RQSTD_INSIDE},
      {SQL_FETCH_NEXT, 0, 11, 25, 10, 21, RQSTD_RUNS_PAST},
      {SQL_FETCH_NEXT, 0, 21, 25, 10, 31, RQSTD_AFTER},
      {SQL_FETCH_NEXT, 0, 1, -1, 10, 11, RQSTD_UNKNOWN_FORWARD},
      {SQL_FETCH_FIRST, 0, 21, 25, 10, 1, RQSTD_INSIDE},
      {SQL_FETCH_LAST, 0, 1, 25, 10, 16, RQSTD_INSIDE},
      // A result shorter than the rowset starts at its first row.
      {SQL_FETCH_LAST, 0, 1, 5, 10, 1, RQSTD_INSIDE},
      {SQL_FETCH_LAST, 0, 0, 0, 10, 1, RQSTD_INSIDE},
      {SQL_FETCH_LAST, 0, 1, -1, 10, 0, RQSTD_INSIDE},
      {SQL_FETCH_PRIOR, 0, 1, 25, 10, -9, RQSTD_BEFORE},
      {SQL_FETCH_PRIOR, 0, 5, 25, 10, -5, RQSTD_PARTLY_BEFORE},
      {SQL_FETCH_PRIOR, 0, 21, 25, 10, 11, RQSTD_INSIDE},
      // After the end counts as the row after the last.
      {SQL_FETCH_PRIOR, 0, -1, 25, 10, 16, RQSTD_INSIDE},
      {SQL_FETCH_PRIOR, 0, 11, -1, 10, 1, RQSTD_INSIDE},
      {SQL_FETCH_ABSOLUTE, 0, 11, 25, 10, 0, RQSTD_BEFORE},
      {SQL_FETCH_ABSOLUTE, 7, 11, 25, 10, 7, RQSTD_INSIDE},
      {SQL_FETCH_ABSOLUTE, 26, 1, 25, 10, 26, RQSTD_AFTER},
      {SQL_FETCH_ABSOLUTE, -1, 1, 25, 10, 25, RQSTD_RUNS_PAST},
      {SQL_FETCH_ABSOLUTE, -1, 1, -1, 10, -1, RQSTD_UNKNOWN_FORWARD},
      {SQL_FETCH_ABSOLUTE, -30, 1, 25, 10, -4, RQSTD_PARTLY_BEFORE},
      {SQL_FETCH_ABSOLUTE, -40, 1, 25, 10, -14, RQSTD_BEFORE},
      {SQL_FETCH_RELATIVE, 0, 11, 25, 10, 11, RQSTD_INSIDE},
      {SQL_FETCH_RELATIVE, -3, 11, 25, 10, 8, RQSTD_INSIDE},
      {SQL_FETCH_RELATIVE, 20, 11, 25, 10, 31, RQSTD_AFTER},
      {SQL_FETCH_RELATIVE, 5, 11, -1, 10, 16, RQSTD_UNKNOWN_FORWARD},
      {SQL_FETCH_RELATIVE, -5, 11, -1, 10, 6, RQSTD_INSIDE},
      {9, 3, 11, 25, 10, 0, RQSTD_UNKNOWN_FORWARD},
  };
  for (const PosCase &c : cases) {
    // A value that no case expects, so a path that leaves the output unwritten fails the
    // comparison. Even the unknown fetch type 9 has to store a 0.
    sgn32 wanted = 12345;
    int result = RS_RqstdPosCalc(c.type, c.irow, c.current, c.total, c.size, &wanted);
    EXPECT_EQ(c.result, result) << c.type << " " << c.irow << " from " << c.current;
    EXPECT_EQ(c.wanted, wanted) << c.type << " " << c.irow << " from " << c.current;
  }
}

// Row numbers are 1-based here, and a number outside the rowset must neither write a status nor
// read past the array.
TEST(RowsetArithmetic, RowStatusesOutsideTheRowsetReadAsNoRow) {
  RowSet *rowset = nullptr;
  // A new rowset has no rows yet: row 2, which is never set below, still reads as ROW_NOROW.
  ASSERT_EQ(0, RS_Create(&rowset, 3));
  RS_RowStatusSet(rowset, 1, ROW_DELETED);
  RS_RowStatusSet(rowset, 0, ROW_ERROR); // ignored
  RS_RowStatusSet(rowset, 4, ROW_ERROR); // ignored
  // Row 0 reads the status of row 1, although setting row 0 just before had no effect; had that
  // write landed on row 1, this would read ROW_ERROR.
  EXPECT_EQ(ROW_DELETED, RS_RowStatusGet(rowset, 0));
  EXPECT_EQ(ROW_DELETED, RS_RowStatusGet(rowset, 1));
  EXPECT_EQ(ROW_NOROW, RS_RowStatusGet(rowset, 2));
  EXPECT_EQ(ROW_NOROW, RS_RowStatusGet(rowset, 4));
  EXPECT_EQ(ROW_NOROW, RS_RowStatusGet(nullptr, 1));
  RS_Destroy(&rowset);
}

// ---- Against the scripted agent ----

Coldesc Desc(const char *name, int16_t sqltype, ctype_t ctype, uint32_t length) {
  // The one length serves as transfer length, precision and display size. The memset matters
  // because the fields not set here must be 0 rather than stack contents.
  Coldesc d;
  memset(&d, 0, sizeof d);
  snprintf(d.name, sizeof d.name, "%s", name);
  d.sqltype = sqltype;
  d.ctype = ctype;
  d.transfer_length = length;
  d.precision = length;
  d.display_size = length;
  d.nullable = 1;
  return d;
}

// A keyset of `total` rows (ID = row number, NAME = names[row] or "r<n>") that answers as the
// agent's engine does: a start above 0 is a row, 0 the last rowset, below 0 counted from the end.
class ScrollTest : public ZapiTest {
protected:
  // The base set-up has to come first, as the values written here adjust the script it leaves
  // behind.
  void SetUp() override {
    ZapiTest::SetUp();
    // The mask of fetch directions, with its eight low bits set so that no test is refused a
    // direction by accident. ExtendedFetchRefusals narrows it to 0x1 | 0x2, after which PRIOR is
    // refused.
    script_.integers[DP_INFO_INTEGER(8)] = 0xFF;
    script_.integers[DP_INFO_INTEGER(82)] = 1;
    script_.columns = {Desc("ID", SQL_INTEGER, QOR_C_SLONG, 4),
                       Desc("NAME", SQL_VARCHAR, QOR_C_STRING, 20)};
    // The hook captures the fixture, not its values, so a test may change total_, statuses_,
    // names_ or extra_rows_ between two fetches and the next answer shows the change.
    script_.extended_fetch = [this](sgn32 start, RowSet **rowset, uns32 *rows, sgn32 *total) {
      return Serve(start, rowset, rows, total);
    };
  }

  // Builds one rowset from the fixture's fields. It returns 0 on success, 85 for a start before
  // the first row, 86 for one beyond the last and 16 when an allocation fails; the output
  // arguments are written on success alone.
  int Serve(sgn32 start, RowSet **out, uns32 *rows, sgn32 *total) {
    // The extra rows enlarge the rowset itself, which lets a test play an agent that sends more
    // than it was asked for.
    sgn32 size = Size() + extra_rows_;
    // Turns the requested start into a 0-based index. With 25 rows and a size of 4, start 0 gives
    // 21 (row 22), start -3 gives 22 (row 23) and start -40 gives -15, which is refused as before
    // the result. The max keeps LAST at row 1 when the result is shorter than the rowset.
    sgn32 first = start > 0 ? start - 1 : start == 0 ? std::max(0, total_ - size) : total_ + start;
    if (first < 0) return 85;
    // An empty result ends here too for LAST: the index is 0 and so is total_.
    if (first >= total_) return 86;
    RowSet *rowset = nullptr;
    if (RS_Create(&rowset, size) != 0) return 16;
    // The rows really present: a start of 21 with size 10 gives min(10, 25 - 20) = 5. The
    // remaining rows keep the ROW_NOROW they were created with, which the client passes on in the
    // status array.
    int count = std::min(size, total_ - first);
    Coldesc d[2] = {Desc("ID", SQL_INTEGER, QOR_C_SLONG, 4),
                    Desc("NAME", SQL_VARCHAR, QOR_C_STRING, 20)};
    // The cells are allocated for the full rowset size, not for count, so that the dataset has as
    // many rows as the status array.
    if (AllocDataset(d, 2, static_cast<unsigned>(size), rowset->data) != 0) return 16;
    for (int r = 0; r < count; ++r) {
      int32_t id = first + r + 1;
      // The lookup is by row number in the result, not by place in the rowset, so a status stays
      // with its row wherever the rowset starts. Rows without an entry get 0, plain success.
      rowset->row_status[r] = statuses_.count(id) ? statuses_[id] : 0;
      if (rowset->row_status[r] == ROW_DELETED) continue; // an empty row in its place
      memcpy(Dataset_Cell(&rowset->data->columns[0], r), &id, 4);
      rowset->data->columns[0].indicators[r] = 0;
      std::string name = names_.count(id) ? names_[id] : "r" + std::to_string(id);
      // 21 bytes are the 20 of the column description plus the terminator; a longer name would be
      // cut rather than run into the next cell.
      snprintf(reinterpret_cast<char *>(Dataset_Cell(&rowset->data->columns[1], r)), 21, "%s",
               name.c_str());
      rowset->data->columns[1].indicators[r] = 0;
    }
    // Counts deleted rows as well, since they keep their place in the rowset.
    rowset->data->rows_in_use = static_cast<uns16>(count);
    *out = rowset;
    *rows = static_cast<uns32>(count);
    *total = total_;
    return 0;
  }

  // The rowset size as the agent last heard it, or 1 if the option was never sent. The lookup
  // names the option but no statement, so a second cursor in the same test may be served with the
  // size of the first.
  sgn32 Size() {
    auto sent = script_.set_integers.find(DP_STMT_OPTION(SQL_ROWSET_SIZE));
    return sent == script_.set_integers.end() ? 1 : sent->second;
  }

  // A keyset-driven cursor of the given concurrency and rowset size over an open result.
  ZAPI_HSTMT Open(sgn32 rowset_size, sgn32 concurrency = SQL_CONCUR_VALUES,
                  sgn32 cursor_type = SQL_CURSOR_KEYSET_DRIVEN) {
    // Open also connects, which is why tests take their further cursors from Statement() instead
    // of calling it again. The options go before the execution because they decide what kind of
    // cursor it opens. EXPECT is used since the ASSERT macros cannot return from a function with a
    // result.
    Connect();
    ZAPI_HSTMT hstmt = Statement();
    EXPECT_EQ(SQL_SUCCESS, _ZAPI_SetStmtOption(hstmt, SQL_CURSOR_TYPE, cursor_type));
    EXPECT_EQ(SQL_SUCCESS, _ZAPI_SetStmtOption(hstmt, SQL_CONCURRENCY, concurrency));
    EXPECT_EQ(SQL_SUCCESS, _ZAPI_SetStmtOption(hstmt, SQL_ROWSET_SIZE, rowset_size));
    EXPECT_EQ(SQL_SUCCESS, _ZAPI_ExecDirect(hstmt, "select id, name from t", SQL_NTS));
    return hstmt;
  }

  // Binds ID column-wise into ids_ and NAME into names_buf_ (8 bytes a row).
  void BindBoth(ZAPI_HSTMT hstmt) {
    // The widths 4 and 8 are also the distance between rows in column-wise binding, so they must
    // match the element sizes of the arrays. These arrays hold 12 rows, which limits the rowset
    // size a test may combine with this helper.
    ASSERT_EQ(SQL_SUCCESS, _ZAPI_BindCol(hstmt, 1, SQL_C_LONG, ids_, 4, id_lengths_));
    ASSERT_EQ(SQL_SUCCESS, _ZAPI_BindCol(hstmt, 2, SQL_C_CHAR, names_buf_, 8, name_lengths_));
  }

  // The starts sent with ExtendedFetch, in order.
  std::vector<std::string> Starts() {
    // Picks the calls out of the script's log, where each is a text such as "ExtendedFetch 11";
    // the prefix with its blank is 14 characters. A fetch that the client settles by itself leaves
    // no entry, so the list shows which moves reached the agent. Refreshes appear in it as well.
    std::vector<std::string> out;
    for (const std::string &call : script_.calls)
      if (call.compare(0, 14, "ExtendedFetch ") == 0) out.push_back(call.substr(14));
    return out;
  }

  // Takes one diagnostic off the statement, so successive calls walk through the queue in order.
  std::string State(ZAPI_HSTMT hstmt) { return TakeError(0, 0, hstmt).state; }
  sgn32 RowNumber(ZAPI_HSTMT hstmt) {
    // No row number is negative, so -7 coming back means the option was not written.
    int32_t value = -7;
    EXPECT_EQ(SQL_SUCCESS, _ZAPI_GetStmtOption(hstmt, SQL_ROW_NUMBER, &value));
    return value;
  }

  // The client does not know this number at first; it learns it from the answer to a successful
  // fetch.
  sgn32 total_ = 25;
  sgn32 extra_rows_ = 0; // rows the agent sends beyond the rowset size
  // Both maps use the 1-based row number in the result as their key.
  std::map<int32_t, uns16> statuses_;
  std::map<int32_t, std::string> names_;
  int32_t ids_[12] = {};
  ZAPI_LEN id_lengths_[12] = {};
  char names_buf_[12][8] = {};
  ZAPI_LEN name_lengths_[12] = {};
  ZAPI_ULEN rows_ = 0;
  ZAPI_UWORD status_[12] = {};
};

// Walks one cursor through the fetch types. The order matters, because each start follows from the
// position the fetch before it left, and the first answer tells the client the total.
TEST_F(ScrollTest, NextPriorLastAbsoluteRelativeOverTwentyFiveRows) {
  ZAPI_HSTMT hstmt = Open(10);
  BindBoth(hstmt);
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_ExtendedFetch(hstmt, SQL_FETCH_NEXT, 0, &rows_, status_));
  EXPECT_EQ(10u, rows_);
  EXPECT_EQ(1, ids_[0]);
  EXPECT_EQ(10, ids_[9]);
  EXPECT_STREQ("r10", names_buf_[9]);
  EXPECT_EQ(3, name_lengths_[9]);
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_ExtendedFetch(hstmt, SQL_FETCH_NEXT, 0, &rows_, status_));
  EXPECT_EQ(11, ids_[0]);
  EXPECT_EQ(11, RowNumber(hstmt));
  // Cleared so that the short rowset that follows shows which elements were written and which were
  // left alone.
  memset(ids_, 0, sizeof ids_);
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_ExtendedFetch(hstmt, SQL_FETCH_NEXT, 0, &rows_, status_));
  EXPECT_EQ(5u, rows_);
  EXPECT_EQ(21, ids_[0]);
  EXPECT_EQ(25, ids_[4]);
  EXPECT_EQ(0, ids_[5]); // rows with no row are left alone
  // Row 26 and beyond do not exist, so the last five of the ten statuses are 3, ROW_NOROW, though
  // the fetch itself succeeds.
  std::vector<ZAPI_UWORD> expected = {0, 0, 0, 0, 0, 3, 3, 3, 3, 3};
  EXPECT_EQ(expected, std::vector<ZAPI_UWORD>(status_, status_ + 10));
  // The total is known: the fourth NEXT needs no agent call.
  EXPECT_EQ(SQL_NO_DATA_FOUND, _ZAPI_ExtendedFetch(hstmt, SQL_FETCH_NEXT, 0, &rows_, status_));
  // A fetch without data must still set the row count to 0, or the application would go on reading
  // the five rows of the previous rowset.
  EXPECT_EQ(0u, rows_);
  // The cursor stands after the end, which counts as row 26: 26 - 10 = 16.
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_ExtendedFetch(hstmt, SQL_FETCH_PRIOR, 0, &rows_, status_));
  EXPECT_EQ(16, ids_[0]);
  // Row -1 is 25 - 1 + 1 = 25. The rowset starts there and holds a single row; it is not moved
  // back to be full.
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_ExtendedFetch(hstmt, SQL_FETCH_ABSOLUTE, -1, &rows_, status_));
  EXPECT_EQ(1u, rows_);
  EXPECT_EQ(25, ids_[0]);
  // RELATIVE counts from the first row of the rowset, not from a row within it: 25 - 3 = 22.
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_ExtendedFetch(hstmt, SQL_FETCH_RELATIVE, -3, &rows_, status_));
  EXPECT_EQ(22, ids_[0]);
  // RELATIVE 0 stays in place but reads the rowset again, which gives the second "22" in the list
  // of starts.
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_ExtendedFetch(hstmt, SQL_FETCH_RELATIVE, 0, &rows_, status_));
  EXPECT_EQ(22, ids_[0]);
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_ExtendedFetch(hstmt, SQL_FETCH_FIRST, 0, &rows_, status_));
  // Before the start: no data, and the next NEXT starts over at row 1.
  EXPECT_EQ(SQL_NO_DATA_FOUND, _ZAPI_ExtendedFetch(hstmt, SQL_FETCH_PRIOR, 0, &rows_, status_));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_ExtendedFetch(hstmt, SQL_FETCH_NEXT, 0, &rows_, status_));
  EXPECT_EQ(1, ids_[0]);
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_ExtendedFetch(hstmt, SQL_FETCH_LAST, 0, &rows_, status_));
  EXPECT_EQ(16, ids_[0]);
  // Ten starts for twelve fetches: the two that ended in no data were answered from the known
  // total and the position. LAST was sent as 16, not as 0, for the same reason, 25 - 10 + 1.
  EXPECT_EQ((std::vector<std::string>{"1", "11", "21", "16", "25", "22", "22", "1", "1", "16"}),
            Starts());
}

TEST_F(ScrollTest, BookmarksAndRelativeFromTheEdgesBecomeAbsolute) {
  ZAPI_HSTMT hstmt = Open(5);
  BindBoth(hstmt);
  // From before the start, RELATIVE 4 is row 4; from after the end, RELATIVE -2 counts back.
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_ExtendedFetch(hstmt, SQL_FETCH_RELATIVE, 4, &rows_, status_));
  EXPECT_EQ(4, ids_[0]);
  // Fetch type 8 goes to a bookmark. A bookmark is the row number itself, so 17 goes to the agent
  // as the plain start 17.
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_ExtendedFetch(hstmt, 8, 17, &rows_, status_));
  EXPECT_EQ(17, ids_[0]);
  // The total is known by now, so row 30 of 25 is refused without a call, and the cursor is left
  // after the end for the next step.
  EXPECT_EQ(SQL_NO_DATA_FOUND, _ZAPI_ExtendedFetch(hstmt, SQL_FETCH_ABSOLUTE, 30, &rows_, status_));
  // From after the end, -2 counts as ABSOLUTE -2 would: 25 - 2 + 1 = 24, which leaves rows 24 and
  // 25 in the rowset.
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_ExtendedFetch(hstmt, SQL_FETCH_RELATIVE, -2, &rows_, status_));
  EXPECT_EQ(24, ids_[0]);
  EXPECT_EQ(2u, rows_);
  EXPECT_EQ((std::vector<std::string>{"4", "17", "24"}), Starts());
}

TEST_F(ScrollTest, LastOnAResultShorterThanTheRowsetStartsAtRowOne) {
  // Has to be set before the first fetch, whose answer gives the client its total.
  total_ = 5;
  ZAPI_HSTMT hstmt = Open(10);
  BindBoth(hstmt);
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_ExtendedFetch(hstmt, SQL_FETCH_FIRST, 0, &rows_, status_));
  memset(ids_, 0, sizeof ids_);
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_ExtendedFetch(hstmt, SQL_FETCH_LAST, 0, &rows_, status_));
  EXPECT_EQ(5u, rows_);
  EXPECT_EQ(1, ids_[0]);
  EXPECT_EQ(5, ids_[4]);
  // 5 - 10 + 1 would be -4; the start is raised to 1 so the application gets its five rows at the
  // top of its arrays.
  EXPECT_EQ((std::vector<std::string>{"1", "1"}), Starts());
}

TEST_F(ScrollTest, StartsCountedFromTheEndBeforeTheTotalIsKnown) {
  ZAPI_HSTMT hstmt = Open(4);
  BindBoth(hstmt);
  // The agent resolves LAST (0) and ABSOLUTE -3 itself; the client learns where they started.
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_ExtendedFetch(hstmt, SQL_FETCH_LAST, 0, &rows_, status_));
  // The script takes 25 - 4 = 21 as the index, so the rowset starts at row 22.
  EXPECT_EQ(22, ids_[0]);
  // The client sent 0 and must not keep that as its position. Were it to do so, the PRIOR below
  // would end before the start instead of fetching 22 - 4 = 18.
  EXPECT_EQ(22, RowNumber(hstmt));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_ExtendedFetch(hstmt, SQL_FETCH_PRIOR, 0, &rows_, status_));
  EXPECT_EQ(18, ids_[0]);
  // Position and total belong to the statement, so this cursor starts without the total the first
  // one has learned. It sets no rowset size and therefore moves by one row.
  ZAPI_HSTMT second = Statement();
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_SetStmtOption(second, SQL_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_ExecDirect(second, "select id, name from t", SQL_NTS));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_BindCol(second, 1, SQL_C_LONG, ids_, 4, id_lengths_));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_ExtendedFetch(second, SQL_FETCH_ABSOLUTE, -3, &rows_, status_));
  EXPECT_EQ(23, ids_[0]);
  EXPECT_EQ(23, RowNumber(second));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_ExtendedFetch(second, SQL_FETCH_NEXT, 0, &rows_, status_));
  EXPECT_EQ(24, ids_[0]);
  // "-3" went out unresolved because the second cursor had no total yet; "18" and "24" were
  // computed by the client from the starts it had learned.
  EXPECT_EQ((std::vector<std::string>{"0", "18", "-3", "24"}), Starts());
}

TEST_F(ScrollTest, AgentAnswersBeforeAndAfterTheResultMeanNoData) {
  ZAPI_HSTMT hstmt = Open(10);
  BindBoth(hstmt);
  // Total unknown: the client asks, the agent answers "beyond the end".
  EXPECT_EQ(SQL_NO_DATA_FOUND, _ZAPI_ExtendedFetch(hstmt, SQL_FETCH_ABSOLUTE, 40, &rows_, status_));
  // The object behind the handle is read here because the edges of the result are not visible in
  // the return code: both are SQL_NO_DATA_FOUND.
  StmtObj *stmt = StmtFromHandle(hstmt);
  // -1 is after the end and 0 before the start. They decide where the next NEXT, PRIOR or RELATIVE
  // counts from.
  EXPECT_EQ(-1, stmt->scroll.sc.position);
  EXPECT_EQ(SQL_NO_DATA_FOUND,
            _ZAPI_ExtendedFetch(hstmt, SQL_FETCH_ABSOLUTE, -40, &rows_, status_));
  EXPECT_EQ(0, stmt->scroll.sc.position);
  // ABSOLUTE 0 moves before the start without asking.
  EXPECT_EQ(SQL_NO_DATA_FOUND, _ZAPI_ExtendedFetch(hstmt, SQL_FETCH_ABSOLUTE, 0, &rows_, status_));
  // The request for -40 was sent even after the answer for 40: being told "beyond the end" does
  // not give the client the total.
  EXPECT_EQ((std::vector<std::string>{"40", "-40"}), Starts());
  // An agent failure comes with its texts.
  script_.answer_queue["ExtendedFetch"] = {37};
  // The texts are filed under the statement's cursor, and the state the application sees is taken
  // from the bracketed suffix.
  script_.error_texts[stmt->cursor] = {"bad row select[SQLSTATE:37000]"};
  EXPECT_EQ(SQL_ERROR, _ZAPI_ExtendedFetch(hstmt, SQL_FETCH_FIRST, 0, &rows_, status_));
  EXPECT_EQ("37000", State(hstmt));
}

TEST_F(ScrollTest, StatusesBookmarksAndRetrieveData) {
  // Four rows with four different outcomes: row 1 has no entry and succeeds, the others are
  // deleted, failed and updated.
  statuses_ = {{2, ROW_DELETED}, {3, ROW_ERROR}, {4, ROW_UPDATED}};
  ZAPI_HSTMT hstmt = Open(4);
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_SetStmtOption(hstmt, SQL_USE_BOOKMARKS, 1));
  BindBoth(hstmt);
  uint32_t marks[4] = {};
  ZAPI_LEN mark_lengths[4] = {};
  // Column 0 is the bookmark. The buffer length is 0, yet the elements are filled 4 bytes apart
  // because a fixed type uses its own size.
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_BindCol(hstmt, 0, SQL_C_ULONG, marks, 0, mark_lengths));
  // -1 is no ID of the result, so the elements still holding it afterwards are the rows that were
  // not converted.
  for (int i = 0; i < 4; ++i) ids_[i] = -1;
  // The error row makes the fetch a warning and is not converted; the deleted one neither.
  ASSERT_EQ(SQL_SUCCESS_WITH_INFO, _ZAPI_ExtendedFetch(hstmt, SQL_FETCH_NEXT, 0, &rows_, status_));
  EXPECT_EQ("01S01", State(hstmt));
  EXPECT_EQ((std::vector<ZAPI_UWORD>{0, 1, 5, 2}), std::vector<ZAPI_UWORD>(status_, status_ + 4));
  EXPECT_EQ((std::vector<int32_t>{1, -1, -1, 4}), std::vector<int32_t>(ids_, ids_ + 4));
  // The deleted row still gets its bookmark, the failed one does not: its 0 is the initial value
  // of the array.
  EXPECT_EQ((std::vector<uint32_t>{1, 2, 0, 4}), std::vector<uint32_t>(marks, marks + 4));
  EXPECT_EQ(4, mark_lengths[1]);
  // GetData on the deleted row is refused.
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_SetPos(hstmt, 2, SQL_POSITION, SQL_LOCK_NO_CHANGE));
  int32_t value = 0;
  EXPECT_EQ(SQL_ERROR, _ZAPI_GetCol(hstmt, 1, SQL_C_LONG, &value, 4, nullptr));
  EXPECT_EQ("S1109", State(hstmt));
  // Moves on to an updated row, whose values can be read, unlike those of the deleted one.
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_SetPos(hstmt, 4, SQL_POSITION, SQL_LOCK_NO_CHANGE));
  // A bound cell read again with GetData is read from its start.
  char name[8] = "";
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_GetCol(hstmt, 2, SQL_C_CHAR, name, sizeof name, nullptr));
  EXPECT_STREQ("r4", name);
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_GetCol(hstmt, 1, SQL_C_LONG, &value, 4, nullptr));
  EXPECT_EQ(4, value);
  EXPECT_EQ(4, RowNumber(hstmt));
  int32_t mark = 0;
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_GetStmtOption(hstmt, SQL_GET_BOOKMARK, &mark));
  EXPECT_EQ(4, mark);
  // A recorded call reads as row, operation, lock and, in brackets, the columns sent; a move has
  // none. The refused GetCol in between left no call here.
  EXPECT_EQ("2 0 0 [];4 0 0 []", script_.setpos_calls[0] + ";" + script_.setpos_calls[1]);
  // Without retrieve data only the bookmarks arrive.
  statuses_.clear();
  // Switched on the open cursor and effective from the next fetch, so the result need not be
  // executed again.
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_SetStmtOption(hstmt, SQL_RETRIEVE_DATA, 0));
  for (int i = 0; i < 4; ++i) ids_[i] = -1;
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_ExtendedFetch(hstmt, SQL_FETCH_NEXT, 0, &rows_, status_));
  EXPECT_EQ((std::vector<int32_t>{-1, -1, -1, -1}), std::vector<int32_t>(ids_, ids_ + 4));
  // The bookmarks follow the rowset to rows 5 to 8, which shows that the fetch did move although
  // the IDs kept their -1.
  EXPECT_EQ((std::vector<uint32_t>{5, 6, 7, 8}), std::vector<uint32_t>(marks, marks + 4));
}

TEST_F(ScrollTest, RowWiseAndColumnWiseStrides) {
  ZAPI_HSTMT hstmt = Open(3);
  // Value and length of a row lie side by side, so in this layout both pointers must advance by
  // sizeof(Row), not by the width of the column.
  struct Row {
    int32_t id;
    ZAPI_LEN id_length;
    char name[6];
    ZAPI_LEN name_length;
  } rows[3];
  // The fill makes a value written at a wrong stride show up as a wrong number instead of an
  // innocent 0.
  memset(rows, 0x55, sizeof rows);
  // A bind type other than 0 is the distance in bytes from one row to the next; the columns are
  // then bound by the addresses in the first element.
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_SetStmtOption(hstmt, SQL_BIND_TYPE, sizeof(Row)));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_BindCol(hstmt, 1, SQL_C_LONG, &rows[0].id, 4, &rows[0].id_length));
  ASSERT_EQ(SQL_SUCCESS,
            _ZAPI_BindCol(hstmt, 2, SQL_C_CHAR, rows[0].name, 6, &rows[0].name_length));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_ExtendedFetch(hstmt, SQL_FETCH_ABSOLUTE, 8, &rows_, status_));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(8 + i, rows[i].id);
    EXPECT_EQ(4, rows[i].id_length);
    EXPECT_EQ("r" + std::to_string(8 + i), rows[i].name);
    // Rows 8, 9 and 10 are fetched, so the third name is "r10" with a length of 3. The length
    // excludes the terminator.
    EXPECT_EQ(i == 2 ? 3 : 2, rows[i].name_length);
  }
  // Column-wise: lengths one ZAPI_LEN apart; a fixed type bound with no length takes its size.
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_SetStmtOption(hstmt, SQL_BIND_TYPE, 0));
  // The columns must be bound again after the change of stride, as the old addresses point into
  // the array of structures.
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_BindCol(hstmt, 1, SQL_C_LONG, ids_, 0, id_lengths_));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_BindCol(hstmt, 2, SQL_C_CHAR, names_buf_, 8, name_lengths_));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_ExtendedFetch(hstmt, SQL_FETCH_NEXT, 0, &rows_, status_));
  EXPECT_EQ((std::vector<int32_t>{11, 12, 13}), std::vector<int32_t>(ids_, ids_ + 3));
  EXPECT_EQ((std::vector<ZAPI_LEN>{4, 4, 4}), std::vector<ZAPI_LEN>(id_lengths_, id_lengths_ + 3));
  EXPECT_EQ((std::vector<ZAPI_LEN>{3, 3, 3}),
            std::vector<ZAPI_LEN>(name_lengths_, name_lengths_ + 3));
  // A cut value in a column other than the last still makes the fetch a warning.
  char small[3][3];
  ZAPI_LEN small_lengths[3];
  // Unbinding ID and binding it again after NAME puts it last in the order of binding. Its clean
  // conversion must then not replace the warning that the cut names gave before it.
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_BindCol(hstmt, 1, SQL_C_LONG, nullptr, 0, nullptr));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_BindCol(hstmt, 2, SQL_C_CHAR, small, 3, small_lengths));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_BindCol(hstmt, 1, SQL_C_LONG, ids_, 4, id_lengths_));
  ASSERT_EQ(SQL_SUCCESS_WITH_INFO, _ZAPI_ExtendedFetch(hstmt, SQL_FETCH_NEXT, 0, &rows_, status_));
  EXPECT_EQ("S1004", State(hstmt));
  // Row 14 is "r14"; in 3 bytes there is room for two characters and the terminator. The length
  // still reports the full 3, which tells the application how much was lost.
  EXPECT_STREQ("r1", small[0]);
  EXPECT_EQ(3, small_lengths[0]);
  // ID is converted for the whole rowset, rows 14 to 16, in spite of the cut names.
  EXPECT_EQ(16, ids_[2]);
}

TEST_F(ScrollTest, AnAgentRowsetLargerThanAskedStaysWithinTheApplicationsArrays) {
  ZAPI_HSTMT hstmt = Open(2);
  // The script now answers with 2 + 3 = 5 rows while the application asked for two.
  extra_rows_ = 3;
  // Both arrays have two elements beyond the rowset size. Their fill values must survive, which
  // proves that the client limits its writes by its own rowset size and not by the agent's count.
  std::vector<ZAPI_UWORD> statuses(4, 0xEEEE);
  std::vector<int32_t> ids(4, -1);
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_BindCol(hstmt, 1, SQL_C_LONG, ids.data(), 4, nullptr));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_ExtendedFetch(hstmt, SQL_FETCH_NEXT, 0, &rows_, statuses.data()));
  EXPECT_EQ((std::vector<ZAPI_UWORD>{0, 0, 0xEEEE, 0xEEEE}), statuses);
  EXPECT_EQ((std::vector<int32_t>{1, 2, -1, -1}), ids);
}

TEST_F(ScrollTest, ExtendedFetchRefusals) {
  ZAPI_HSTMT hstmt = Open(10);
  StmtObj *stmt = StmtFromHandle(hstmt);
  struct Case {
    uint32_t type;
    ZAPI_LEN irow;
    ZAPI_UWORD *statuses;
    ZAPI_RETCODE rc;
    const char *state;
  } cases[] = {
      {7, 0, status_, SQL_ERROR, "S1C00"},                     // resume
      {99, 0, status_, SQL_ERROR, "S1106"},                    // no such fetch type
      {SQL_FETCH_NEXT, 0, nullptr, SQL_ERROR, "S1009"},        // no status array
      {8, 0, status_, SQL_ERROR, "S1111"},                     // bookmark 0
      {SQL_FETCH_ABSOLUTE, 0, nullptr, SQL_NO_DATA_FOUND, ""}, // before the start, no call
  };
  // Each refusal leaves a single diagnostic that State() takes away, so one case cannot pass on
  // the text of another. The last case has an empty state: moving before the start is no error,
  // and it needs no status array either.
  for (const Case &c : cases) {
    EXPECT_EQ(c.rc, _ZAPI_ExtendedFetch(hstmt, c.type, c.irow, &rows_, c.statuses)) << c.type;
    if (*c.state != '\0') {
      EXPECT_EQ(c.state, State(hstmt)) << c.type;
    }
  }
  // A direction the agent does not offer.
  script_.integers[DP_INFO_INTEGER(8)] = 0x1 | 0x2;
  // Setting the cached mask to 0 makes the client ask for it again; without this it would go on
  // with the 0xFF it already holds.
  stmt->scroll.fetch_directions = 0;
  EXPECT_EQ(SQL_ERROR, _ZAPI_ExtendedFetch(hstmt, SQL_FETCH_PRIOR, 0, &rows_, status_));
  EXPECT_EQ("S1106", State(hstmt));
  // The mask is asked once.
  int asked = script_.Count("GetDrvParameter 22040008");
  // FIRST is still offered, so this fetch passes the direction check and must do so from the
  // cached mask.
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_ExtendedFetch(hstmt, SQL_FETCH_FIRST, 0, &rows_, status_));
  EXPECT_EQ(asked, script_.Count("GetDrvParameter 22040008"));
  // A keyset smaller than the rowset.
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_SetStmtOption(hstmt, SQL_KEYSET_SIZE, 5));
  // The keyset of 5 is smaller than the rowset of 10. The size is put back to 0 afterwards, or
  // this check would hide the refusals that follow.
  EXPECT_EQ(SQL_ERROR, _ZAPI_ExtendedFetch(hstmt, SQL_FETCH_NEXT, 0, &rows_, status_));
  EXPECT_EQ("S1107", State(hstmt));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_SetStmtOption(hstmt, SQL_KEYSET_SIZE, 0));
  // Parameter arrays.
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_ParamOptions(hstmt, 2, nullptr));
  // With two parameter rows set the fetch is refused; the count is returned to 1 so that the next
  // check meets a statement in order.
  EXPECT_EQ(SQL_ERROR, _ZAPI_ExtendedFetch(hstmt, SQL_FETCH_NEXT, 0, &rows_, status_));
  EXPECT_EQ("IM917", State(hstmt));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_ParamOptions(hstmt, 1, nullptr));
  // No open result.
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_FreeStmt(hstmt, SQL_CLOSE));
  EXPECT_EQ(SQL_ERROR, _ZAPI_ExtendedFetch(hstmt, SQL_FETCH_NEXT, 0, &rows_, status_));
  EXPECT_EQ("24000", State(hstmt));
  // Forward-only cursors go forward only.
  ZAPI_HSTMT forward = Statement();
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_ExecDirect(forward, "select id, name from t", SQL_NTS));
  EXPECT_EQ(SQL_ERROR, _ZAPI_ExtendedFetch(forward, SQL_FETCH_PRIOR, 0, &rows_, status_));
  EXPECT_EQ("S1106", State(forward));
  // Of the whole test a single fetch reached the agent, the FIRST that was meant to succeed. The
  // refusals were decided by the client.
  EXPECT_EQ(1, script_.Count("ExtendedFetch"));
}

TEST_F(ScrollTest, WithoutTheAgentsCapabilityIM001) {
  // Must be set before Open, so that the statement meets an agent without the capability from the
  // start.
  script_.integers[DP_CAP_EXTENDED_FETCH] = 0;
  ZAPI_HSTMT hstmt = Open(2);
  EXPECT_EQ(SQL_ERROR, _ZAPI_ExtendedFetch(hstmt, SQL_FETCH_NEXT, 0, &rows_, status_));
  EXPECT_EQ("IM001", State(hstmt));
  EXPECT_EQ(SQL_ERROR, _ZAPI_SetPos(hstmt, 1, SQL_POSITION, SQL_LOCK_NO_CHANGE));
  EXPECT_EQ("IM001", State(hstmt));
  EXPECT_EQ(0, script_.Count("ExtendedFetch") + script_.Count("SetPos"));
}

TEST_F(ScrollTest, SetPosRefusals) {
  // Six rows in rowsets of four leave a second rowset with two real rows and two empty places,
  // which the last part of the test needs.
  total_ = 6;
  statuses_ = {{2, ROW_DELETED}, {3, ROW_ERROR}};
  ZAPI_HSTMT hstmt = Open(4);
  // Before any rowset.
  EXPECT_EQ(SQL_ERROR, _ZAPI_SetPos(hstmt, 1, SQL_POSITION, SQL_LOCK_NO_CHANGE));
  EXPECT_EQ("24000", State(hstmt));
  BindBoth(hstmt);
  // Row 3 has failed, so the fetch is a warning, but it leaves a valid rowset for the cases to
  // work on.
  ASSERT_EQ(SQL_SUCCESS_WITH_INFO, _ZAPI_ExtendedFetch(hstmt, SQL_FETCH_NEXT, 0, &rows_, status_));
  struct Case {
    uint32_t irow, option, lock;
    const char *state;
  } cases[] = {
      {1, SQL_POSITION, 1, "S1C00"}, // only SQL_LOCK_NO_CHANGE
      {5, SQL_POSITION, 0, "S1107"}, // beyond the rowset
      {70000, SQL_ADD, 0, "S1107"},  // beyond what a row number holds
      {2, SQL_UPDATE, 0, "S1109"},   // deleted
      {2, SQL_DELETE, 0, "S1109"},
      {2, SQL_REFRESH, 0, "S1109"},
      {3, SQL_UPDATE, 0, "S1109"}, // its last operation failed
      {0, SQL_DELETE, 0, "S1109"}, // all rows, two of them unusable
      {1, 5, 0, "S1C00"},          // no such operation
  };
  // The row is relative to the rowset, 1 to 4 here. Row 0 means the whole rowset, so one unusable
  // row in it is enough to refuse the operation.
  for (const Case &c : cases) {
    EXPECT_EQ(SQL_ERROR, _ZAPI_SetPos(hstmt, c.irow, c.option, c.lock))
        << c.irow << "/" << c.option;
    EXPECT_EQ(c.state, State(hstmt)) << c.irow << "/" << c.option;
  }
  // None of the cases reached the agent, so a refused operation cannot have changed a row.
  EXPECT_EQ(0, script_.Count("SetPos"));
  // Update or add with no bound columns.
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_FreeStmt(hstmt, SQL_UNBIND));
  EXPECT_EQ(SQL_ERROR, _ZAPI_SetPos(hstmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE));
  EXPECT_EQ("21S01", State(hstmt));
  // A row with no row behind it (rows 5 to 8 after the last rowset of six).
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_ExtendedFetch(hstmt, SQL_FETCH_NEXT, 0, &rows_, status_));
  EXPECT_EQ(SQL_ERROR, _ZAPI_SetPos(hstmt, 3, SQL_POSITION, SQL_LOCK_NO_CHANGE));
  EXPECT_EQ("S1109", State(hstmt));
  // After the end there is no rowset.
  EXPECT_EQ(SQL_NO_DATA_FOUND, _ZAPI_ExtendedFetch(hstmt, SQL_FETCH_NEXT, 0, &rows_, status_));
  EXPECT_EQ(SQL_ERROR, _ZAPI_SetPos(hstmt, 1, SQL_POSITION, SQL_LOCK_NO_CHANGE));
  EXPECT_EQ("24000", State(hstmt));

  // Read-only cursors change nothing; forward-only ones have no positions.
  ZAPI_HSTMT reader = Statement();
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_SetStmtOption(reader, SQL_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_ExecDirect(reader, "select id, name from t", SQL_NTS));
  // Rowset size 1 here: only row 1 is bound, whatever the agent sends.
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_ExtendedFetch(reader, SQL_FETCH_NEXT, 0, &rows_, status_));
  // A cursor with no concurrency set is read-only, so changes are refused with S1009 even though
  // the row itself is valid.
  for (uint32_t option : {SQL_UPDATE, SQL_DELETE, SQL_ADD}) {
    EXPECT_EQ(SQL_ERROR, _ZAPI_SetPos(reader, 1, option, SQL_LOCK_NO_CHANGE));
    EXPECT_EQ("S1009", State(reader));
  }
  ZAPI_HSTMT forward = Statement();
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_ExecDirect(forward, "select id, name from t", SQL_NTS));
  // A forward-only cursor may use ExtendedFetch with NEXT. It then has a rowset, and still SetPos
  // is refused, here with S1109 rather than the 24000 of a missing rowset.
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_ExtendedFetch(forward, SQL_FETCH_NEXT, 0, &rows_, status_));
  EXPECT_EQ(SQL_ERROR, _ZAPI_SetPos(forward, 1, SQL_POSITION, SQL_LOCK_NO_CHANGE));
  EXPECT_EQ("S1109", State(forward));
}

TEST_F(ScrollTest, DeleteStoresOnlyTheStatusesTheAgentSent) {
  ZAPI_HSTMT hstmt = Open(4);
  BindBoth(hstmt);
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_ExtendedFetch(hstmt, SQL_FETCH_NEXT, 0, &rows_, status_));
  std::vector<uns16> answer = {ROW_DELETED};
  // The hook refers to answer instead of copying it, so each later assignment changes what the
  // next SetPos returns. The array is exactly as long as the answer.
  script_.setpos = [&](sgn32, uns16, uns16 **statuses, uns32 *count) {
    *statuses = static_cast<uns16 *>(malloc(answer.size() * sizeof(uns16)));
    memcpy(*statuses, answer.data(), answer.size() * sizeof(uns16));
    *count = static_cast<uns32>(answer.size());
    return 0;
  };
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_SetPos(hstmt, 3, SQL_DELETE, SQL_LOCK_NO_CHANGE));
  // For a single row the agent's first status belongs to that row: it lands in the third element,
  // not in the first.
  EXPECT_EQ((std::vector<ZAPI_UWORD>{0, 0, 1, 0}), std::vector<ZAPI_UWORD>(status_, status_ + 4));
  EXPECT_EQ("3 3 0 []", script_.setpos_calls.back());
  // The deleted row now refuses an update.
  EXPECT_EQ(SQL_ERROR, _ZAPI_SetPos(hstmt, 3, SQL_UPDATE, SQL_LOCK_NO_CHANGE));
  EXPECT_EQ("S1109", State(hstmt));
  // All rows, but the agent sends two statuses: the other two stay as they were (under ASan a
  // read past the agent's array would stop the test).
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_ExtendedFetch(hstmt, SQL_FETCH_NEXT, 0, &rows_, status_));
  answer = {ROW_DELETED, ROW_ERROR};
  script_.answer_queue["SetPos"] = {81};
  StmtObj *stmt = StmtFromHandle(hstmt);
  // One diagnostic comes from each text, in this order. The first has a state and no words, the
  // second both.
  script_.error_texts[stmt->cursor] = {"[SQLSTATE:01S01]", "locked[SQLSTATE:40001]"};
  EXPECT_EQ(SQL_SUCCESS_WITH_INFO, _ZAPI_SetPos(hstmt, 0, SQL_DELETE, SQL_LOCK_NO_CHANGE));
  // The application's row 0, the whole rowset, goes to the agent as -2.
  EXPECT_EQ("-2 3 0 []", script_.setpos_calls.back());
  EXPECT_EQ((std::vector<ZAPI_UWORD>{1, 5, 0, 0}), std::vector<ZAPI_UWORD>(status_, status_ + 4));
  EXPECT_EQ("01S01", State(hstmt));
  EXPECT_EQ("40001", State(hstmt));
  EXPECT_EQ(SQL_NO_DATA_FOUND, TakeError(0, 0, hstmt).rc);
  // Several rows done, no texts: the agent's code is the warning.
  answer = {ROW_DELETED, ROW_DELETED, ROW_DELETED, ROW_DELETED};
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_ExtendedFetch(hstmt, SQL_FETCH_NEXT, 0, &rows_, status_));
  // Code 92 without texts still succeeds with a warning, 01S04, and the four statuses are stored.
  // Code 87 further down fails the call and becomes IM912.
  script_.answer_queue["SetPos"] = {92};
  EXPECT_EQ(SQL_SUCCESS_WITH_INFO, _ZAPI_SetPos(hstmt, 0, SQL_DELETE, SQL_LOCK_NO_CHANGE));
  EXPECT_EQ("01S04", State(hstmt));
  EXPECT_EQ((std::vector<ZAPI_UWORD>{1, 1, 1, 1}), std::vector<ZAPI_UWORD>(status_, status_ + 4));
  // Any other failure is an error.
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_ExtendedFetch(hstmt, SQL_FETCH_NEXT, 0, &rows_, status_));
  script_.answer_queue["SetPos"] = {87};
  EXPECT_EQ(SQL_ERROR, _ZAPI_SetPos(hstmt, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE));
  EXPECT_EQ("IM912", State(hstmt));
}

TEST_F(ScrollTest, UpdateSendsBoundColumnsInColumnOrderExceptIgnored) {
  ZAPI_HSTMT hstmt = Open(3);
  // Bound name first, id second: the agent still gets columns 1, 2.
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_BindCol(hstmt, 2, SQL_C_CHAR, names_buf_, 8, name_lengths_));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_BindCol(hstmt, 1, SQL_C_LONG, ids_, 4, id_lengths_));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_ExtendedFetch(hstmt, SQL_FETCH_NEXT, 0, &rows_, status_));
  // Answers with one status whatever was asked, so the checks below rest on the values recorded in
  // the call.
  script_.setpos = [](sgn32, uns16, uns16 **statuses, uns32 *count) {
    *statuses = static_cast<uns16 *>(malloc(sizeof(uns16)));
    **statuses = ROW_UPDATED;
    *count = 1;
    return 0;
  };
  snprintf(names_buf_[1], 8, "new");
  name_lengths_[1] = SQL_NTS;
  // 0x41 is chosen to be easy to find in the recorded bytes: as a 4-byte integer, low byte first,
  // it reads 41000000.
  ids_[1] = 0x41;
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_SetPos(hstmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE));
  // Each column is recorded as type/width and its bytes. "new" is sent 4 bytes wide, its three
  // characters and the terminator, not the 8 bytes of the bound buffer.
  EXPECT_EQ("2 2 0 [1,2] 5/4: 41000000 ; 1/4: 6E657700", script_.setpos_calls.back());
  EXPECT_EQ(ROW_UPDATED, status_[1]);
  // SQL_IGNORE leaves the name out; a NULL id goes as NULL.
  name_lengths_[1] = SQL_IGNORE;
  id_lengths_[1] = SQL_NULL_DATA;
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_SetPos(hstmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE));
  // An ignored column is dropped from the column list as well, which is not the same as NULL: the
  // NULL id stays listed and would be written.
  EXPECT_EQ("2 2 0 [1] 5/4: NULL", script_.setpos_calls.back());
  // A length left from a cut fetch counts more than the buffer holds: only the buffer is sent.
  name_lengths_[2] = 50;
  memcpy(names_buf_[2], "12345678", 8);
  id_lengths_[2] = 4;
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_SetPos(hstmt, 3, SQL_UPDATE, SQL_LOCK_NO_CHANGE));
  // The length of 50 is cut to the 8 bytes of the buffer, which has no terminator of its own, so
  // one is added: width 9. The id is the 3 that the fetch stored.
  EXPECT_EQ("3 2 0 [1,2] 5/4: 03000000 ; 1/9: 313233343536373800", script_.setpos_calls.back());
  // All rows: one value row each.
  for (int i = 0; i < 3; ++i) {
    ids_[i] = 100 + i;
    id_lengths_[i] = 4;
    snprintf(names_buf_[i], 8, "n%d", i);
    name_lengths_[i] = 2;
  }
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_SetPos(hstmt, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE));
  // One width serves all rows of a column: two characters plus the terminator make 3. 100, 101 and
  // 102 appear as 64, 65 and 66.
  EXPECT_EQ("-2 2 0 [1,2] 5/4: 64000000 65000000 66000000 ; 1/3: 6E3000 6E3100 6E3200",
            script_.setpos_calls.back());
  // An add of a row beyond the rowset reads that row of the buffers; no position is set for it.
  int32_t ids[5] = {0, 0, 0, 0, 77};
  ZAPI_LEN id_lengths[5] = {4, 4, 4, 4, 4};
  // New arrays of five rows, because an add may name a row beyond the rowset of three and the
  // client then reads element 5 of what is bound.
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_BindCol(hstmt, 1, SQL_C_LONG, ids, 4, id_lengths));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_BindCol(hstmt, 2, SQL_C_CHAR, nullptr, 0, nullptr));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_SetPos(hstmt, 5, SQL_ADD, SQL_LOCK_NO_CHANGE));
  // 77 is 4D, the fifth element. The row number is sent as 5 although the rowset ends at 3.
  EXPECT_EQ("5 4 0 [1] 5/4: 4D000000", script_.setpos_calls.back());
}

TEST_F(ScrollTest, BinaryValuesGoAsLongValues) {
  script_.columns = {Desc("ID", SQL_INTEGER, QOR_C_SLONG, 4),
                     Desc("NAME", SQL_VARCHAR, QOR_C_STRING, 20)};
  ZAPI_HSTMT hstmt = Open(2);
  unsigned char bytes[2][4] = {{1, 2, 3, 4}, {0xAB, 0, 0xCD, 0}};
  ZAPI_LEN lengths[2] = {4, 3};
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_BindCol(hstmt, 2, SQL_C_BINARY, bytes, 4, lengths));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_ExtendedFetch(hstmt, SQL_FETCH_NEXT, 0, &rows_, status_));
  // The fetch has just written the row's text into this buffer, so the bytes to send must be set
  // after it and before SetPos.
  memcpy(bytes[1], "\xAB\x00\xCD", 3);
  lengths[1] = 3;
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_SetPos(hstmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE));
  // The width is that of the LongValue structure, not of the data. The zero byte in the middle
  // survives because the length, 3, says where the value ends, not a terminator.
  EXPECT_EQ("2 2 0 [2] 16/" + std::to_string(sizeof(LongValue)) + ": AB00CD",
            script_.setpos_calls.back());
}

TEST_F(ScrollTest, UpdateWithValuesAtExecution) {
  ZAPI_HSTMT hstmt = Open(3);
  BindBoth(hstmt);
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_ExtendedFetch(hstmt, SQL_FETCH_NEXT, 0, &rows_, status_));
  id_lengths_[1] = 4;
  ids_[1] = 9;
  name_lengths_[1] = SQL_DATA_AT_EXEC;
  // The call stops before the agent is asked: it first needs the name of row 2. The other values
  // are already known, and SetPos is sent once the last piece is in.
  ASSERT_EQ(SQL_NEED_DATA, _ZAPI_SetPos(hstmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE));
  EXPECT_EQ(0, script_.Count("SetPos"));
  // Another positioned update while values are pending is a sequence error.
  EXPECT_EQ(SQL_ERROR, _ZAPI_SetPos(hstmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE));
  EXPECT_EQ("S1010", State(hstmt));
  void *cell = nullptr;
  ASSERT_EQ(SQL_NEED_DATA, _ZAPI_ParamData(hstmt, &cell));
  // ParamData identifies the value it wants by the address of the bound cell in its row, so the
  // application can tell rows apart as well as columns.
  EXPECT_EQ(static_cast<void *>(names_buf_[1]), cell);
  // Pieces are joined in the order they are put, whether their length is given as a count or as
  // SQL_NTS.
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_PutData(hstmt, const_cast<char *>("long"), 4));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_PutData(hstmt, const_cast<char *>(" value"), SQL_NTS));
  EXPECT_EQ(0, script_.Count("SetPos"));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_ParamData(hstmt, &cell));
  // "long value" has 10 characters and is sent 11 wide with the terminator. It need not fit the
  // bound 8-byte buffer, since that buffer only lends its address.
  EXPECT_EQ("2 2 0 [1,2] 5/4: 09000000 ; 1/11: 6C6F6E672076616C756500",
            script_.setpos_calls.back());
  // The state is over: ParamData is out of sequence again.
  EXPECT_EQ(SQL_ERROR, _ZAPI_ParamData(hstmt, &cell));
  EXPECT_EQ("S1010", State(hstmt));

  // Every row of the rowset, two of them at execution (one as NULL), an id of row 3 too.
  for (int i = 0; i < 3; ++i) {
    ids_[i] = i;
    id_lengths_[i] = 4;
    snprintf(names_buf_[i], 8, "k%d", i);
    name_lengths_[i] = SQL_NTS;
  }
  // The form with an announced length is treated like SQL_DATA_AT_EXEC. The 10 is no promise to be
  // kept: four bytes follow.
  name_lengths_[0] = SQL_LEN_DATA_AT_EXEC(10);
  id_lengths_[2] = SQL_DATA_AT_EXEC;
  name_lengths_[2] = SQL_DATA_AT_EXEC;
  ASSERT_EQ(SQL_NEED_DATA, _ZAPI_SetPos(hstmt, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE));
  // Values are asked for row by row, and by column within a row: the name of row 1, then id and
  // name of row 3. Row 2 is complete and is passed over.
  ASSERT_EQ(SQL_NEED_DATA, _ZAPI_ParamData(hstmt, &cell));
  EXPECT_EQ(static_cast<void *>(names_buf_[0]), cell);
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_PutData(hstmt, const_cast<char *>("zero"), 4));
  ASSERT_EQ(SQL_NEED_DATA, _ZAPI_ParamData(hstmt, &cell));
  EXPECT_EQ(static_cast<void *>(&ids_[2]), cell);
  int32_t seven = 7;
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_PutData(hstmt, &seven, 4));
  ASSERT_EQ(SQL_NEED_DATA, _ZAPI_ParamData(hstmt, &cell));
  EXPECT_EQ(static_cast<void *>(names_buf_[2]), cell);
  // With SQL_NULL_DATA as the length the value is NULL and the "x" is not sent.
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_PutData(hstmt, const_cast<char *>("x"), SQL_NULL_DATA));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_ParamData(hstmt, &cell));
  // The width of the name column follows its longest value, "zero" plus terminator, 5. The shorter
  // "k1" is filled up with zero bytes to the same width.
  EXPECT_EQ("-2 2 0 [1,2] 5/4: 00000000 01000000 07000000 ; 1/5: 7A65726F00 6B31000000 NULL",
            script_.setpos_calls.back());
}

TEST_F(ScrollTest, AnAbandonedSetPosLeavesTheParameterRowsAlone) {
  ZAPI_HSTMT hstmt = Open(3);
  BindBoth(hstmt);
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_ExtendedFetch(hstmt, SQL_FETCH_NEXT, 0, &rows_, status_));
  for (int i = 0; i < 3; ++i) name_lengths_[i] = SQL_DATA_AT_EXEC;
  ASSERT_EQ(SQL_NEED_DATA, _ZAPI_SetPos(hstmt, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE));
  // Closing the cursor drops the pending update; the application never supplies the three names.
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_FreeStmt(hstmt, SQL_CLOSE));
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_ExecDirect(hstmt, "select id, name from t", SQL_NTS));
  EXPECT_EQ(SQL_SUCCESS, _ZAPI_ExtendedFetch(hstmt, SQL_FETCH_NEXT, 0, &rows_, status_))
      << State(hstmt);
  // Were the rows of the abandoned update left in param_rows, the statement would look like one
  // with a parameter array, and ExtendedFetch would refuse it with IM917.
  EXPECT_EQ(1, StmtFromHandle(hstmt)->param_rows);
}

TEST_F(ScrollTest, RefreshOneRowOrAll) {
  ZAPI_HSTMT hstmt = Open(3);
  BindBoth(hstmt);
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_ExtendedFetch(hstmt, SQL_FETCH_ABSOLUTE, 4, &rows_, status_));
  // Stands for a change made elsewhere: the application's buffers still hold "r5" and "r6" until a
  // refresh reads the rows again.
  names_[5] = "five";
  names_[6] = "six";
  statuses_[6] = ROW_UPDATED;
  // Row 2 of a rowset that starts at row 4 is row 5. Row 6 changed too, but its name and status
  // must stay old because it was not asked for.
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_SetPos(hstmt, 2, SQL_REFRESH, SQL_LOCK_NO_CHANGE));
  EXPECT_STREQ("five", names_buf_[1]);
  EXPECT_STREQ("r6", names_buf_[2]);
  EXPECT_EQ(0, status_[2]);
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_SetPos(hstmt, 0, SQL_REFRESH, SQL_LOCK_NO_CHANGE));
  EXPECT_STREQ("six", names_buf_[2]);
  EXPECT_EQ(ROW_UPDATED, status_[2]);
  // A refresh of one row also asks for the whole rowset again from its start at 4, and the client
  // then converts just the row wanted.
  EXPECT_EQ((std::vector<std::string>{"4", "4", "4"}), Starts());
  // Refreshing a row reads the row again, it does not move the rowset.
  int32_t value = 0;
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_SetPos(hstmt, 1, SQL_POSITION, SQL_LOCK_NO_CHANGE));
  // Had a refresh moved the rowset, row 1 would no longer be row 4 of the result.
  ASSERT_EQ(SQL_SUCCESS, _ZAPI_GetCol(hstmt, 1, SQL_C_LONG, &value, 4, nullptr));
  EXPECT_EQ(4, value);
}

} // namespace
