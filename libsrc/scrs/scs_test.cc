// Tests of the scrollable-cursor engine over SQLite through unixODBC: keysets, scrolling, rows
// changed by another connection, positioned operations, concurrency and refusals.
#include <dirent.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scrs/odbc_test_driver.h"
#include "scrs/scs.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SCS_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define SCS_TEST_ASAN 1
#endif
#ifdef SCS_TEST_ASAN
#include <sanitizer/allocator_interface.h>
#endif

extern "C" HandleTable crsHandles;

namespace {

DBI *Driver() {
  static DBI dbi;
  static bool installed = false;
  if (!installed) {
    odbctest::Install(&dbi);
    installed = true;
  }
  return &dbi;
}

DriverOps *Ops() { return Driver()->ops; }

std::string g_dir;
std::string g_path;

void Exec(sqlite3 *db, const std::string &sql) {
  char *error = nullptr;
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << sql << ": " << (error ? error : "");
  sqlite3_free(error);
}

// A second connection, as another application would have.
struct Peer {
  sqlite3 *db = nullptr;
  Peer() { EXPECT_EQ(sqlite3_open(g_path.c_str(), &db), SQLITE_OK); sqlite3_busy_timeout(db, 5000); }
  ~Peer() { sqlite3_close(db); }
  void Run(const std::string &sql) { Exec(db, sql); }
  std::vector<std::string> Rows(const std::string &sql) {
    std::vector<std::string> out;
    sqlite3_stmt *st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::string row;
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        if (c > 0) row += "|";
        const unsigned char *t = sqlite3_column_text(st, c);
        row += t != nullptr ? reinterpret_cast<const char *>(t) : "NULL";
      }
      out.push_back(row);
    }
    sqlite3_finalize(st);
    return out;
  }
};

const int kSizes[] = {0, 1, 199, 200, 201, 5000, 5001, 12000};

class Engine : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/scs_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    g_dir = tmpl;
    g_path = g_dir + "/db.sqlite";
    Peer peer;
    peer.Run("BEGIN");
    for (int size : kSizes) {
      std::string t = "k" + std::to_string(size);
      peer.Run("CREATE TABLE " + t + " (id INTEGER PRIMARY KEY, v INTEGER, name TEXT)");
      peer.Run("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
               std::to_string(size) + ") INSERT INTO " + t +
               " SELECT i, (i * 37) % 101, 'n' || i FROM n WHERE " + std::to_string(size) + " > 0");
    }
    peer.Run("CREATE TABLE k50000 (id INTEGER PRIMARY KEY, v INTEGER, name TEXT)");
    peer.Run("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50000) "
             "INSERT INTO k50000 SELECT i, i % 7, 'n' || i FROM n");
    peer.Run("CREATE TABLE MY_T (id INTEGER PRIMARY KEY, name TEXT)");
    peer.Run("CREATE TABLE MYXT (id INTEGER PRIMARY KEY, other TEXT)");
    peer.Run("COMMIT");
  }
  static void TearDownTestSuite() {
    unlink(g_path.c_str());
    rmdir(g_dir.c_str());
  }

  void SetUp() override {
    Driver();
    odbctest::Opts() = odbctest::Options();
    odbctest::Calls().clear();
    connection_ = odbctest::Open(g_path);
    ASSERT_NE(connection_, 0u);
  }
  void TearDown() override {
    for (handle_t h : cursors_) Ops()->EndCursor(h);
    odbctest::Close(connection_);
  }

  handle_t Cursor(int rowset = 1, int concurrency = 3) {
    handle_t h = 0;
    EXPECT_EQ(Ops()->Cursor(connection_, &h), 0);
    EXPECT_EQ(odbctest::SetOption(h, 6, 1), 0);
    EXPECT_EQ(odbctest::SetOption(h, 7, concurrency), 0);
    EXPECT_EQ(odbctest::SetOption(h, 9, rowset), 0);
    cursors_.push_back(h);
    return h;
  }
  void End(handle_t h) {
    Ops()->EndCursor(h);
    cursors_.erase(std::find(cursors_.begin(), cursors_.end(), h));
  }
  int Run(handle_t h, const std::string &sql) {
    int rc = Ops()->Prepare(h, sql.c_str());
    return rc != 0 ? rc : Ops()->Execute(h);
  }

  struct Fetched {
    int rc = 0;
    std::vector<std::string> rows;  // first column of each row, "NULL" for an empty row
    std::vector<int> statuses;
    int32_t total = 0;
  };
  Fetched Fetch(handle_t h, int32_t position) {
    Fetched f;
    RowSet *rs = nullptr;
    uns32 rows = 0;
    f.rc = Ops()->ExtendedFetch(h, &rs, position, &rows, &f.total);
    if (rs == nullptr) return f;
    for (unsigned r = 0; r < rows; ++r) f.rows.push_back(Cell(rs->data, 0, r));
    for (int i = 0; i < rs->row_count; ++i) f.statuses.push_back(rs->row_status[i]);
    RS_Destroy(&rs);
    return f;
  }
  static std::string Cell(const Dataset *set, unsigned c, unsigned r) {
    const Coldata &col = set->columns[c];
    if (col.indicators[r] != 0) return "NULL";
    if (col.ctype == QOR_C_SLONG) {
      sgn32 v;
      memcpy(&v, Dataset_Cell(&col, r), 4);
      return std::to_string(v);
    }
    return reinterpret_cast<const char *>(Dataset_Cell(&col, r));
  }

  // A one-row data set of texts for SetPos (column values as strings).
  static Dataset *Values(const std::vector<std::vector<std::string>> &rows) {
    auto *set = static_cast<Dataset *>(calloc(1, sizeof(Dataset)));
    unsigned columns = static_cast<unsigned>(rows[0].size());
    Dataset_Init(set, columns);
    set->columns_in_use = static_cast<uns16>(columns);
    for (unsigned c = 0; c < columns; ++c) {
      set->columns[c].ctype = QOR_C_STRING;
      set->columns[c].element_length = 64;
      Coldata_Init(&set->columns[c], static_cast<unsigned>(rows.size()));
      for (unsigned r = 0; r < rows.size(); ++r) {
        snprintf(reinterpret_cast<char *>(Dataset_Cell(&set->columns[c], r)), 64, "%s", rows[r][c].c_str());
        set->columns[c].indicators[r] = 0;
      }
    }
    set->rows_allocated = set->rows_in_use = static_cast<uns16>(rows.size());
    return set;
  }
  static uns16 *Columns(std::vector<uns16> numbers) {
    auto *out = static_cast<uns16 *>(malloc(sizeof(uns16) * (numbers.size() + 1)));
    for (size_t i = 0; i < numbers.size(); ++i) out[i] = numbers[i];
    return out;
  }
  struct PosResult {
    int rc;
    std::vector<int> statuses;
  };
  PosResult SetPos(handle_t h, int32_t row, uns16 op, Dataset *values = nullptr,
                   std::vector<uns16> columns = {}) {
    uns16 *statuses = nullptr;
    uns32 count = 0;
    uns16 *cols = columns.empty() ? nullptr : Columns(columns);
    PosResult r;
    r.rc = Ops()->SetPos(h, row, op, 0, &statuses, &count, values, cols, static_cast<uns32>(columns.size()));
    for (uns32 i = 0; statuses != nullptr && i < count; ++i) r.statuses.push_back(statuses[i]);
    free(statuses);
    return r;
  }
  static std::vector<std::string> QueueStates(handle_t h) {
    std::vector<std::string> out;
    DriverCursorHead *head = static_cast<DriverCursorHead *>(HandleValidate(&crsHandles, h));
    for (ErrorMsg *m = head->errors.first; m != nullptr; m = m->next) out.push_back(m->sqlstate);
    return out;
  }

  uint32_t connection_ = 0;
  std::vector<handle_t> cursors_;
};

