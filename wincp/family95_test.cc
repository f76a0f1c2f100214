// The older Windows family's branches, reached through the replaceable Win32 call table: console
// names, drive-less share paths, trailing separators and root shapes in stat.
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wincp/errnum.h"
#include "wincp/files.h"
#include "wincp/win32_calls.h"

namespace {

// Runs open and stat against fake Win32 calls, so that both system families can be tested on one
// machine. g_fake is shared by the fakes and the tests: a test sets the answers in it, calls the
// layer, then reads back the names, access and disposition the fakes recorded. The fixture
// installs the fakes with fresh state before a test and puts the real calls back after it. A test
// starts in the NT family and switches with play_older_family.
struct Fake {
  DWORD version = 0x0a280105;
  std::string full_path;               // what GetFullPathNameA answers
  bool find_succeeds = true;
  DWORD find_attributes = FILE_ATTRIBUTE_ARCHIVE;
  DWORD attributes = FILE_ATTRIBUTE_DIRECTORY;
  std::vector<std::string> found_names;      // names given to the find call
  std::vector<std::string> attribute_names;  // names given to GetFileAttributesA
  std::vector<std::string> opened_names;
  std::vector<DWORD> opened_access;
  std::vector<DWORD> opened_disposition;
};
Fake g_fake;

DWORD WINAPI fake_version() { return g_fake.version; }
// Answers as the real call does: the length without the terminator when the path fits, otherwise
// the size needed with it, and then the buffer is left alone.
DWORD WINAPI fake_full_path(LPCSTR, DWORD size, LPSTR buffer, LPSTR*) {
  if (g_fake.full_path.size() + 1 > size) return static_cast<DWORD>(g_fake.full_path.size() + 1);
  std::strcpy(buffer, g_fake.full_path.c_str());
  return static_cast<DWORD>(g_fake.full_path.size());
}
HANDLE WINAPI fake_find(LPCSTR name, LPWIN32_FIND_DATAA data) {
  g_fake.found_names.push_back(name);
  if (!g_fake.find_succeeds) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  std::memset(data, 0, sizeof *data);
  data->dwFileAttributes = g_fake.find_attributes;
  // A recognisable size: a status that shows 77 was filled from the find data.
  data->nFileSizeLow = 77;
  data->ftLastWriteTime = FILETIME{0xd53e8000, 0x01a8e79f};  // some day in 1991
  return reinterpret_cast<HANDLE>(0x1234);
}
BOOL WINAPI fake_find_close(HANDLE) { return TRUE; }
DWORD WINAPI fake_attributes(LPCSTR name) {
  g_fake.attribute_names.push_back(name);
  return g_fake.attributes;
}
// Records the request and then refuses it, so no handle is ever handed out and the tests judge
// open by what it asked for.
HANDLE WINAPI fake_create(LPCSTR name, DWORD access, DWORD, LPSECURITY_ATTRIBUTES, DWORD disposition, DWORD, HANDLE) {
  g_fake.opened_names.push_back(name);
  g_fake.opened_access.push_back(access);
  g_fake.opened_disposition.push_back(disposition);
  SetLastError(ERROR_ACCESS_DENIED);
  return INVALID_HANDLE_VALUE;
}
BOOL WINAPI fake_information(HANDLE, LPBY_HANDLE_FILE_INFORMATION info) {
  std::memset(info, 0, sizeof *info);
  info->nFileSizeLow = 5;
  return TRUE;
}

class OlderFamily : public ::testing::Test {
 protected:
  void SetUp() override {
    g_fake = Fake{};
    wincp::win32.get_version = fake_version;
    wincp::win32.get_full_path_name = fake_full_path;
    wincp::win32.find_first_file = fake_find;
    wincp::win32.find_close = fake_find_close;
    wincp::win32.get_file_attributes = fake_attributes;
    wincp::win32.create_file = fake_create;
    wincp::win32.get_file_information_by_handle = fake_information;
    // The version source has just changed, so the family must be worked out again from the fake
    // one.
    wincp::forget_system_family();
  }
  void TearDown() override {
    // The call table is global; left in place, the fakes would answer for later tests in the same
    // program.
    wincp::win32 = wincp::real_win32_calls();
    wincp::forget_system_family();
  }
  void play_older_family() {
    // The high bit is set here and clear in the default 0x0a280105; that bit alone decides the
    // family.
    g_fake.version = 0xc0000a04;
    wincp::forget_system_family();
  }
};

TEST_F(OlderFamily, FamilyComesFromTheVersionsHighBit) {
  EXPECT_TRUE(wincp::is_nt_family());
  play_older_family();
  EXPECT_FALSE(wincp::is_nt_family());
  wincp::win32 = wincp::real_win32_calls();
  wincp::forget_system_family();
  EXPECT_TRUE(wincp::is_nt_family()) << "wine reports the NT family";
}

// On NT a console name is opened for reading and writing even though only writing was asked for.
TEST_F(OlderFamily, ConsoleNamesOnNt) {
  for (const char* name : {"con", "CON", "CONOUT$", "conin$", "/dev/con"}) {
    g_fake.opened_access.clear();
    EXPECT_EQ(wincp::open(name, wincp::kOpenWrite), -1);
    ASSERT_EQ(g_fake.opened_access.size(), 1u);
    EXPECT_EQ(g_fake.opened_access[0], static_cast<DWORD>(GENERIC_READ | GENERIC_WRITE)) << name;
    EXPECT_EQ(g_fake.opened_disposition[0], static_cast<DWORD>(OPEN_EXISTING)) << name;
  }
  // Error 5 is the ERROR_ACCESS_DENIED left by fake_create, passed on unchanged.
  EXPECT_EQ(wincp::error_number(), 5);
}

// Here "con" cannot be opened both ways, so read-write shrinks to reading while plain writing
// stays. CONOUT$ is treated as an ordinary file name, so its create flag turns into OPEN_ALWAYS.
TEST_F(OlderFamily, ConsoleNamesOnTheOlderFamily) {
  play_older_family();
  wincp::open("con", wincp::kOpenReadWrite | wincp::kOpenCreate, 0666);
  wincp::open("/dev/con", wincp::kOpenWrite);
  wincp::open("CONOUT$", wincp::kOpenReadWrite | wincp::kOpenCreate, 0666);
  ASSERT_EQ(g_fake.opened_access.size(), 3u);
  EXPECT_EQ(g_fake.opened_access[0], static_cast<DWORD>(GENERIC_READ)) << "read-write becomes read-only";
  EXPECT_EQ(g_fake.opened_disposition[0], static_cast<DWORD>(OPEN_EXISTING));
  EXPECT_EQ(g_fake.opened_access[1], static_cast<DWORD>(GENERIC_WRITE));
  EXPECT_EQ(g_fake.opened_access[2], static_cast<DWORD>(GENERIC_READ | GENERIC_WRITE)) << "not a console name there";
  EXPECT_EQ(g_fake.opened_disposition[2], static_cast<DWORD>(OPEN_ALWAYS));
}

// A drive or device cannot be created, so the create and truncate flags are dropped for the first
// two names; only the ordinary file keeps its exclusive creation.
TEST_F(OlderFamily, DriveAndDeviceNamesOpenExisting) {
  wincp::open("a:", wincp::kOpenWrite | wincp::kOpenCreate | wincp::kOpenTruncate, 0666);
  wincp::open("\\\\.\\pipe\\x", wincp::kOpenWrite | wincp::kOpenCreate, 0666);
  wincp::open("plain.txt", wincp::kOpenWrite | wincp::kOpenCreate | wincp::kOpenExclusive, 0666);
  ASSERT_EQ(g_fake.opened_disposition.size(), 3u);
  EXPECT_EQ(g_fake.opened_disposition[0], static_cast<DWORD>(OPEN_EXISTING));
  EXPECT_EQ(g_fake.opened_disposition[1], static_cast<DWORD>(OPEN_EXISTING));
  EXPECT_EQ(g_fake.opened_disposition[2], static_cast<DWORD>(CREATE_NEW));
}

TEST_F(OlderFamily, ShareWithoutDriveAndTrailingSeparators) {
  play_older_family();
  // The full path call is made to put a drive before the share, which stat has to take off again
  // before the find.
  g_fake.full_path = "Z:\\\\server\\share\\dir\\\\";
  wincp::stat_record st;
  ASSERT_EQ(wincp::stat("\\\\server\\share\\dir\\\\", &st), 0);
  ASSERT_EQ(g_fake.found_names.size(), 1u);
  EXPECT_EQ(g_fake.found_names[0], "\\\\server\\share\\dir") << "drive taken off, trailing separators cut";
  EXPECT_EQ(st.size, 77);
  // The inode tells which route filled the record: 3 for find data, 2 where only the attributes
  // answered.
  EXPECT_EQ(st.inode, 3u);
}

// A share root, a drive root and a lone backslash are answered from GetFileAttributesA, the other
// shapes from the find call. The size tells them apart, 0 against 77.
TEST_F(OlderFamily, RootShapesTakeTheirAttributes) {
  play_older_family();
  struct {
    const char* full;
    bool root_shape;
  } rows[] = {{"\\\\server\\share", true}, {"C:\\", true}, {"C:\\dir", false}, {"\\", true},
              {"C:\\a\\b", false},        {"\\\\server", false}};
  for (const auto& row : rows) {
    g_fake.full_path = row.full;
    // Cleared for each row, so that the count below belongs to this path alone.
    g_fake.attribute_names.clear();
    g_fake.attributes = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY;
    wincp::stat_record st;
    ASSERT_EQ(wincp::stat(row.full, &st), 0) << row.full;
    if (row.root_shape) {
      EXPECT_EQ(g_fake.attribute_names.size(), 1u) << row.full;
      // Directory type with read and search bits but no write bits, because the attributes include
      // read-only.
      EXPECT_EQ(st.mode, 0040555u) << row.full;
      EXPECT_EQ(st.size, 0) << row.full;
    } else {
      EXPECT_TRUE(g_fake.attribute_names.empty()) << row.full;
      EXPECT_EQ(st.size, 77) << row.full;
    }
  }
}

// When the find fails, the directory attribute is enough for stat to succeed. On NT it still
// succeeds although fake_create refuses the handle wanted for the times.
TEST_F(OlderFamily, DirectoryKnownOnlyByAttributes) {
  g_fake.full_path = "Z:\\root\\dir\\";
  g_fake.find_succeeds = false;
  wincp::stat_record st;
  ASSERT_EQ(wincp::stat("dir\\", &st), 0);
  EXPECT_EQ(st.inode, 2u);
  EXPECT_EQ(g_fake.opened_names.size(), 1u) << "the NT family opens it for its times";

  play_older_family();
  g_fake.opened_names.clear();
  g_fake.full_path = "Z:\\root\\dir";
  ASSERT_EQ(wincp::stat("dir", &st), 0);
  EXPECT_EQ(st.inode, 2u);
  EXPECT_TRUE(g_fake.opened_names.empty()) << "the older family does not";

  // Without the directory bit the fallback does not apply, and the failed find stands as error 2.
  g_fake.attributes = FILE_ATTRIBUTE_ARCHIVE;
  EXPECT_EQ(wincp::stat("dir", &st), -1) << "a file the find missed does not exist";
  EXPECT_EQ(wincp::error_number(), 2);
}

}  // namespace
