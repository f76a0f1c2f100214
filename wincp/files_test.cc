// The file calls on real files under wine: descriptors, stat modes and times, chmod, mkdir, unlink,
// utime, locks, pipes and current directories.
#include "wincp/files.h"

#include <windows.h>

#include <cstring>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "wincp/errnum.h"
#include "wincp/win32_calls.h"
#include "wincp/win_test_support.h"

namespace {

using wincp_test::fresh_directory;
using wincp_test::write_file;

// Goes through FILETIME, which counts 100-nanosecond ticks from 1601 in UTC: dividing by 10000000
// gives whole seconds, and taking off the 11644473600 seconds between 1601 and 1970 moves them to
// the POSIX epoch. So 1 January 1970 at midnight comes out as 0. The time zone plays no part.
std::int64_t utc_seconds(int year, int month, int day, int hour, int minute, int second) {
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(year);
  st.wMonth = static_cast<WORD>(month);
  st.wDay = static_cast<WORD>(day);
  st.wHour = static_cast<WORD>(hour);
  st.wMinute = static_cast<WORD>(minute);
  st.wSecond = static_cast<WORD>(second);
  FILETIME ft;
  SystemTimeToFileTime(&st, &ft);
  // The high half is widened to 64 bits before the shift; shifting a 32-bit value by 32 would be
  // undefined.
  std::uint64_t ticks = (std::uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime;
  return static_cast<std::int64_t>(ticks / 10000000u) - 11644473600LL;
}

TEST(Descriptors, WriteSeekReadClose) {
  std::string dir = fresh_directory("desc_rw");
  std::string name = dir + "/data.bin";
  int fd = wincp::creat(name.c_str(), 0666);
  ASSERT_GE(fd, 3) << "0, 1 and 2 hold the standard handles";
  EXPECT_EQ(wincp::write(fd, "hello world", 11), 11);
  // Offset 6 is the "w" of "world", so the five bytes written next replace that word and the
  // length stays 11.
  EXPECT_EQ(wincp::lseek(fd, 6, 0), 6);
  EXPECT_EQ(wincp::write(fd, "WORLD", 5), 5);
  EXPECT_EQ(wincp::lseek(fd, 0, 2), 11);
  // Relative to the current position, which the seek to the end left at 11: 11 - 3 = 8.
  EXPECT_EQ(wincp::lseek(fd, -3, 1), 8);
  ASSERT_EQ(wincp::close(fd), 0);

  int rd = wincp::open(name.c_str(), wincp::kOpenRead);
  EXPECT_EQ(rd, fd) << "the lowest free slot is taken again";
  char buffer[32] = {};
  // The buffer starts zeroed and is larger than the file, so the 11 bytes read are followed by a
  // NUL and can be compared as a string.
  EXPECT_EQ(wincp::read(rd, buffer, sizeof buffer), 11);
  EXPECT_STREQ(buffer, "hello WORLD");
  EXPECT_EQ(wincp::read(rd, buffer, sizeof buffer), 0) << "end of file";
  EXPECT_EQ(wincp::write(rd, "x", 1), -1) << "opened for reading only";
  EXPECT_EQ(wincp::close(rd), 0);
  // The first close freed the slot, so the number is now a bad descriptor for close and isatty
  // alike.
  EXPECT_EQ(wincp::close(rd), -1);
  EXPECT_EQ(wincp::error_number(), wincp::kErrBadDescriptor);
  EXPECT_EQ(wincp::isatty(rd), -1);
  EXPECT_EQ(wincp::error_number(), wincp::kErrBadDescriptor);
}

TEST(Descriptors, CreationDispositions) {
  std::string dir = fresh_directory("desc_flags");
  std::string name = dir + "/f.txt";
  // No create flag is given, so the missing file stays missing, and the system's code 2 comes
  // through unchanged.
  EXPECT_EQ(wincp::open(name.c_str(), wincp::kOpenRead), -1);
  EXPECT_EQ(wincp::error_number(), 2);
  write_file(name, "0123456789");
  EXPECT_EQ(wincp::open(name.c_str(), wincp::kOpenWrite | wincp::kOpenCreate | wincp::kOpenExclusive, 0666), -1);
  EXPECT_EQ(wincp::error_number(), wincp::kErrExists) << "\"file exists\" is reported as 183";

  // There is no seek before the write: append alone must place "AB" behind the ten digits instead
  // of over "01".
  int fd = wincp::open(name.c_str(), wincp::kOpenWrite | wincp::kOpenAppend);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(wincp::write(fd, "AB", 2), 2);
  wincp::close(fd);
  EXPECT_EQ(wincp_test::read_file(name), "0123456789AB");

  // Truncation takes effect at the open itself; nothing is written before the file is found empty.
  fd = wincp::open(name.c_str(), wincp::kOpenWrite | wincp::kOpenTruncate);
  ASSERT_GE(fd, 0);
  wincp::close(fd);
  EXPECT_EQ(wincp_test::read_file(name), "");

  fd = wincp::open(name.c_str(), wincp::kOpenReadWrite | wincp::kOpenCreate);
  ASSERT_GE(fd, 0) << "create without truncate opens an existing file";
  wincp::close(fd);
}

TEST(Descriptors, FileSizesAreNotCutTo32Bits) {
  std::string dir = fresh_directory("desc_large");
  std::string name = dir + "/large.bin";
  int fd = wincp::creat(name.c_str(), 0666);
  ASSERT_GE(fd, 0);
  // 5 GB is 5368709120. Cut to 32 bits it would read as 1073741824, a believable 1 GB, so both the
  // seek result and the stat size are compared with the full value.
  const std::int64_t five_gb = 5LL << 30;
  // Seeking past the end is allowed and writes nothing; the single byte put at the last offset is
  // what makes the file exactly five_gb long.
  ASSERT_EQ(wincp::lseek(fd, five_gb - 1, 0), five_gb - 1);
  ASSERT_EQ(wincp::write(fd, "z", 1), 1);
  EXPECT_EQ(wincp::lseek(fd, 0, 2), five_gb);
  wincp::close(fd);
  wincp::stat_record st;
  ASSERT_EQ(wincp::stat(name.c_str(), &st), 0);
  EXPECT_EQ(st.size, five_gb);
  wincp::unlink(name.c_str());
}

TEST(Descriptors, PipesSeekAndEnd) {
  HANDLE reader, writer;
  ASSERT_TRUE(CreatePipe(&reader, &writer, nullptr, 0));
  // From here the descriptors stand for the two pipe ends, and closing them through the layer has
  // to close the handles as well: the end-of-file check below depends on it.
  int rfd = wincp::adopt_handle(reader);
  int wfd = wincp::adopt_handle(writer);
  // Even a seek that would move nowhere, offset 0 from the current position, is refused on a pipe.
  EXPECT_EQ(wincp::lseek(rfd, 0, 1), -1);
  EXPECT_EQ(wincp::error_number(), wincp::kErrIllegalSeek);
  EXPECT_EQ(wincp::write(wfd, "ab", 2), 2);
  // The writing end must be closed before the second read. With a writer still open, a read from
  // the emptied pipe would wait instead of reporting the end.
  wincp::close(wfd);
  char buffer[8];
  // Asks for 8 bytes and gets the 2 that are there; a pipe read does not wait to fill the buffer.
  EXPECT_EQ(wincp::read(rfd, buffer, sizeof buffer), 2);
  EXPECT_EQ(wincp::read(rfd, buffer, sizeof buffer), 0) << "a broken pipe reads as the end";
  wincp::close(rfd);
}

TEST(Descriptors, DuplicationAndPlaceholders) {
  std::string dir = fresh_directory("desc_dup");
  std::string name = dir + "/d.txt";
  int fd = wincp::creat(name.c_str(), 0666);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(wincp::dup2(fd, 15), 15);
  EXPECT_GE(wincp::descriptor_table_size(), 16u) << "the table grows to hold the target";
  EXPECT_EQ(wincp::write(15, "xy", 2), 2);
  // For the duplicate command the argument is the lowest slot to consider. Slot 12 is free, so it
  // is taken, and 13 is left free for the check that follows.
  int above = wincp::fcntl(fd, wincp::kFcntlDuplicate, 12);
  EXPECT_EQ(above, 12);
  EXPECT_EQ(wincp::fcntl(above, wincp::kFcntlIsOpen, 0), 0);
  EXPECT_EQ(wincp::fcntl(13, wincp::kFcntlIsOpen, 0), -1);
  EXPECT_EQ(wincp::fcntl(fd, 99, 0), -1);
  EXPECT_EQ(wincp::error_number(), wincp::kErrBadArgument);
  EXPECT_EQ(wincp::fcntl(fd, wincp::kFcntlSetFlags, 0), 0);

  DWORD info = 0;
  // Close-on-exec is the inverse of the handle's inherit flag: argument 1 clears
  // HANDLE_FLAG_INHERIT and 0 sets it again.
  ASSERT_EQ(wincp::fcntl(fd, wincp::kFcntlSetCloseOnExec, 1), 0);
  GetHandleInformation(wincp::descriptor_handle(fd), &info);
  EXPECT_EQ(info & HANDLE_FLAG_INHERIT, 0u);
  ASSERT_EQ(wincp::fcntl(fd, wincp::kFcntlSetCloseOnExec, 0), 0);
  GetHandleInformation(wincp::descriptor_handle(fd), &info);
  EXPECT_NE(info & HANDLE_FLAG_INHERIT, 0u);

  // INVALID_HANDLE_VALUE can occupy a slot: reads and writes on it fail, even a read of 0 bytes,
  // yet it can be duplicated and closed like any other descriptor.
  int placeholder = wincp::adopt_handle(INVALID_HANDLE_VALUE);
  ASSERT_GE(placeholder, 0);
  EXPECT_EQ(wincp::read(placeholder, nullptr, 0), -1);
  EXPECT_EQ(wincp::write(placeholder, "a", 1), -1);
  // The invalid handle has the same value as the pseudo-handle of the current process, so passing
  // it to DuplicateHandle would yield a real process handle. The copy in slot 17 therefore has to
  // be the bare value again.
  EXPECT_EQ(wincp::dup2(placeholder, 17), 17);
  EXPECT_EQ(wincp::descriptor_handle(17), INVALID_HANDLE_VALUE) << "a placeholder stays a placeholder";
  EXPECT_EQ(wincp::close(17), 0);
  EXPECT_EQ(wincp::close(placeholder), 0);
  // The three descriptors refer to one open file but each holds its own slot, so every one is
  // closed separately; the text written through 15 is then found in the file.
  for (int d : {fd, 12, 15}) EXPECT_EQ(wincp::close(d), 0);
  EXPECT_EQ(wincp_test::read_file(name), "xy");
}

TEST(Descriptors, RecordLocks) {
  std::string dir = fresh_directory("desc_lock");
  std::string name = dir + "/l.txt";
  write_file(name, std::string(100, 'l'));
  // The file is opened twice because Win32 locks belong to the handle that took them: a lock held
  // through one descriptor blocks the other even within one process.
  int owner = wincp::open(name.c_str(), wincp::kOpenReadWrite);
  int other = wincp::open(name.c_str(), wincp::kOpenReadWrite);
  ASSERT_GE(owner, 0);
  ASSERT_GE(other, 0);
  // Whence 0 counts from the start of the file, so this locks bytes 10 to 29. The probe covers 15
  // to 19 and overlaps it; the range tried later, 40 to 44, does not.
  wincp::lock_record lock{1, 0, 10, 20};
  ASSERT_EQ(wincp::fcntl(owner, wincp::kFcntlLock, reinterpret_cast<std::intptr_t>(&lock)), 0);
  wincp::lock_record probe{1, 0, 15, 5};
  // The test command answers 0 whether the range is busy or free; the outcome is found in the
  // record's type alone.
  ASSERT_EQ(wincp::fcntl(other, wincp::kFcntlTestLock, reinterpret_cast<std::intptr_t>(&probe)), 0);
  EXPECT_EQ(probe.type, 1) << "a busy range leaves the record as it was";
  wincp::lock_record outside{1, 0, 40, 5};
  ASSERT_EQ(wincp::fcntl(other, wincp::kFcntlTestLock, reinterpret_cast<std::intptr_t>(&outside)), 0);
  EXPECT_EQ(outside.type, wincp::kLockUnlock);
  // Command 6 does not wait for the owner: it fails at once, and the refusal is reported as a bad
  // argument.
  EXPECT_EQ(wincp::fcntl(other, wincp::kFcntlLock, reinterpret_cast<std::intptr_t>(&probe)), -1);
  EXPECT_EQ(wincp::error_number(), wincp::kErrBadArgument);
  // Relative to the current position: 10 + 0 from position 0 after a seek to 10 and start 0.
  wincp::lseek(owner, 10, 0);
  // Win32 releases a lock only for exactly the range that was locked, so start and length must
  // again work out to bytes 10 to 29.
  wincp::lock_record unlock{wincp::kLockUnlock, 1, 0, 20};
  ASSERT_EQ(wincp::fcntl(owner, wincp::kFcntlLock, reinterpret_cast<std::intptr_t>(&unlock)), 0);
  // Set again so that the unlock value seen below can only come from this test of the range.
  probe.type = 1;
  ASSERT_EQ(wincp::fcntl(other, wincp::kFcntlTestLock, reinterpret_cast<std::intptr_t>(&probe)), 0);
  EXPECT_EQ(probe.type, wincp::kLockUnlock);
  // Whence knows 0, 1 and 2 only; 7 has to be refused before any range is worked out from it.
  wincp::lock_record bad_whence{1, 7, 0, 1};
  EXPECT_EQ(wincp::fcntl(owner, wincp::kFcntlLock, reinterpret_cast<std::intptr_t>(&bad_whence)), -1);
  wincp::close(owner);
  wincp::close(other);
}

TEST(Stat, ModesFollowAttributes) {
  std::string dir = fresh_directory("stat_modes");
  std::string name = dir + "/m.txt";
  write_file(name, "12345");
  wincp::stat_record st;
  ASSERT_EQ(wincp::stat(name.c_str(), &st), 0);
  // 0100777 is the regular-file type with all nine permission bits: a file without the read-only
  // attribute reports read, write and execute for everyone.
  EXPECT_EQ(st.mode & ~static_cast<std::uint32_t>(wincp::kModeArchive), 0100777u);
  EXPECT_EQ(st.size, 5);
  EXPECT_EQ(st.inode, 3u);
  EXPECT_EQ(st.link_count, 1);
  EXPECT_EQ(st.owner, 0);
  EXPECT_EQ(st.device, 26u) << "wine's Z: drive";

  // wine reports every regular file with the archive attribute, so that bit is looked at only where
  // chmod asks for it.
  struct {
    // Only "any write bit or none" survives of the nine permission bits. 0644 and 0200 both read
    // back as 0777, while 0444 and 0 become 0555. The top bits map one to one: 07444 gives hidden,
    // system and archive plus read-only, expected as 06555 because archive is masked out of the
    // comparison.
    std::uint32_t chmod_mode;
    std::uint32_t expected;
  } rows[] = {
      {0444, 0100555}, {0644, 0100777}, {04644, 0104777}, {02644, 0102777},
      {07444, 0106555}, {0200, 0100777}, {0, 0100555},
  };
  const std::uint32_t archive = wincp::kModeArchive;
  for (const auto& row : rows) {
    ASSERT_EQ(wincp::chmod(name.c_str(), row.chmod_mode), 0) << std::oct << row.chmod_mode;
    ASSERT_EQ(wincp::stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.mode & ~archive, row.expected) << "chmod " << std::oct << row.chmod_mode;
  }
  // The last table row left the file read-only. chmod replaces the whole set of attributes, so
  // that one has to be gone here, with archive the only bit on top of 0777.
  ASSERT_EQ(wincp::chmod(name.c_str(), 01644), 0);
  ASSERT_EQ(wincp::stat(name.c_str(), &st), 0);
  EXPECT_EQ(st.mode, 0101777u);
  EXPECT_EQ(GetFileAttributesA(name.c_str()) & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY), 0u);
  // 04000 asks for hidden, 02000 for system, and 0444 has no write bit, so all three attributes
  // must be set together.
  ASSERT_EQ(wincp::chmod(name.c_str(), 06444), 0);
  EXPECT_EQ(GetFileAttributesA(name.c_str()) & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY),
            static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY));
  // The tests run as root, which writes read-only files anyway; the attribute is what can be seen.
  wincp::chmod(name.c_str(), 0444);
  EXPECT_NE(GetFileAttributesA(name.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  wincp::chmod(name.c_str(), 0644);
  int fd = wincp::open(name.c_str(), wincp::kOpenWrite);
  EXPECT_GE(fd, 0) << "writable again after chmod 0644";
  EXPECT_EQ(GetFileAttributesA(name.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  wincp::close(fd);

  ASSERT_EQ(wincp::stat(dir.c_str(), &st), 0);
  // The mask keeps the type and the nine permission bits and drops hidden, system and archive.
  EXPECT_EQ(st.mode & 0170777, 0040777u);
  EXPECT_EQ(st.inode, 3u);
  ASSERT_EQ(wincp::stat((dir + "/").c_str(), &st), 0);
  EXPECT_EQ(st.mode & 0170000, 0040000u);
  EXPECT_EQ(st.inode, 2u) << "with a trailing separator only the attributes find it";
  // A drive's root is found only by its attributes as well, hence inode 2; device 3 is C, counting
  // from 1 for A.
  ASSERT_EQ(wincp::stat("C:\\", &st), 0);
  EXPECT_EQ(st.mode & 0170000, 0040000u);
  EXPECT_EQ(st.inode, 2u);
  EXPECT_EQ(st.device, 3u);
}

TEST(Stat, Failures) {
  wincp::stat_record st;
  EXPECT_EQ(wincp::stat(nullptr, &st), -1);
  EXPECT_EQ(wincp::error_number(), wincp::kErrBadArgument);
  EXPECT_EQ(wincp::stat("", &st), -1);
  EXPECT_EQ(wincp::error_number(), wincp::kErrNoSuchFile);
  // A name with a wildcard answers as a missing file.
  EXPECT_EQ(wincp::stat("a*b", &st), -1);
  EXPECT_EQ(wincp::error_number(), wincp::kErrNoSuchFile);
  EXPECT_EQ(wincp::stat("no_such_file_here", &st), -1);
  EXPECT_EQ(wincp::error_number(), wincp::kErrNoSuchFile);
  // 300 characters are more than MAX_PATH (260) allows, and this gets its own error instead of "no
  // such file".
  std::string long_name(300, 'n');
  EXPECT_EQ(wincp::stat(long_name.c_str(), &st), -1);
  EXPECT_EQ(wincp::error_number(), wincp::kErrNameTooLong);
}

TEST(Times, TwoSecondResolutionAndDosRange) {
  std::string dir = fresh_directory("times");
  std::string name = dir + "/t.txt";
  write_file(name, "t");
  wincp::stat_record st;
  std::int64_t ten_oh_one = utc_seconds(2026, 3, 4, 10, 0, 1);
  // The access time ends in an even second and must come back exactly; the modify time is odd and
  // loses one second.
  wincp::utime_record times{utc_seconds(2025, 1, 2, 3, 4, 6), ten_oh_one};
  ASSERT_EQ(wincp::utime(name.c_str(), &times), 0);
  ASSERT_EQ(wincp::stat(name.c_str(), &st), 0);
  EXPECT_EQ(st.modify_time, ten_oh_one - 1) << "10:00:01 reads back as 10:00:00";
  EXPECT_EQ(st.access_time, times.access_time);

  // DOS times begin in 1980, so earlier times are raised to 1 January 1980 instead of failing or
  // wrapping round.
  wincp::utime_record old{utc_seconds(1975, 6, 1, 0, 0, 0), utc_seconds(1970, 1, 1, 0, 0, 0)};
  ASSERT_EQ(wincp::utime(name.c_str(), &old), 0);
  ASSERT_EQ(wincp::stat(name.c_str(), &st), 0);
  EXPECT_EQ(st.modify_time, utc_seconds(1980, 1, 1, 0, 0, 0));

  wincp::chmod(name.c_str(), 0444);
  ASSERT_EQ(wincp::utime(name.c_str(), nullptr), 0) << "a read-only file gets its times too";
  ASSERT_EQ(wincp::stat(name.c_str(), &st), 0);
  EXPECT_EQ(st.mode & 0777, 0555u) << "and stays read-only";
  std::int64_t now = wincp::time(nullptr);
  // Up to two seconds can go to the even-second rounding, and the clock may move on between the
  // two calls.
  EXPECT_LE(std::llabs(st.modify_time - now), 3);

  ASSERT_EQ(wincp::utime(dir.c_str(), &times), 0);
  ASSERT_EQ(wincp::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.modify_time, ten_oh_one - 1);

  EXPECT_EQ(wincp::utime("no_such_file_here", &times), -1);
  EXPECT_EQ(wincp::error_number(), 2);
}

// Fails the way the real CreateFileA does, setting the last error before returning the invalid
// handle, because the layer takes its error number from there.
HANDLE WINAPI refuse_to_open(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE) {
  SetLastError(ERROR_ACCESS_DENIED);
  return INVALID_HANDLE_VALUE;
}

TEST(Times, DirectoryThatCannotBeOpenedFails) {
  std::string dir = fresh_directory("times_dir");
  wincp::stat_record before, after;
  ASSERT_EQ(wincp::stat(dir.c_str(), &before), 0);
  // The call table is shared by the whole program, so from here until it is restored every open
  // made through it fails.
  wincp::win32.create_file = refuse_to_open;
  wincp::utime_record times{utc_seconds(2001, 1, 1, 0, 0, 0), utc_seconds(2001, 1, 1, 0, 0, 0)};
  int result = wincp::utime(dir.c_str(), &times);
  int error = wincp::error_number();
  // Restored before anything is checked: result and error were saved first, and the second stat
  // below needs the real calls.
  wincp::win32 = wincp::real_win32_calls();
  EXPECT_EQ(result, -1) << "not a silent success";
  EXPECT_EQ(error, 5);
  ASSERT_EQ(wincp::stat(dir.c_str(), &after), 0);
  // Had the times been applied after all, the directory would now show 2001.
  EXPECT_EQ(after.modify_time, before.modify_time);
}

TEST(Time, AgreesWithTheRunTime) {
  std::int64_t ours = 0;
  std::int64_t returned = wincp::time(&ours);
  std::int64_t theirs = static_cast<std::int64_t>(std::time(nullptr));
  EXPECT_EQ(returned, ours);
  EXPECT_LE(std::llabs(ours - theirs), 2);
}

TEST(Directories, MkdirUnlinkAndMask) {
  std::string dir = fresh_directory("mkdir");
  std::string sub = dir + "/sub";
  ASSERT_EQ(wincp::mkdir(sub.c_str(), 0777), 0);
  wincp::stat_record st;
  ASSERT_EQ(wincp::stat(sub.c_str(), &st), 0);
  EXPECT_EQ(st.mode & 0170777, 0040777u);
  EXPECT_EQ(wincp::mkdir(sub.c_str(), 0777), -1);
  EXPECT_EQ(wincp::error_number(), wincp::kErrExists);
  // wine keeps no read-only attribute on directories, so a directory's write bits cannot be seen here.
  ASSERT_EQ(wincp::mkdir((dir + "/hidden_dir").c_str(), 04777), 0);
  ASSERT_EQ(wincp::stat((dir + "/hidden_dir").c_str(), &st), 0);
  EXPECT_EQ(st.mode & 0174000, 0044000u) << "the mode's hidden bit reaches the new directory";
  EXPECT_EQ(wincp::mkdir((dir + "/none/deeper").c_str(), 0777), -1);
  // 3 is the system's "path not found": the parent is missing, unlike 2 for a missing last part.
  EXPECT_EQ(wincp::error_number(), 3);

  // umask answers the mask it replaces, and 0 shows that none was in force. The mask is
  // process-wide, so the last umask(0) below also clears it for later tests.
  EXPECT_EQ(wincp::umask(0222), 0u);
  // 0666 without 0222 leaves 0444, which has no write bit, so the file is created read-only.
  int fd = wincp::creat((dir + "/masked.txt").c_str(), 0666);
  ASSERT_GE(fd, 0);
  wincp::close(fd);
  ASSERT_EQ(wincp::stat((dir + "/masked.txt").c_str(), &st), 0);
  EXPECT_EQ(st.mode & 0777, 0555u) << "the mask took every write bit away";
  ASSERT_EQ(wincp::mkdir((dir + "/masked").c_str(), 0777), 0);
  ASSERT_EQ(wincp::stat((dir + "/masked").c_str(), &st), 0);
  EXPECT_EQ(st.mode & 0170000, 0040000u);
  EXPECT_EQ(wincp::umask(01777), 0222u);
  EXPECT_EQ(wincp::umask(0), 0777u) << "the mask keeps 9 bits";

  // DeleteFile by itself refuses a read-only file, so unlink has to deal with the attribute as
  // well.
  ASSERT_EQ(wincp::unlink((dir + "/masked.txt").c_str()), 0) << "read-only files go too";
  EXPECT_EQ(wincp::stat((dir + "/masked.txt").c_str(), &st), -1);
  EXPECT_EQ(wincp::unlink((dir + "/masked.txt").c_str()), -1);
  EXPECT_EQ(wincp::error_number(), 2);
}

TEST(Directories, CurrentDirectoryAndDrives) {
  std::string dir = fresh_directory("cwd");
  wincp::mkdir((dir + "/inner").c_str(), 0777);
  char saved[MAX_PATH];
  GetCurrentDirectoryA(MAX_PATH, saved);
  // Drives count from 0 here, so Z is 25, whereas stat's device and drive_cwd count from 1 and
  // call it 26.
  ASSERT_EQ(wincp::current_drive(), 25);

  std::string target = std::string(saved) + "\\" + dir + "\\inner";
  target[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(target[0])));
  ASSERT_EQ(wincp::chdir(target.c_str()), 0) << "a lower-case drive letter is accepted";
  char now[MAX_PATH];
  GetCurrentDirectoryA(MAX_PATH, now);
  // The path is otherwise as passed to chdir, so the comparisons below expect the drive letter in
  // upper case, in the environment and the drive entries too.
  target[0] = 'Z';
  EXPECT_STREQ(now, target.c_str());
  char variable[MAX_PATH] = {};
  // Win32 keeps each drive's current directory in a hidden variable named after the drive, here
  // "=Z:"; chdir must update it together with the layer's own entries.
  GetEnvironmentVariableA("=Z:", variable, MAX_PATH);
  EXPECT_STREQ(variable, target.c_str());
  ASSERT_GE(wincp::drive_entry_count(), 1u);
  bool found = false;
  // Other drives may have entries too, in any order, so the list is searched for the whole
  // "=Z:=Z:\..." text.
  for (std::size_t i = 0; i < wincp::drive_entry_count(); ++i)
    if (std::string(wincp::drive_entry(i)) == "=Z:=" + target) found = true;
  EXPECT_TRUE(found);

  char buffer[MAX_PATH];
  // Drive 0 means the current drive, so it must give the same answer as 26. The + 3 skips "Z:\",
  // which the result leaves out.
  ASSERT_EQ(wincp::drive_cwd(0, buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, target.c_str() + 3);
  ASSERT_EQ(wincp::drive_cwd(26, buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, target.c_str() + 3);
  char tiny[4];
  EXPECT_EQ(wincp::drive_cwd(26, tiny, sizeof tiny), -1);

  ASSERT_EQ(wincp::chdir(".."), 0);
  // Other tests work with relative names, so the starting directory has to be restored.
  ASSERT_EQ(wincp::chdir(saved), 0);
  EXPECT_EQ(wincp::chdir("no_such_directory"), -1);
  EXPECT_EQ(wincp::error_number(), 2);
}

TEST(Errors, Translation) {
  struct {
    unsigned long win32;
    int layer;
  } rows[] = {{123, 2}, {161, 2}, {206, -2}, {267, 3}, {80, 183}, {5, 5}, {2, 2}, {32, 32}};
  // The first five rows are translated: bad names become "not found", and 80 joins 183 as the
  // single "exists" code. The last three pass through as they are.
  for (const auto& row : rows) EXPECT_EQ(wincp::translate_error(row.win32), row.layer) << row.win32;
  // map_error reads the thread's last error, so nothing that could change it may come between
  // these two calls.
  SetLastError(ERROR_FILENAME_EXCED_RANGE);
  EXPECT_EQ(wincp::map_error(), -1);
  EXPECT_EQ(wincp::error_number(), wincp::kErrNameTooLong);
}

TEST(DeviceNames, WhichNamesTheCallsTakeForDevicesAndTheirLiteralForms) {
  struct Case {
    const char* name;
    bool device;
  };
  // What counts is the last part of the path, in either case, up to its extension or trailing
  // blanks. It must match whole: "NULL", "console" and "com" without a digit are files, and
  // "NUL.d" is only a folder on the way to x.
  const Case cases[] = {
      {"NUL", true},         {"dir/nul", true},     {"dir/NUL.txt", true}, {"dir/NUL ", true},
      {"dir/CON", true},     {"dir/aux.c", true},   {"dir/COM1", true},    {"dir/lpt9.log", true},
      {"dir/NULL", false},   {"dir/console", false}, {"dir/com", false},   {"dir/NUL.d/x", false},
      {"dir/plain", false},  {"\\\\.\\NUL", false},  // the device typed as a device
  };
  for (const Case& c : cases) EXPECT_EQ(wincp::names_a_device(c.name), c.device) << c.name;

  fresh_directory("device_names");
  char folder[MAX_PATH];
  ASSERT_GT(GetFullPathNameA("device_names", MAX_PATH, folder, nullptr), 0u);
  std::string literal;
  // The system does not tidy names behind "\\?\", so the slash must already be a backslash and the
  // path complete, while the trailing blank, normally stripped, is kept.
  ASSERT_TRUE(wincp::literal_name("device_names/NUL ", &literal));
  EXPECT_EQ(literal, std::string("\\\\?\\") + folder + "\\NUL ") << "the name kept as it stands";
  // stat takes the literal form (its '?' is no wildcard) and finds the file, not the device.
  write_file(literal, "twelve bytes");
  wincp::stat_record status{};
  ASSERT_EQ(wincp::stat(literal.c_str(), &status), 0) << wincp::error_number();
  EXPECT_EQ(status.size, 12);
  // Setting bit 0x20 turns the drive letter to lower case: "Z" (0x5A) becomes "z" (0x7A), and "z"
  // - "a" + 1 is 26.
  EXPECT_EQ(status.device, static_cast<std::uint32_t>((folder[0] | 0x20) - 'a' + 1));
  std::string holder;
  // The literal form lives in holder, so the returned pointer is good only while holder is
  // unchanged; the next call may reuse it.
  EXPECT_EQ(std::string(wincp::listed_name("device_names/NUL ", &holder)), literal);
  EXPECT_EQ(std::string(wincp::listed_name("device_names/plain", &holder)), "device_names/plain");
  // Removed by its literal name, since the plain one would mean the device and leave the file
  // behind.
  EXPECT_EQ(wincp::unlink(literal.c_str()), 0);
  EXPECT_EQ(wincp::stat(literal.c_str(), &status), -1);
}

}  // namespace