// Expected rows of a rowset, from SQLite itself.
std::vector<std::string> Expected(Peer &peer, const std::string &table, int start, int rs) {
  return peer.Rows("SELECT id FROM " + table + " ORDER BY v, id LIMIT " + std::to_string(rs) +
                   " OFFSET " + std::to_string(start - 1));
}

// Sets the keyset window for one test (none: the default) and puts the old value back.
struct WindowSetting {
  std::string old;
  bool had = false;
  explicit WindowSetting(const char *keys) {
    const char *now = getenv(KS_WINDOW_SETTING);
    had = now != nullptr;
    if (had) old = now;
    if (keys != nullptr) setenv(KS_WINDOW_SETTING, keys, 1); else unsetenv(KS_WINDOW_SETTING);
  }
  ~WindowSetting() {
    if (had) setenv(KS_WINDOW_SETTING, old.c_str(), 1); else unsetenv(KS_WINDOW_SETTING);
  }
};

TEST_F(Engine, EveryRowsetMatchesLimitOffset) {
  Peer peer;
  // The default window and one smaller than a rowset's neighbourhood, which moves at most fetches.
  for (const char *window : {static_cast<const char *>(nullptr), "300"})
  for (int size : kSizes) {
    WindowSetting setting(window);
    std::string table = "k" + std::to_string(size);
    for (int rs : {1, 4, 10, 100}) {
      handle_t h = Cursor(rs);
      ASSERT_EQ(Run(h, "SELECT id, v, name FROM " + table + " ORDER BY v"), 0) << table;
      std::vector<int32_t> positions = {1, 2, size / 2, size, size - rs + 1, 0, -1, -rs, size + 1, -size - 1};
      for (int32_t p : positions) {
        Fetched f = Fetch(h, p);
        int start = p > 0 ? p : p == 0 ? std::max(size - rs, 0) + 1 : size + p + 1;
        SCOPED_TRACE(table + " rowset " + std::to_string(rs) + " position " + std::to_string(p));
        if (start < 1) {
          EXPECT_EQ(f.rc, 85);
          continue;
        }
        if (start > size) {
          EXPECT_EQ(f.rc, 86);
          continue;
        }
        ASSERT_EQ(f.rc, 0);
        EXPECT_EQ(f.total, size);
        std::vector<std::string> want = Expected(peer, table, start, rs);
        EXPECT_EQ(f.rows, want);
        ASSERT_EQ(f.statuses.size(), static_cast<size_t>(rs));
        for (int i = 0; i < rs; ++i) EXPECT_EQ(f.statuses[i], i < static_cast<int>(want.size()) ? 0 : 3);
      }
      ScsCursorState *state = scs_StateOf(h);
      if (size <= KS_MEMORY_KEYS) {
        // A keyset that fits in memory is never reloaded and has no cache files.
        EXPECT_EQ(state->keyset->window_start, 0);
        EXPECT_EQ(state->keyset->data_file, nullptr);
      }
      End(h);
    }
  }
}

TEST_F(Engine, WindowOfALargeKeysetIsCentredOnTheRowset) {
  WindowSetting setting("5000");
  handle_t h = Cursor(10);
  ASSERT_EQ(Run(h, "SELECT id FROM k12000"), 0);
  ScsCursorState *state = scs_StateOf(h);
  EXPECT_EQ(state->keyset->window_start, -1);
  EXPECT_EQ(Fetch(h, 9001).rc, 0);
  EXPECT_EQ(state->keyset->window_start, 6505);
  EXPECT_EQ(state->keyset->keys->rows_in_use, KS_MEMORY_KEYS);
  Fetched f = Fetch(h, 1);
  EXPECT_EQ(state->keyset->window_start, 0);
  EXPECT_EQ(f.rows.front(), "1");
}

TEST_F(Engine, WindowNearTheEndStartsEarlierToHoldAllItMay) {
  WindowSetting setting("5000");
  handle_t h = Cursor(10);
  ASSERT_EQ(Run(h, "SELECT id FROM k12000"), 0);
  ScsCursorState *state = scs_StateOf(h);
  ASSERT_EQ(Fetch(h, 11000).rc, 0);
  EXPECT_EQ(state->keyset->window_start, 7000);
  EXPECT_EQ(state->keyset->keys->rows_in_use, 5000);
}

// By default a keyset of narrow keys is loaded whole from its cache files once: with the files
// emptied afterwards, every later position must still come from memory.
TEST_F(Engine, DefaultWindowOfNarrowKeysIsLoadedOnce) {
  WindowSetting setting(nullptr);
  Peer peer;
  handle_t h = Cursor(100);
  ASSERT_EQ(Run(h, "SELECT id, v, name FROM k50000 ORDER BY v"), 0);
  ScsCursorState *state = scs_StateOf(h);
  ASSERT_NE(state->keyset->data_file, nullptr);
  ASSERT_EQ(Fetch(h, 25000).rc, 0);
  EXPECT_EQ(state->keyset->window_start, 0);
  EXPECT_EQ(state->keyset->keys->rows_in_use, 50000);
  ASSERT_EQ(ftruncate(fileno(state->keyset->data_file), 0), 0);
  ASSERT_EQ(ftruncate(fileno(state->keyset->index_file), 0), 0);
  for (int32_t p : {1, 49901, 12345, 0, -100, 30001}) {
    SCOPED_TRACE(p);
    Fetched f = Fetch(h, p);
    ASSERT_EQ(f.rc, 0);
    int start = p > 0 ? p : p == 0 ? 49901 : 50001 + p;
    std::vector<std::string> want = peer.Rows("SELECT id FROM k50000 ORDER BY v, id LIMIT 100 OFFSET " +
                                              std::to_string(start - 1));
    EXPECT_EQ(f.rows, want);
  }
}

TEST_F(Engine, WindowSettingIsBoundedByTheRowsetAndTheKeyCount) {
  KeySet keyset{};
  {
    WindowSetting setting("7");
    EXPECT_EQ(ks_WindowKeys(&keyset, 100), 100u);
    EXPECT_EQ(ks_WindowKeys(&keyset, 5), 7u);
  }
  {
    WindowSetting setting("1000000");
    EXPECT_EQ(ks_WindowKeys(&keyset, 1), static_cast<unsigned>(KS_MAX_ROWS));
  }
  for (const char *bad : {"", "-4", "12x", "0"}) {
    WindowSetting setting(bad);
    // No cache file to measure: the smallest default.
    EXPECT_EQ(ks_WindowKeys(&keyset, 10), static_cast<unsigned>(KS_MEMORY_KEYS)) << bad;
  }
}

TEST_F(Engine, CacheFilesHoldEveryKeyAndCloseWithTheCursor) {
  auto fds = []() {
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    while (readdir(d) != nullptr) ++n;
    closedir(d);
    return n;
  };
  int before = fds();
  handle_t h = Cursor(10);
  ASSERT_EQ(Run(h, "SELECT id FROM k5001"), 0);
  ScsCursorState *state = scs_StateOf(h);
  ASSERT_NE(state->keyset->data_file, nullptr);
  sgn32 header[2];
  fseek(state->keyset->data_file, 0, SEEK_SET);
  ASSERT_EQ(fread(header, 4, 2, state->keyset->data_file), 2u);
  EXPECT_EQ(header[0], 1);
  EXPECT_EQ(header[1], 5001);
  fseek(state->keyset->index_file, 0, SEEK_END);
  EXPECT_EQ(ftell(state->keyset->index_file), 4 * 5001);
  End(h);
  EXPECT_EQ(fds(), before);
}

TEST_F(Engine, RowCountIsTheKeysetTotal) {
  handle_t h = Cursor(4);
  ASSERT_EQ(Run(h, "SELECT id FROM k201 WHERE id > 1"), 0);
  sgn32 total = 0;
  uns16 length = 0;
  EXPECT_EQ(Ops()->GetDrvParameter(h, DP_ROW_COUNT, &total, 4, &length), 0);
  EXPECT_EQ(total, 200);
  EXPECT_EQ(length, 4);
}

TEST_F(Engine, PatternCharactersInTableNamesMatchOnlyThemselves) {
  handle_t h = Cursor(4);
  ASSERT_EQ(Run(h, "SELECT id, name FROM MY_T"), 0);
  bool escaped = false;
  for (const auto &call : odbctest::Calls())
    if (call.slot == 34 && call.text.find("MY\\_T") != std::string::npos) escaped = true;
  EXPECT_TRUE(escaped);
  // Without the escape the catalogue takes MY_T as a pattern and MYXT answers too.
  odbctest::Opts().escape_override = true;
  odbctest::Opts().escape = "";
  handle_t plain = Cursor(4);
  EXPECT_EQ(Run(plain, "SELECT id, name FROM MY_T"), 97);
}

TEST_F(Engine, RowsStayAtTheirKeysetPlaces) {
  Peer peer;
  peer.Run("CREATE TABLE moved (id INTEGER PRIMARY KEY, v INTEGER, name TEXT)");
  peer.Run("INSERT INTO moved VALUES (1, 10, 'a'), (2, 20, 'b'), (3, 30, 'c'), (4, 40, 'd'), (5, 50, 'e')");
  handle_t h = Cursor(5, 3);
  ASSERT_EQ(Run(h, "SELECT id, name FROM moved ORDER BY v"), 0);
  // Another application moves row 2 to the end of the ordering and deletes row 4.
  peer.Run("UPDATE moved SET v = 99, name = 'B' WHERE id = 2");
  peer.Run("DELETE FROM moved WHERE id = 4");
  Fetched f = Fetch(h, 1);
  ASSERT_EQ(f.rc, 0);
  EXPECT_EQ(f.rows, (std::vector<std::string>{"1", "2", "3", "NULL", "5"}));
  EXPECT_EQ(f.statuses, (std::vector<int>{0, 0, 0, 1, 0}));
  // Deleting rowset row 2 deletes the row shown there.
  PosResult d = SetPos(h, 2, 3);
  EXPECT_EQ(d.rc, 0);
  EXPECT_EQ(d.statuses, (std::vector<int>{1}));
  EXPECT_EQ(peer.Rows("SELECT id FROM moved ORDER BY id"), (std::vector<std::string>{"1", "3", "5"}));
  peer.Run("DROP TABLE moved");
}

TEST_F(Engine, PositionedDeleteUpdateAndAdd) {
  Peer peer;
  peer.Run("CREATE TABLE pos (id INTEGER PRIMARY KEY, v INTEGER, name TEXT)");
  peer.Run("INSERT INTO pos VALUES (1, 1, 'a'), (2, 2, 'b'), (3, 3, 'c'), (4, 4, 'd')");
  handle_t h = Cursor(3, 3);
  ASSERT_EQ(Run(h, "SELECT id, v, name FROM pos ORDER BY id"), 0);
  ASSERT_EQ(Fetch(h, 1).rc, 0);
  PosResult u = SetPos(h, 2, 2, Values({{"20", "bee"}}), {2, 3});
  EXPECT_EQ(u.rc, 0);
  EXPECT_EQ(u.statuses, (std::vector<int>{2}));
  EXPECT_EQ(peer.Rows("SELECT v, name FROM pos WHERE id = 2"), (std::vector<std::string>{"20|bee"}));
  EXPECT_TRUE(QueueStates(h).empty());
  Fetched f = Fetch(h, 1);
  EXPECT_EQ(f.statuses, (std::vector<int>{0, 2, 0}));
  // Every row of the rowset.
  PosResult all = SetPos(h, -2, 2, Values({{"x"}, {"y"}, {"z"}}), {3});
  EXPECT_EQ(all.rc, 92);
  EXPECT_EQ(all.statuses, (std::vector<int>{2, 2, 2}));
  EXPECT_EQ(peer.Rows("SELECT name FROM pos ORDER BY id"), (std::vector<std::string>{"x", "y", "z", "d"}));
  // A row already gone elsewhere: nothing to delete, 91, status 5, one 01S01 and nothing else.
  peer.Run("DELETE FROM pos WHERE id = 1");
  PosResult gone = SetPos(h, 1, 3);
  EXPECT_EQ(gone.rc, 91);
  EXPECT_EQ(gone.statuses, (std::vector<int>{5}));
  EXPECT_EQ(QueueStates(h), (std::vector<std::string>{"01S01"}));
  // Delete all: row 1 fails, rows 2 and 3 go.
  PosResult del = SetPos(h, -2, 3);
  EXPECT_EQ(del.rc, 81);
  EXPECT_EQ(del.statuses, (std::vector<int>{5, 1, 1}));
  EXPECT_EQ(peer.Rows("SELECT id FROM pos ORDER BY id"), (std::vector<std::string>{"4"}));
  // Add two rows; the keyset does not grow.
  PosResult add = SetPos(h, -2, 4, Values({{"7", "g"}, {"8", "h"}, {"9", "i"}}), {1, 3});
  EXPECT_EQ(add.rc, 0);
  EXPECT_EQ(add.statuses, (std::vector<int>{4, 4, 4}));
  EXPECT_EQ(peer.Rows("SELECT id, name FROM pos ORDER BY id"),
            (std::vector<std::string>{"4|d", "7|g", "8|h", "9|i"}));
  EXPECT_EQ(scs_StateOf(h)->scroll.row_total, 4);
  peer.Run("DROP TABLE pos");
}

TEST_F(Engine, UpdatesNameBaseColumnsAndRefuseExpressions) {
  Peer peer;
  peer.Run("CREATE TABLE swap (id INTEGER PRIMARY KEY, a TEXT, b TEXT)");
  peer.Run("INSERT INTO swap VALUES (1, 'a1', 'b1')");
  handle_t h = Cursor(1, 3);
  ASSERT_EQ(Run(h, "SELECT a AS b, b AS a, id + 1 AS c FROM swap"), 0);
  ASSERT_EQ(Fetch(h, 1).rc, 0);
  // Result column 1 is labelled b but is column a.
  EXPECT_EQ(SetPos(h, 1, 2, Values({{"new"}}), {1}).rc, 0);
  EXPECT_EQ(peer.Rows("SELECT a, b FROM swap"), (std::vector<std::string>{"new|b1"}));
  EXPECT_EQ(SetPos(h, 1, 2, Values({{"5"}}), {3}).rc, 21);
  EXPECT_EQ(SetPos(h, 1, 4, Values({{"5"}}), {3}).rc, 21);
  peer.Run("DROP TABLE swap");
}

TEST_F(Engine, BadClientInputChangesNothing) {
  Peer peer;
  handle_t h = Cursor(3, 3);
  ASSERT_EQ(Run(h, "SELECT id, v, name FROM k200"), 0);
  EXPECT_EQ(SetPos(h, 1, 3).rc, 39);  // before the first fetch
  ASSERT_EQ(Fetch(h, 199).rc, 0);     // rows 199 and 200, third place beyond the keyset
  EXPECT_EQ(SetPos(h, 4, 3).rc, 39);
  EXPECT_EQ(SetPos(h, 3, 3).rc, 39);
  EXPECT_EQ(SetPos(h, 1, 2, Values({{"1", "2"}}), {3}).rc, 21);     // count differs
  EXPECT_EQ(SetPos(h, 1, 2, Values({{"1", "2"}}), {3, 2}).rc, 21);  // not ascending
  EXPECT_EQ(SetPos(h, 1, 2, Values({{"1"}}), {4}).rc, 21);          // beyond the result
  EXPECT_EQ(peer.Rows("SELECT count(*) FROM k200 WHERE name = 'n' || id"), (std::vector<std::string>{"200"}));
  // A rowset whose key markers pass 16 bits.
  EXPECT_EQ(odbctest::SetOption(h, 9, 70000), 0);
  EXPECT_EQ(Fetch(h, 1).rc, 21);
}

TEST_F(Engine, StatementsTheSubsetWouldAlterOrGroupAreRefused) {
  handle_t h = Cursor(1);
  EXPECT_EQ(Ops()->Prepare(h, "SELECT id FROM k200 WHERE id != 3"), 68);
  EXPECT_EQ(Ops()->Prepare(h, "SELECT id FROM k200 WHERE name = 'open"), 68);
  EXPECT_EQ(Ops()->Prepare(h, "SELECT DISTINCT v FROM k200"), 43);
  EXPECT_EQ(Ops()->Prepare(h, "SELECT count(*) FROM k200"), 43);
  EXPECT_EQ(Ops()->Prepare(h, "SELECT id FROM k200 WHERE id <> 3"), 0);
}

TEST_F(Engine, ReExecuteRunsTheStatementNotTheRowSelect) {
  handle_t h = Cursor(2);
  ASSERT_EQ(Run(h, "SELECT id FROM k201 WHERE id > 10 ORDER BY id"), 0);
  ASSERT_EQ(Fetch(h, 5).rc, 0);
  ASSERT_EQ(Ops()->Execute(h), 0);
  Fetched f = Fetch(h, 1);
  EXPECT_EQ(f.total, 191);
  EXPECT_EQ(f.rows, (std::vector<std::string>{"11", "12"}));
}

TEST_F(Engine, ConcurrencyByValuesFailsRowsChangedElsewhere) {
  Peer peer;
  peer.Run("CREATE TABLE opt (id INTEGER PRIMARY KEY, v INTEGER, name VARCHAR(20))");
  peer.Run("INSERT INTO opt VALUES (1, 1, 'a'), (2, 2, NULL), (3, 3, 'c')");
  handle_t h = Cursor(3, 4);
  ASSERT_EQ(odbctest::SetOption(h, 11, 0), 0);  // retrieve data off: old values are still read
  ASSERT_EQ(Run(h, "SELECT id, name FROM opt"), 0);
  Fetched f = Fetch(h, 1);
  EXPECT_EQ(f.rc, 0);
  EXPECT_TRUE(f.rows.empty());
  peer.Run("UPDATE opt SET v = 9 WHERE id = 3");
  PosResult r = SetPos(h, -2, 2, Values({{"A"}, {"B"}, {"C"}}), {2});
  EXPECT_EQ(r.rc, 81);
  EXPECT_EQ(r.statuses, (std::vector<int>{2, 2, 5}));
  EXPECT_EQ(peer.Rows("SELECT name FROM opt ORDER BY id"), (std::vector<std::string>{"A", "B", "c"}));
  bool is_null = false;
  for (const std::string &text : odbctest::Prepared())
    if (text.find("\"name\" IS NULL") != std::string::npos) is_null = true;
  EXPECT_TRUE(is_null);
  peer.Run("DROP TABLE opt");
}

// A positioned change made after the engine's own update of the row, with no fetch in between,
// finds the row as that update left it, whatever form the database gave the values it stored;
// a change made elsewhere after the update still stops it. Each case is one column of one row.
TEST_F(Engine, ConcurrencyByValuesFindsTheRowAfterItsOwnUpdate) {
  Peer peer;
  peer.Run("CREATE TABLE again (id INTEGER PRIMARY KEY, name TEXT, code CHAR(4), "
           "amount NUMERIC(10,2), day DATE, v INTEGER, note VARCHAR(20), w INTEGER)");
  struct Case {
    const char *column;
    const char *first;   // written by the first update
    const char *second;  // written by the second update
    const char *stored;  // the second value as the database holds it
  };
  const Case cases[] = {
      {"name", "bee", "bees", "bees"},            // long text
      {"code", "ab", "cd", "cd"},                 // CHAR shorter than its length
      {"amount", "1.50", "2.250", "2.25"},        // stored as a number
      {"day", "2001-02-03", "2002-03-04", "2002-03-04"},
      {"v", "007", "0042", "42"},                 // stored as an integer
      {"note", "x y ", "z ", "z "},               // trailing blanks kept
  };
  int id = 0;
  auto fresh = [&]() {
    ++id;
    peer.Run("INSERT INTO again VALUES (" + std::to_string(id) +
             ", 'n', 'zz', 9.75, '2000-01-01', 5, 'o', 0)");
    return std::to_string(id);
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.column);
    std::string select = std::string("SELECT id, ") + c.column + " FROM again WHERE id = ";
    // Update, then delete.
    std::string row = fresh();
    handle_t h = Cursor(1, 4);
    ASSERT_EQ(Run(h, select + row), 0);
    ASSERT_EQ(Fetch(h, 1).rc, 0);
    PosResult u = SetPos(h, 1, 2, Values({{c.first}}), {2});
    EXPECT_EQ(u.rc, 0);
    EXPECT_EQ(u.statuses, (std::vector<int>{2}));
    PosResult d = SetPos(h, 1, 3);
    EXPECT_EQ(d.rc, 0);
    EXPECT_EQ(d.statuses, (std::vector<int>{1}));
    EXPECT_EQ(peer.Rows("SELECT count(*) FROM again WHERE id = " + row), (std::vector<std::string>{"0"}));
    End(h);
    // Update, then update again.
    row = fresh();
    h = Cursor(1, 4);
    ASSERT_EQ(Run(h, select + row), 0);
    ASSERT_EQ(Fetch(h, 1).rc, 0);
    EXPECT_EQ(SetPos(h, 1, 2, Values({{c.first}}), {2}).rc, 0);
    u = SetPos(h, 1, 2, Values({{c.second}}), {2});
    EXPECT_EQ(u.rc, 0);
    EXPECT_EQ(u.statuses, (std::vector<int>{2}));
    EXPECT_EQ(peer.Rows(std::string("SELECT ") + c.column + " FROM again WHERE id = " + row),
              (std::vector<std::string>{c.stored}));
    // And delete after both.
    EXPECT_EQ(SetPos(h, 1, 3).rc, 0);
    EXPECT_EQ(peer.Rows("SELECT count(*) FROM again WHERE id = " + row), (std::vector<std::string>{"0"}));
    End(h);
    // Update, another connection changes the row (a column the cursor does not show, then the
    // updated column itself), then delete and update: conflicts, nothing changed.
    // (A long column this driver cannot compare shows a conflict only through its neighbours.)
    std::vector<std::string> changes = {"w = w + 1"};
    if (std::string(c.column) != "name") changes.push_back(std::string(c.column) + " = 'theirs'");
    for (const std::string &change : changes) {
      SCOPED_TRACE(change);
      row = fresh();
      h = Cursor(1, 4);
      ASSERT_EQ(Run(h, select + row), 0);
      ASSERT_EQ(Fetch(h, 1).rc, 0);
      EXPECT_EQ(SetPos(h, 1, 2, Values({{c.first}}), {2}).rc, 0);
      peer.Run("UPDATE again SET " + change + " WHERE id = " + row);
      std::vector<std::string> before = peer.Rows("SELECT * FROM again WHERE id = " + row);
      d = SetPos(h, 1, 3);
      EXPECT_EQ(d.rc, 91);
      EXPECT_EQ(d.statuses, (std::vector<int>{5}));
      EXPECT_EQ(QueueStates(h), (std::vector<std::string>{"01S01"}));
      u = SetPos(h, 1, 2, Values({{c.second}}), {2});
      EXPECT_EQ(u.rc, 91);
      EXPECT_EQ(peer.Rows("SELECT * FROM again WHERE id = " + row), before);
      End(h);
    }
  }
  peer.Run("DROP TABLE again");
}

// Several rows updated at once each keep their own new image; the statuses, rows and other
// concurrencies (which compare keys only) find the rows as well. The driver takes bindings for
// every generated statement, the re-read rows' included.
TEST_F(Engine, OwnUpdatesOfARowsetKeepEachRowFindable) {
  Peer peer;
  peer.Run("CREATE TABLE again3 (id INTEGER PRIMARY KEY, v INTEGER, name VARCHAR(20))");
  odbctest::Opts().lock_by_update = true;
  odbctest::Opts().bind_capability = true;
  for (int concurrency : {2, 3, 4}) {
    SCOPED_TRACE(concurrency);
    peer.Run("DELETE FROM again3");
    peer.Run("INSERT INTO again3 VALUES (1, 1, 'a'), (2, 2, 'b'), (3, 3, 'c'), (4, 4, 'd')");
    handle_t h = Cursor(3, concurrency);
    ASSERT_EQ(Run(h, "SELECT id, v, name FROM again3 ORDER BY id"), 0);
    ASSERT_EQ(Fetch(h, 2).rc, 0);  // rows 2, 3, 4
    PosResult all = SetPos(h, -2, 2, Values({{"20", "B"}, {"30", "C"}, {"40", "D"}}), {2, 3});
    EXPECT_EQ(all.rc, 92);
    EXPECT_EQ(all.statuses, (std::vector<int>{2, 2, 2}));
    PosResult again = SetPos(h, 2, 2, Values({{"31", "CC"}}), {2, 3});
    EXPECT_EQ(again.rc, 0);
    PosResult d = SetPos(h, 3, 3);
    EXPECT_EQ(d.rc, 0);
    PosResult rest = SetPos(h, -2, 2, Values({{"21", "BB"}, {"32", "CCC"}, {"0", "x"}}), {2, 3});
    EXPECT_EQ(rest.rc, 81);
    EXPECT_EQ(rest.statuses, (std::vector<int>{2, 2, 5}));
    EXPECT_EQ(peer.Rows("SELECT id, v, name FROM again3 ORDER BY id"),
              (std::vector<std::string>{"1|1|a", "2|21|BB", "3|32|CCC"}));
    End(h);
  }
  peer.Run("DROP TABLE again3");
}

// A long column the server cannot be asked to compare (this driver offers no type information,
// as LONG and TEXT types answer "not searchable") is left out of SET while the application's
// value is the one fetched, so another connection's change to it survives; a value the
// application changed is written. One whose old value the engine lost gives up concurrency by
// values with 01S02 instead of writing blind.
TEST_F(Engine, UncomparableLongColumnsAreLeftOutWhileUnchanged) {
  Peer peer;
  peer.Run("CREATE TABLE notes (id INTEGER PRIMARY KEY, v INTEGER, body TEXT)");
  peer.Run("INSERT INTO notes VALUES (1, 1, 'one'), (2, 2, 'two'), (3, 3, NULL)");
  handle_t h = Cursor(3, 4);
  ASSERT_EQ(Run(h, "SELECT id, v, body FROM notes"), 0);
  ASSERT_EQ(Fetch(h, 1).rc, 0);
  ScsCursorState *state = scs_StateOf(h);
  ASSERT_NE(state, nullptr);
  ASSERT_NE(state->table_columns, nullptr);
  std::vector<std::string> kinds;
  for (u32 c = 0; c < state->table_columns->count; ++c) {
    auto *column = static_cast<KeyColDesc *>(alist_At(state->table_columns, c));
    kinds.push_back(std::string(column->column) + ":" + std::to_string(column->long_kind));
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"\"id\":0", "\"v\":0", "\"body\":1"}));
  peer.Run("UPDATE notes SET body = 'theirs' WHERE id = 1");
  peer.Run("UPDATE notes SET body = 'late' WHERE id = 3");
  odbctest::Calls().clear();
  // Rows 1 and 3 keep their fetched texts (NULL is NULL); row 2 gets a new one.
  Dataset *values = Values({{"10", "one"}, {"20", "mine"}, {"30", ""}});
  values->columns[1].indicators[2] = -1;
  PosResult r = SetPos(h, -2, 2, values, {2, 3});
  EXPECT_EQ(r.rc, 92);
  EXPECT_EQ(r.statuses, (std::vector<int>{2, 2, 2}));
  EXPECT_EQ(peer.Rows("SELECT v, body FROM notes ORDER BY id"),
            (std::vector<std::string>{"10|theirs", "20|mine", "30|late"}));
  std::vector<std::string> updates;
  for (const std::string &text : odbctest::Prepared())
    if (text.rfind("UPDATE", 0) == 0) updates.push_back(text.substr(0, text.find(" WHERE")));
  EXPECT_EQ(updates, (std::vector<std::string>{"UPDATE \"notes\" SET \"v\" = ?",
                                               "UPDATE \"notes\" SET \"v\" = ?, \"body\" = ?",
                                               "UPDATE \"notes\" SET \"v\" = ?"}));
  for (const std::string &text : odbctest::Prepared())
    EXPECT_EQ(text.find("\"body\" = ? AND"), std::string::npos) << "never compared: " << text;

  // The old value of the long column is gone: nothing is written and the cursor is read-only.
  ASSERT_EQ(Fetch(h, 1).rc, 0);
  state->table_columns->count = 2;
  r = SetPos(h, 1, 2, Values({{"11", "one"}}), {2, 3});
  EXPECT_EQ(r.rc, 75);
  EXPECT_EQ(QueueStates(h), (std::vector<std::string>{"01S02"}));
  EXPECT_EQ(state->scroll.concurrency, 1);
  EXPECT_EQ(peer.Rows("SELECT v FROM notes WHERE id = 1"), (std::vector<std::string>{"10"}));
  End(h);
  peer.Run("DROP TABLE notes");
}

// Statements executed, by cursor, among the recorded calls.
std::vector<handle_t> Executions() {
  std::vector<handle_t> out;
  for (const odbctest::Call &call : odbctest::Calls())
    if (call.slot == DRV_EXECUTE) out.push_back(call.handle);
  return out;
}

// Under every concurrency a fetch is one execution, on the application's cursor; by values the
// old values come back with it and still stop a change to a row changed elsewhere.
TEST_F(Engine, EachFetchIsOneStatement) {
  Peer peer;
  peer.Run("CREATE TABLE once (id INTEGER PRIMARY KEY, v INTEGER, name VARCHAR(20))");
  peer.Run("INSERT INTO once SELECT id, v, name FROM k200");
  for (int concurrency : {1, 3, 4}) {
    SCOPED_TRACE(concurrency);
    handle_t h = Cursor(10, concurrency);
    ASSERT_EQ(Run(h, "SELECT name FROM once WHERE id > 5 ORDER BY v"), 0);
    for (int32_t p : {1, 50, -10, 0, 77}) {
      odbctest::Calls().clear();
      ASSERT_EQ(Fetch(h, p).rc, 0);
      EXPECT_EQ(Executions(), std::vector<handle_t>{h}) << p;
    }
    if (concurrency == 4) {
      Fetched f = Fetch(h, 1);
      ASSERT_EQ(f.rows.size(), 10u);
      std::string third = f.rows[2];
      peer.Run("UPDATE once SET v = v + 1000 WHERE name = '" + third + "'");
      PosResult r = SetPos(h, -2, 2,
                           Values({{"a"}, {"b"}, {"c"}, {"d"}, {"e"}, {"f"}, {"g"}, {"h"}, {"i"}, {"j"}}), {1});
      EXPECT_EQ(r.rc, 81);
      EXPECT_EQ(r.statuses, (std::vector<int>{2, 2, 5, 2, 2, 2, 2, 2, 2, 2}));
      EXPECT_EQ(peer.Rows("SELECT count(*) FROM once WHERE length(name) = 1"), std::vector<std::string>{"9"});
      EXPECT_EQ(peer.Rows("SELECT count(*) FROM once WHERE name = '" + third + "'"), std::vector<std::string>{"1"});
    }
    End(h);
  }
  peer.Run("DROP TABLE once");
}

// The open runs the key select alone: the statement itself is not executed besides it, yet its
// description is there, and a plain Fetch still reads the statement's rows.
TEST_F(Engine, OpenRunsOnlyTheKeySelect) {
  handle_t h = Cursor(5);
  ASSERT_EQ(Ops()->Prepare(h, "SELECT id, name FROM k200 WHERE id > 190 ORDER BY id"), 0);
  odbctest::Calls().clear();
  ASSERT_EQ(Ops()->Execute(h), 0);
  std::vector<handle_t> executed = Executions();
  ASSERT_EQ(executed.size(), 1u);
  EXPECT_NE(executed[0], h);
  ScsCursorState *state = scs_StateOf(h);
  EXPECT_EQ(state->result_count, 2);
  EXPECT_EQ(state->scroll.row_total, 10);
  Dataset rows;
  memset(&rows, 0, sizeof rows);
  ASSERT_EQ(Ops()->Fetch(h, 20, &rows), 0);
  ASSERT_EQ(rows.rows_in_use, 10);
  EXPECT_EQ(Cell(&rows, 0, 0), "191");
  Dataset_Done(&rows);
  // Once a rowset has been fetched the cursor holds the row select; scrolling goes on as before.
  Fetched f = Fetch(h, 3);
  EXPECT_EQ(f.rows, (std::vector<std::string>{"193", "194", "195", "196", "197"}));
}

// Key columns found through the indexes need their types; by values the table's columns have
// just been read with theirs, so no further catalogue call is made. A later statement on another
// table does not inherit them.
TEST_F(Engine, KeyTypesComeFromTheTableColumnsAlreadyRead) {
  odbctest::Opts().special_columns = false;
  auto columns_calls = []() {
    int n = 0;
    for (const odbctest::Call &call : odbctest::Calls()) n += call.slot == DRV_DDCOLUMNS;
    return n;
  };
  for (int concurrency : {3, 4}) {
    SCOPED_TRACE(concurrency);
    handle_t h = Cursor(5, concurrency);
    odbctest::Calls().clear();
    ASSERT_EQ(Ops()->Prepare(h, "SELECT id, name FROM k200 ORDER BY v"), 0);
    EXPECT_EQ(columns_calls(), 1);
    auto *key = static_cast<KeyColDesc *>(alist_At(scs_StateOf(h)->keyset->key_columns, 0));
    EXPECT_EQ(key->sqltype, 4);
    ASSERT_EQ(Ops()->Execute(h), 0);
    Fetched f = Fetch(h, 3);
    Peer peer;
    EXPECT_EQ(f.rows, Expected(peer, "k200", 3, 5));
    ASSERT_EQ(odbctest::SetOption(h, 7, 3), 0);
    ASSERT_EQ(Ops()->Prepare(h, "SELECT id FROM MY_T"), 0);
    EXPECT_EQ(scs_StateOf(h)->table_columns, nullptr);
  }
}

TEST_F(Engine, ReadOnlyRefusesUpdate) {
  handle_t h = Cursor(1, 1);
  ASSERT_EQ(Run(h, "SELECT id, name FROM k200"), 0);
  ASSERT_EQ(Fetch(h, 1).rc, 0);
  EXPECT_EQ(SetPos(h, 1, 2, Values({{"x"}}), {2}).rc, 21);
  EXPECT_EQ(SetPos(h, 1, 3).rc, 21);
}

TEST_F(Engine, LockingByUpdateOrForUpdate) {
  odbctest::Opts().lock_by_update = true;
  handle_t h = Cursor(2, 2);
  ASSERT_EQ(Run(h, "SELECT id, name FROM k200"), 0);
  odbctest::Calls().clear();
  ASSERT_EQ(Fetch(h, 3).rc, 0);
  std::vector<std::string> prepared = odbctest::Prepared();
  ASSERT_FALSE(prepared.empty());
  EXPECT_EQ(prepared.back(), "UPDATE \"k200\" SET \"_ROWID_\" = ? WHERE \"_ROWID_\" = ?");
  EXPECT_EQ(prepared.front().find("FOR UPDATE"), std::string::npos);
  End(h);
  odbctest::Opts().lock_by_update = false;
  h = Cursor(2, 2);
  ASSERT_EQ(Run(h, "SELECT id, name FROM k200"), 0);
  odbctest::Calls().clear();
  EXPECT_NE(Fetch(h, 3).rc, 0);  // SQLite has no FOR UPDATE
  prepared = odbctest::Prepared();
  ASSERT_FALSE(prepared.empty());
  const std::string &text = prepared.front();
  EXPECT_EQ(text.substr(text.size() - 11), " FOR UPDATE");
}

TEST_F(Engine, QuotesInsideNamesAreDoubled) {
  Peer peer;
  peer.Run("CREATE TABLE \"we\"\"ird\" (id INTEGER PRIMARY KEY, name TEXT)");
  peer.Run("INSERT INTO \"we\"\"ird\" VALUES (1, 'a'), (2, 'b')");
  handle_t h = Cursor(2, 3);
  ASSERT_EQ(Run(h, "SELECT id, name FROM \"we\"\"ird\""), 0);
  ASSERT_EQ(Fetch(h, 1).rc, 0);
  EXPECT_EQ(SetPos(h, 2, 3).rc, 0);
  EXPECT_EQ(peer.Rows("SELECT id FROM \"we\"\"ird\""), (std::vector<std::string>{"1"}));
  peer.Run("DROP TABLE \"we\"\"ird\"");
}

TEST_F(Engine, ForwardOnlyPassesThrough) {
  handle_t h = 0;
  ASSERT_EQ(Ops()->Cursor(connection_, &h), 0);
  cursors_.push_back(h);
  ASSERT_EQ(odbctest::SetOption(h, 9, 4), 0);
  ASSERT_EQ(Run(h, "SELECT id FROM k200 ORDER BY id"), 0);
  Fetched f = Fetch(h, 77);  // the position is ignored
  EXPECT_EQ(f.rows, (std::vector<std::string>{"1", "2", "3", "4"}));
  EXPECT_EQ(f.statuses, (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(SetPos(h, 1, 3).rc, 43);
}

TEST_F(Engine, WrapLeavesTheDriverSlotsAndKeepsTheDriverTable) {
  DBI second{0, nullptr};
  odbctest::Install(&second);  // a second wrap only re-points the record
  EXPECT_EQ(second.ops, &nw_ops);
  EXPECT_NE(g_DBI.ops, &nw_ops);
  EXPECT_EQ(nw_ops.Close, g_DBI.ops->Close);
  EXPECT_EQ(nw_ops.Fetch, SCs_Fetch);
  EXPECT_EQ(nw_ops.Prepare, SCs_Prepare);
  EXPECT_EQ(nw_ops.SetPos, SCs_SetPos);
}

TEST_F(Engine, ErrorQueuePatchDropsOnlyATrailingRowError) {
  ErrorMsgQ queue{1, nullptr};
  PatchErrorMsgQ(&queue);
  SetQORErrorMsg(&queue, 81);
  SetQORErrorMsg(&queue, 15);
  PatchErrorMsgQ(&queue);
  ASSERT_NE(queue.first, nullptr);
  EXPECT_STREQ(queue.first->next->sqlstate, "S1000");
  SetQORErrorMsg(&queue, 81);
  PatchErrorMsgQ(&queue);
  EXPECT_EQ(queue.first->next->next, nullptr);
  FlushErrorMsgQ(&queue);
}

TEST_F(Engine, NullKeysAreFoundWithIsNullAndSeveralRowsAnswer92) {
  Peer peer;
  // A text primary key admits NULL in SQLite: two rows share the NULL key.
  peer.Run("CREATE TABLE nk (k VARCHAR(10) PRIMARY KEY, name VARCHAR(10))");
  peer.Run("INSERT INTO nk VALUES (NULL, 'a'), (NULL, 'b'), ('x', 'c')");
  odbctest::Opts().special_columns = false;
  handle_t h = Cursor(3, 3);
  ASSERT_EQ(Run(h, "SELECT name, k FROM nk ORDER BY name"), 0);
  Fetched f = Fetch(h, 1);
  ASSERT_EQ(f.rc, 0);
  EXPECT_EQ(f.rows, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(f.statuses, (std::vector<int>{0, 0, 0}));
  bool is_null = false;
  for (const std::string &text : odbctest::Prepared())
    if (text.find("\"k\" IS NULL") != std::string::npos) is_null = true;
  EXPECT_TRUE(is_null);
  // The row's key names both NULL rows: one statement changes two table rows.
  PosResult d = SetPos(h, 1, 3);
  EXPECT_EQ(d.rc, 92);
  EXPECT_EQ(peer.Rows("SELECT name FROM nk"), (std::vector<std::string>{"c"}));
  peer.Run("DROP TABLE nk");
}

TEST_F(Engine, KeyColumnNamesWithQuotesAreDoubled) {
  Peer peer;
  peer.Run("CREATE TABLE qk (\"k\"\"ey\" INTEGER PRIMARY KEY, name VARCHAR(10))");
  peer.Run("INSERT INTO qk VALUES (1, 'a'), (2, 'b')");
  odbctest::Opts().special_columns = false;  // the primary key names the column itself
  handle_t h = Cursor(2, 3);
  ASSERT_EQ(Run(h, "SELECT name FROM qk"), 0);
  ASSERT_EQ(Fetch(h, 1).rc, 0);
  EXPECT_EQ(SetPos(h, 1, 3).rc, 0);
  EXPECT_EQ(peer.Rows("SELECT name FROM qk"), (std::vector<std::string>{"b"}));
  EXPECT_EQ(odbctest::Prepared().back(), "DELETE FROM \"qk\" WHERE \"k\"\"ey\" = ?");
  peer.Run("DROP TABLE qk");
}

TEST_F(Engine, AResultOfMoreThan65535RowsIsRefused) {
  Peer peer;
  peer.Run("CREATE TABLE huge (id INTEGER PRIMARY KEY)");
  peer.Run("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 65536) "
           "INSERT INTO huge SELECT i FROM n");
  handle_t h = Cursor(10);
  EXPECT_EQ(Run(h, "SELECT id FROM huge"), 15);
  EXPECT_EQ(Run(h, "SELECT id FROM huge WHERE id > 1"), 0);
  EXPECT_EQ(Fetch(h, 0).total, 65535);
  peer.Run("DROP TABLE huge");
}

TEST_F(Engine, DeletedRowWalkInsertsAnEmptyRowInPlace) {
  Peer peer;
  peer.Run("CREATE TABLE walk (id INTEGER PRIMARY KEY, v INTEGER)");
  peer.Run("INSERT INTO walk VALUES (1, 1), (2, 2), (3, 3)");
  handle_t h = Cursor(3, 3);
  ASSERT_EQ(Run(h, "SELECT id FROM walk ORDER BY v"), 0);
  ASSERT_EQ(Fetch(h, 1).rc, 0);
  peer.Run("DELETE FROM walk WHERE id = 2");
  ScsCursorState *state = scs_StateOf(h);
  Dataset fetched;
  memset(&fetched, 0, sizeof fetched);
  ASSERT_EQ(Dataset_Init(&fetched, 1), 0);
  fetched.columns_in_use = 1;
  fetched.columns[0].ctype = QOR_C_SLONG;
  fetched.columns[0].element_length = 4;
  ASSERT_EQ(Coldata_Init(&fetched.columns[0], 3), 0);
  fetched.rows_allocated = 3;
  fetched.rows_in_use = 2;
  sgn32 one = 1, three = 3;
  memcpy(Dataset_Cell(&fetched.columns[0], 0), &one, 4);
  memcpy(Dataset_Cell(&fetched.columns[0], 1), &three, 4);
  fetched.columns[0].indicators[0] = fetched.columns[0].indicators[1] = 0;
  ASSERT_EQ(scs_p_DeletedRowsTag(state, &fetched), 0);
  ASSERT_EQ(fetched.rows_in_use, 3);
  EXPECT_EQ(Cell(&fetched, 0, 0), "1");
  EXPECT_EQ(Cell(&fetched, 0, 1), "NULL");
  EXPECT_EQ(Cell(&fetched, 0, 2), "3");
  EXPECT_EQ(state->keyset->row_status[1], 1);
  EXPECT_NE(state->work_flags & SCS_KEYCHECK_PREPARED, 0);
  // A new rowset size forgets the prepared key check and rebuilds the row select.
  ASSERT_EQ(odbctest::SetOption(h, 9, 2), 0);
  EXPECT_EQ(state->work_flags & SCS_KEYCHECK_PREPARED, 0);
  EXPECT_NE(state->stmt_flags & SCS_REBUILD_ROWSELECT, 0);
  Fetched f = Fetch(h, 2);
  EXPECT_EQ(f.statuses, (std::vector<int>{1, 0}));
  Dataset_Done(&fetched);
  peer.Run("DROP TABLE walk");
}

TEST_F(Engine, MemoryStaysBoundedWhileALargeKeysetScrolls) {
#ifndef SCS_TEST_ASAN
  GTEST_SKIP() << "allocation counts come from the address sanitizer";
#else
  WindowSetting setting("5000");
  // SQLite's own page cache would otherwise grow with the pages the scroll touches.
  handle_t plain = 0;
  ASSERT_EQ(Ops()->Cursor(connection_, &plain), 0);
  cursors_.push_back(plain);
  ASSERT_EQ(Run(plain, "PRAGMA cache_size = 8"), 0);
  handle_t h = Cursor(100);
  ASSERT_EQ(Run(h, "SELECT id, v, name FROM k50000"), 0);
  ASSERT_EQ(Fetch(h, 1).rc, 0);
  ASSERT_EQ(Fetch(h, 49901).rc, 0);
  size_t base = __sanitizer_get_current_allocated_bytes();
  size_t peak = base;
  int fetches = 0;
  for (int32_t p = 101; p <= 50000; p += 100, ++fetches) {
    ASSERT_EQ(Fetch(h, p).rc, 0);
    ASSERT_LE(scs_StateOf(h)->keyset->keys->rows_in_use, KS_MEMORY_KEYS);
    peak = std::max(peak, __sanitizer_get_current_allocated_bytes());
  }
  for (int32_t p = 49901; p >= 1; p -= 700) {
    ASSERT_EQ(Fetch(h, p).rc, 0);
    peak = std::max(peak, __sanitizer_get_current_allocated_bytes());
  }
  EXPECT_EQ(fetches, 499);
  // The window of 5000 keys and one rowset are part of the base. What grows beyond it is the ODBC
  // driver's text buffers for longer numbers (a few doublings, then flat); holding all 50000 keys
  // would add 300 KB (4 bytes and an indicator each).
  EXPECT_LT(peak - base, 160u * 1024u) << "base " << base << " peak " << peak;
#endif
}

TEST_F(Engine, StatementParametersFollowTheKeysAndBindingsFollowTheMarkers) {
  odbctest::Opts().bind_capability = true;
  handle_t h = Cursor(3, 3);
  ASSERT_EQ(Ops()->Prepare(h, "SELECT id, name FROM k200 WHERE id > ? ORDER BY id"), 0);
  Bindesc bind{4, 5, 10, 0, 1};
  ASSERT_EQ(Ops()->Bind(h, 1, &bind), 0);
  Dataset *values = static_cast<Dataset *>(calloc(1, sizeof(Dataset)));
  ASSERT_EQ(Dataset_Init(values, 1), 0);
  values->columns_in_use = 1;
  values->columns[0].ctype = QOR_C_SLONG;
  values->columns[0].element_length = 4;
  ASSERT_EQ(Coldata_Init(&values->columns[0], 1), 0);
  sgn32 hundred = 100;
  memcpy(Dataset_Cell(&values->columns[0], 0), &hundred, 4);
  values->columns[0].indicators[0] = 0;
  values->rows_allocated = values->rows_in_use = 1;
  ASSERT_EQ(Ops()->Parameters(h, values), 0);
  ASSERT_EQ(Ops()->Execute(h), 0);
  EXPECT_EQ(scs_StateOf(h)->scroll.row_total, 100);
  odbctest::Calls().clear();
  Fetched f = Fetch(h, 2);
  ASSERT_EQ(f.rc, 0);
  EXPECT_EQ(f.rows, (std::vector<std::string>{"102", "103", "104"}));
  std::vector<std::string> params, binds;
  for (const auto &call : odbctest::Calls()) {
    if (call.slot == 12) params.push_back(call.text);
    if (call.slot == 18) binds.push_back(call.text);
  }
  // Three key markers, then the statement's own; the bindings follow the same order.
  ASSERT_FALSE(params.empty());
  EXPECT_EQ(params.front(), "columns=4");
  ASSERT_FALSE(binds.empty());
  EXPECT_EQ(binds.front(), "count=4 first=4/4");
  // The kept values stay with the cursor for the next fetch.
  f = Fetch(h, 98);
  EXPECT_EQ(f.rows, (std::vector<std::string>{"198", "199", "200"}));
}

TEST_F(Engine, StatementPreparedForwardOnlyIsAnalysedAtExecute) {
  handle_t h = 0;
  ASSERT_EQ(Ops()->Cursor(connection_, &h), 0);
  cursors_.push_back(h);
  ASSERT_EQ(Ops()->Prepare(h, "SELECT id FROM k201 ORDER BY id"), 0);
  EXPECT_EQ(scs_StateOf(h)->statement.kind, -1);
  ASSERT_EQ(odbctest::SetOption(h, 6, 1), 0);
  ASSERT_EQ(odbctest::SetOption(h, 9, 3), 0);
  ASSERT_EQ(Ops()->Execute(h), 0);
  Fetched f = Fetch(h, -2);
  EXPECT_EQ(f.total, 201);
  EXPECT_EQ(f.rows, (std::vector<std::string>{"200", "201"}));
  EXPECT_EQ(f.statuses, (std::vector<int>{0, 0, 3}));
  // Execute without a prepared statement.
  handle_t fresh = Cursor(1);
  EXPECT_EQ(Ops()->Execute(fresh), 22);
  EXPECT_EQ(Ops()->Prepare(0x1234, "SELECT id FROM k1"), 21);
}

}  // namespace
