// Tests of the movie plug-in, driven through the test browser on a private X server with the
// stand-in player first on PATH.
#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/StringDefs.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "npapi/host.h"
#include "npapi/xserver.h"
#include "reelshow/record.h"

namespace {

using npapi::Attribute;
using reelshow::Record;

// ---- One X server for the test process -----------------------------------------------------------

npapi::XServer* x_server = nullptr;

// GoogleTest runs SetUp before the first test and TearDown after the last, so all tests share one
// server.
class XServerEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    x_server = new npapi::XServer;
    std::string error;
    ASSERT_TRUE(x_server->Start(&error)) << error;
    // Programs started by the tests inherit this display; the 1 replaces a DISPLAY that is already
    // set.
    setenv("DISPLAY", x_server->display_name().c_str(), 1);
  }
  void TearDown() override {
    delete x_server;  // stops and reaps it
    x_server = nullptr;
  }
};

// Registered while statics are initialized, which is before the tests run. GoogleTest takes
// ownership of the object, so it must not be deleted here.
const auto* const x_environment = ::testing::AddGlobalTestEnvironment(new XServerEnvironment);

std::string DisplayName() { return x_server ? x_server->display_name() : ""; }

// Children of this process other than the X server: players nobody stopped.
std::vector<pid_t> Players() {
  std::vector<pid_t> players;
  for (pid_t child : npapi::ChildProcesses(getpid())) {
    // The X server is a child of this process too and must not be counted as a player left behind.
    if (!x_server || child != x_server->pid()) players.push_back(child);
  }
  return players;
}

// Signal 0 delivers nothing and only looks the id up. A zombie still has its id, so this turns
// true only once the process has been reaped, not merely ended.
bool ProcessGone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

// A file that cannot be opened reads as empty text. The loops that wait for a marker file rely on
// that, since the file is missing until the player writes it.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs a shell command; its standard output, and its wait status in `status`.
std::string RunCommand(const std::string& command, int* status) {
  std::string output;
  // popen captures standard output alone; a command whose errors matter must add "2>&1" itself.
  FILE* run = popen(command.c_str(), "r");
  if (run == nullptr) {
    *status = -1;
    return "popen failed: " + std::string(strerror(errno));
  }
  // A line longer than 511 characters arrives in several pieces, which the loop joins again.
  char line[512];
  while (fgets(line, sizeof line, run)) output += line;
  *status = pclose(run);
  return output;
}

// Counts the destroy callbacks of a widget that were registered with the given client data, so
// callbacks belonging to others do not disturb the result. Xt ends the list with an entry whose
// callback is null.
int CountDestroyCallbacks(Widget widget, void* closure) {
  XtCallbackList list = nullptr;
  XtVaGetValues(widget, XtNdestroyCallback, &list, nullptr);
  int count = 0;
  for (; list && list->callback; ++list) count += list->closure == closure;
  return count;
}

// The messages are spelled out again because the tests compare the whole captured error output,
// byte for byte. A change of wording in the plug-in must be made here as well.
const char kInvalidWindow[] = "Quillon Movie Plug-in: Invalid window!\n";
const char kStartError[] = "Quillon Movie Plug-in: ERROR starting movie playback!\n";
// [1] is printed when the browser hands over no file name, [2] when a start finds no usable file.
// Seeing both in a row shows which two steps complained.
const char kCacheError1[] =
    "Quillon Movie Plug-in: Error downloading into cache. Please increase disk cache (Network "
    "Preferences Dialog). [1]\n";
const char kCacheError2[] =
    "Quillon Movie Plug-in: Error downloading into cache. Please increase disk cache (Network "
    "Preferences Dialog). [2]\n";

// ---- Fixture: a test browser with the plug-in loaded ---------------------------------------------

class PluginTest : public ::testing::Test {
 protected:
  // The order matters: the record variable and PATH must be in place before a player is forked,
  // because it inherits them, and the memory counts are reset before the library is opened so that
  // they cover this test alone.
  void SetUp() override {
    char folder[] = "/tmp/plugin-test-XXXXXX";
    // mkdtemp writes the chosen name over the six X's, so the array must be writable.
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    record_path_ = folder_ + "/record";
    movie_path_ = folder_ + "/movie.mov";
    std::string movie;
    // Numbered lines make a lost, repeated or misplaced piece show up when the cache copy is
    // compared with this file.
    for (int i = 0; movie.size() < 200000; ++i) movie += "frame " + std::to_string(i) + "\n";
    // The temporary stream closes at the end of the statement, so the file is complete before
    // anything reads it.
    std::ofstream(movie_path_, std::ios::binary) << movie;

    setenv(reelshow::kRecordVariable, record_path_.c_str(), 1);
    saved_path_ = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
    setenv("PATH", (std::string(PLAYER_DIR) + ":" + saved_path_).c_str(), 1);

    npapi::Host::ResetMemory();
    std::string error;
    host_ = npapi::Host::Open(PLUGIN_LIBRARY, DisplayName(), &error);
    ASSERT_TRUE(host_) << error;
    ASSERT_EQ(host_->Initialize(), NPERR_NONE);
  }

  void TearDown() override {
    // The host goes first: the checks below judge what is left after it.
    host_.reset();
    // Every test ends with nothing left: no player process, no browser memory.
    std::vector<pid_t> left = Players();
    EXPECT_TRUE(left.empty()) << left.size() << " player process(es) left behind";
    for (pid_t pid : left) {
      // The leftover is killed and also waited for, so that it cannot appear among the children in
      // the next test.
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    npapi::MemoryCounts memory = npapi::Host::Memory();
    EXPECT_EQ(memory.outstanding, 0);
    EXPECT_EQ(memory.unknown_frees, 0);
    // With equal totals, a block freed twice cannot make up for one that was never freed unnoticed
    // by the counts above.
    EXPECT_EQ(memory.allocations, memory.frees);

    setenv("PATH", saved_path_.c_str(), 1);
    unsetenv(reelshow::kRecordVariable);
    unlink(record_path_.c_str());
    unlink(movie_path_.c_str());
    // Fake players and their markers live here too.
    std::string remove = "rm -rf '" + folder_ + "'";
    EXPECT_EQ(system(remove.c_str()), 0);
  }

  // Waits up to ten seconds for the stand-in player to have recorded `count` starts.
  std::vector<Record> AwaitRecords(size_t count) {
    // Polls at 10 ms steps, 1000 times at most. On a timeout it returns what there is, so callers
    // must check the size before indexing.
    std::vector<Record> records;
    for (int i = 0; i < 1000; ++i) {
      records = reelshow::ReadRecords(record_path_);
      if (records.size() >= count) break;
      usleep(10000);
    }
    return records;
  }

  // Gives a player that might have been started time to record itself.
  std::vector<Record> RecordsAfterAWhile() {
    // Proving that nothing started needs a fixed wait, since there is no event to wait for.
    usleep(300000);
    return reelshow::ReadRecords(record_path_);
  }

  // Uses EXPECT because the ASSERT macros return without a value and do not compile in a function
  // that returns one.
  NPP NewInstance(const std::vector<Attribute>& attributes = {}) {
    NPError result = -1;
    NPP instance = host_->NewInstance(attributes, NP_MODE_EMBED, &result);
    EXPECT_EQ(result, NPERR_NONE);
    return instance;
  }

  // The usual page: instance, window, then the download; the player's record is returned.
  NPP StartPlayer(Widget area, const std::vector<Attribute>& attributes, Record* record) {
    // One record file serves all starts of a test, so the new player's entry is the one at the old
    // count: with two entries before, it is records[2].
    size_t before = reelshow::ReadRecords(record_path_).size();
    NPP instance = NewInstance(attributes);
    EXPECT_EQ(host_->SetWindow(instance, area), NPERR_NONE);
    npapi::StreamResult streamed = host_->StreamFile(instance, movie_path_);
    EXPECT_EQ(streamed.destroy_stream, NPERR_NONE);
    std::vector<Record> records = AwaitRecords(before + 1);
    EXPECT_EQ(records.size(), before + 1);
    // Without a new entry the caller's record stays as it was, and the failed expectation above
    // tells why.
    if (records.size() > before) *record = records[before];
    return instance;
  }

  void ExpectWindowArguments(const Record& record, Widget area, unsigned width, unsigned height) {
    // Guards the indexes below. A failed ASSERT leaves only this helper, so a caller that indexes
    // the arguments itself must check the size again.
    ASSERT_EQ(record.arguments.size(), 12u);
    EXPECT_EQ(record.arguments[0], "reelshow");
    EXPECT_EQ(record.arguments[1], std::to_string(XtWindow(area)));
    EXPECT_EQ(record.arguments[2], std::to_string(width));
    EXPECT_EQ(record.arguments[3], std::to_string(height));
    // The contents are compared and not the paths, because the player is given the browser's cache
    // copy and not the original file.
    EXPECT_EQ(ReadFile(record.arguments[11]), ReadFile(movie_path_)) << "cache file of the movie";
  }

  std::string folder_, record_path_, movie_path_, saved_path_;
  std::unique_ptr<npapi::Host> host_;
};

// ---- The library's face to the browser -----------------------------------------------------------

TEST(PluginLibrary, ExportsOnlyTheEntryPoints) {
  // -D lists the dynamic symbols, which are what a browser can look up, and --defined-only drops
  // those the library merely imports.
  FILE* nm = popen("nm -D --defined-only " PLUGIN_LIBRARY, "r");
  ASSERT_NE(nm, nullptr);
  std::set<std::string> exported;
  char line[512];
  while (fgets(line, sizeof line, nm)) {
    std::istringstream fields(line);
    std::string address, type, name;
    // A defined symbol has three fields: address, type and name. A line with fewer is passed over.
    if (fields >> address >> type >> name) exported.insert(name);
  }
  ASSERT_EQ(pclose(nm), 0);
  // Comparing whole sets catches an extra export as well as a missing one. The NPP_ functions have
  // C linkage too, so they would appear here if they became visible.
  EXPECT_EQ(exported, (std::set<std::string>{"NP_GetMIMEDescription", "NP_GetValue",
                                             "NP_Initialize", "NP_Shutdown", "STREAMBUFSIZE"}));
}

TEST_F(PluginTest, DescribesItself) {
  EXPECT_STREQ(host_->MimeDescription(),
               "video/msvideo:avi:Microsoft Video; video/x-msvideo:avi:Microsoft Video; "
               "video/x-quillon-movie:movie,mv:Quillon Video; video/quicktime:qt,mov,moov:"
               "Quicktime Video; video/mpeg:mpeg,mpg,mpe,mpv,vbs,mpegv:MPEG Video; "
               "video/x-mpeg-system:mps,sys:MPEG Movie");
  const char* text = nullptr;
  ASSERT_EQ(host_->GetValue(NPPV_PLUGIN_NAME, &text), NPERR_NONE);
  EXPECT_STREQ(text, "Reelshow");
  ASSERT_EQ(host_->GetValue(NPPV_PLUGIN_DESCRIPTION, &text), NPERR_NONE);
  EXPECT_STREQ(text, "This plugin plays movie files.");
  // A variable the plug-in has no case for falls out of its switch and gets the general error.
  EXPECT_EQ(host_->GetValue(static_cast<NPPluginVariable>(3), &text), NPERR_GENERIC);
  EXPECT_EQ(host_->GetValue(NPPV_PLUGIN_NAME, nullptr), NPERR_GENERIC);

  EXPECT_EQ(host_->plugin().java_class, nullptr);
  // The size is exported as data and not as a function, so the symbol's address points straight at
  // the number.
  auto* buffer_size = static_cast<int32_t*>(host_->Symbol("STREAMBUFSIZE"));
  ASSERT_NE(buffer_size, nullptr);
  EXPECT_EQ(*buffer_size, 0x0FFFFFFF);

  NPP instance = NewInstance();
  NPError result = -1;
  uint16_t type = 0;
  std::unique_ptr<npapi::Stream> stream = host_->OpenStream(instance, &result, &type);
  EXPECT_EQ(result, NPERR_NONE);
  EXPECT_EQ(type, NP_STREAM_ASFILE);
  EXPECT_EQ(host_->plugin().writeready(instance, &stream->record), 0x0FFFFFFF);
  char bytes[5] = "abcd";
  // The plug-in reads its movie from the cache file, so a write just reports the whole length as
  // taken.
  EXPECT_EQ(host_->plugin().write(instance, &stream->record, 0, 4, bytes), 4);
  EXPECT_EQ(host_->DestroyInstance(instance), NPERR_NONE);
}

TEST_F(PluginTest, RefusesBadFunctionTables) {
  // The entry point is called by its address so that the test can hand it tables with chosen
  // defects.
  auto initialize = reinterpret_cast<NPError (*)(NPBrowserFuncs*, NPPluginFuncs*)>(
      host_->Symbol("NP_Initialize"));
  ASSERT_NE(initialize, nullptr);
  NPPluginFuncs plugin{};
  plugin.size = sizeof plugin;
  NPBrowserFuncs browser{};
  browser.size = sizeof browser;
  EXPECT_EQ(initialize(nullptr, &plugin), NPERR_INVALID_TABLE);
  EXPECT_EQ(initialize(&browser, nullptr), NPERR_INVALID_TABLE);
  // Both tables exist and have a size, but the browser's function pointers are still null.
  EXPECT_EQ(initialize(&browser, &plugin), NPERR_INVALID_TABLE) << "no memory calls";
  // The major version sits in the high byte, so this is the first version of the next major
  // number.
  browser.version = (NP_INTERFACE_MAJOR + 1) << 8;
  // The memory calls are still missing at this point, so getting the version error shows that the
  // version is judged first.
  EXPECT_EQ(initialize(&browser, &plugin), NPERR_INCOMPATIBLE_VERSION);
}

TEST_F(PluginTest, RefusesNullInstances) {
  const NPPluginFuncs& plugin = host_->plugin();
  char type[] = "video/mpeg";
  NPStream stream{};
  uint16_t stream_type = 0;
  EXPECT_EQ(plugin.newp(type, nullptr, NP_MODE_EMBED, 0, nullptr, nullptr, nullptr),
            NPERR_INVALID_INSTANCE);
  EXPECT_EQ(plugin.destroy(nullptr, nullptr), NPERR_INVALID_INSTANCE);
  EXPECT_EQ(plugin.setwindow(nullptr, nullptr), NPERR_INVALID_INSTANCE);
  EXPECT_EQ(plugin.newstream(nullptr, type, &stream, 0, &stream_type), NPERR_INVALID_INSTANCE);
  EXPECT_EQ(plugin.destroystream(nullptr, &stream, NP_REASON_DONE), NPERR_INVALID_INSTANCE);
  // Without an instance the call must return before its complaint about a missing cache file, so
  // even a null name prints nothing.
  testing::internal::CaptureStderr();
  plugin.asfile(nullptr, &stream, movie_path_.c_str());
  plugin.asfile(nullptr, &stream, nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // newp must refuse a null instance before it asks the browser for a record.
  EXPECT_EQ(npapi::Host::Memory().allocations, 0);
}

// ---- Page parameters -----------------------------------------------------------------------------

struct ParameterCase {
  // Shown in the trace of a failure, since all cases run inside one test.
  const char* name;
  std::vector<Attribute> attributes;
  // scale, speed, volume, loop mode, click mode, autoplay, reset at end: arguments 4 to 10
  std::vector<std::string> expected;
};

TEST_F(PluginTest, PageParametersReachThePlayer) {
  const std::vector<std::string> defaults = {"FALSE", "1.0", "1.0", "TO_END", "RESET_AND_PLAY",
                                             "FALSE", "FALSE"};
  // Builds an expected list from the defaults with some positions replaced. Position 0 is argument
  // 4, the scale, so {5, "LOOP"} puts LOOP into argument 9, autoplay.
  auto with = [&](std::vector<std::pair<size_t, std::string>> changes) {
    std::vector<std::string> expected = defaults;
    for (auto& [position, value] : changes) expected[position] = value;
    return expected;
  };
  // WIDTH and HEIGHT count by being present, whatever their value, which is why "x" still forces
  // the scale. The forcing happens after all attributes are read, so it also wins over a SCALE
  // that comes later. For the other settings the last attribute wins.
  const ParameterCase cases[] = {
      {"defaults", {}, defaults},
      {"width and height fit the movie",
       {{"WIDTH", "320"}, {"HEIGHT", "240"}, {"SCALE", "FALSE"}},
       with({{0, "TRUE"}})},
      {"size in any order, over a later SCALE",
       {{"height", "1"}, {"SCALE", "FALSE"}, {"Width", "x"}},
       with({{0, "TRUE"}})},
      {"only WIDTH keeps the scale", {{"WIDTH", "320"}}, defaults},
      {"any case", {{"LoopMode", "PALINDROME"}}, with({{3, "PALINDROME"}})},
      {"LOOP sets autoplay whatever its value", {{"LOOP", "FALSE"}}, with({{5, "LOOP"}})},
      {"a later AUTOPLAY replaces LOOP",
       {{"LOOP", "TRUE"}, {"AUTOPLAY", "FALSE"}},
       with({{5, "FALSE"}})},
      {"AUTOSTART is AUTOPLAY", {{"AUTOSTART", "TRUE"}}, with({{5, "TRUE"}})},
      {"every setting, others ignored",
       {{"SRC", "movie.mov"},
        {"SPEED_FACTOR", "2.5"},
        {"VOLUME_FACTOR", "0.5"},
        {"RESET_AT_END", "TRUE"},
        {"CLICKMODE", "PLAY_PAUSE"},
        {"TYPE", "video/mpeg"},
        {"SCALE", "TRUE"}},
       with({{0, "TRUE"}, {1, "2.5"}, {2, "0.5"}, {4, "PLAY_PAUSE"}, {6, "TRUE"}})},
      {"the last of one name wins", {{"SCALE", "A"}, {"scale", "B"}}, with({{0, "B"}})},
      {"values pass unchanged", {{"SPEED_FACTOR", " 1\t5; rm -rf /"}}, with({{1, " 1\t5; rm -rf /"}})},
      {"valueless attributes keep their defaults",
       {{"LOOPMODE", "NONE"}, {"LOOPMODE", std::nullopt}, {"SPEED_FACTOR", std::nullopt},
        {"CLICKMODE", std::nullopt}, {"RESET_AT_END", std::nullopt}},
       defaults},
      {"valueless LOOP still loops", {{"LOOP", std::nullopt}}, with({{5, "LOOP"}})},
  };
  // One widget serves all cases in turn, so each instance also has to let go of it properly before
  // the next one takes it.
  Widget area = host_->CreateArea(320, 240);
  for (const ParameterCase& one : cases) {
    SCOPED_TRACE(one.name);
    Record record;
    NPP instance = StartPlayer(area, one.attributes, &record);
    ExpectWindowArguments(record, area, 320, 240);
    // The helper's own size check does not end this loop, so the range is guarded again before the
    // iterators are formed.
    if (record.arguments.size() == 12) {
      // Arguments 4 to 10 are the seven settings; the end iterator at 11 leaves out the cache
      // file.
      EXPECT_EQ(std::vector<std::string>(record.arguments.begin() + 4, record.arguments.begin() + 11),
                one.expected);
    }
    EXPECT_EQ(host_->DestroyInstance(instance), NPERR_NONE);
    // Destroying the instance waits for the killed player, so its id is gone at once and no
    // polling is needed.
    EXPECT_TRUE(ProcessGone(record.pid));
  }
}

// ---- Order of window and download ----------------------------------------------------------------

TEST_F(PluginTest, WindowFirstStartsThePlayerAtTheStreamEnd) {
  Widget area = host_->CreateArea(320, 240);
  NPP instance = NewInstance();
  testing::internal::CaptureStderr();
  EXPECT_EQ(host_->SetWindow(instance, area), NPERR_NONE);
  // With a window but no cache file yet, the window set-up does not attempt a start.
  EXPECT_TRUE(RecordsAfterAWhile().empty()) << "no player before the movie is there";
  // Starts from a value other than the expected 0, so a query that wrote nothing would not pass.
  Dimension border = 9;
  XtVaGetValues(area, XtNborderWidth, &border, nullptr);
  EXPECT_EQ(border, 0) << "the player draws to the area's edge";

  npapi::StreamResult streamed = host_->StreamFile(instance, movie_path_);
  EXPECT_EQ(streamed.new_stream, NPERR_NONE);
  EXPECT_EQ(streamed.stream_type, NP_STREAM_ASFILE);
  EXPECT_EQ(streamed.written, static_cast<int32_t>(ReadFile(movie_path_).size()));
  EXPECT_EQ(streamed.destroy_stream, NPERR_NONE);
  std::vector<Record> records = AwaitRecords(1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_EQ(records.size(), 1u);
  ExpectWindowArguments(records[0], area, 320, 240);
  // The only player is a direct child whose id matches the one it recorded itself.
  EXPECT_EQ(Players(), std::vector<pid_t>{records[0].pid});

  // Exactly two browser blocks while it plays: the record and the cache file name.
  EXPECT_EQ(npapi::Host::Memory().allocations, 2);
  // The seven settings are not among them: they come from the X Toolkit's allocator.
  EXPECT_EQ(npapi::Host::Memory().outstanding, 2);
  EXPECT_EQ(host_->DestroyInstance(instance), NPERR_NONE);
  EXPECT_EQ(npapi::Host::Memory().outstanding, 0);
  EXPECT_TRUE(ProcessGone(records[0].pid));
  EXPECT_TRUE(Players().empty());
}

// The reverse order: the stream's end finds no window and its start fails, but the cache file name
// is kept, so the window set-up can start the player later.
TEST_F(PluginTest, StreamFirstStartsThePlayerAtTheWindowSetUp) {
  Widget area = host_->CreateArea(300, 200);
  NPP instance = NewInstance();
  testing::internal::CaptureStderr();
  npapi::StreamResult streamed = host_->StreamFile(instance, movie_path_);
  // The first message names the reason and comes from the start itself; the second is added by the
  // stream's end when the start fails.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(kInvalidWindow) + kStartError);
  EXPECT_EQ(streamed.destroy_stream, NPERR_GENERIC);
  EXPECT_TRUE(Players().empty());

  testing::internal::CaptureStderr();
  // The failed attempt left the instance marked as not started, so the set-up tries again with the
  // stored file.
  EXPECT_EQ(host_->SetWindow(instance, area), NPERR_NONE);
  std::vector<Record> records = AwaitRecords(1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_EQ(records.size(), 1u);
  ExpectWindowArguments(records[0], area, 300, 200);
  EXPECT_EQ(host_->DestroyInstance(instance), NPERR_NONE);
  EXPECT_TRUE(ProcessGone(records[0].pid));
}

TEST_F(PluginTest, StreamEndAfterTheWindowStartedThePlayerIsQuiet) {
  Widget area = host_->CreateArea(320, 240);
  NPP instance = NewInstance();
  NPError result = -1;
  uint16_t type = 0;
  // The stream is taken through its steps one by one here, so that the window can arrive between
  // the file name and the stream's end.
  std::unique_ptr<npapi::Stream> stream = host_->OpenStream(instance, &result, &type);
  ASSERT_EQ(host_->WriteStream(instance, stream.get(), movie_path_),
            static_cast<int32_t>(ReadFile(movie_path_).size()));
  host_->StreamAsFile(instance, stream.get(), true);
  // The file name is already known, so this call starts the player.
  EXPECT_EQ(host_->SetWindow(instance, area), NPERR_NONE);
  ASSERT_EQ(AwaitRecords(1).size(), 1u);

  testing::internal::CaptureStderr();
  // The end of the stream sees that a player was started and returns success without trying again;
  // a second attempt would have printed the PID error.
  EXPECT_EQ(host_->CloseStream(instance, stream.get(), NP_REASON_DONE), NPERR_NONE);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(RecordsAfterAWhile().size(), 1u) << "no second player";
  EXPECT_EQ(Players().size(), 1u);
}

// ---- Window changes --------------------------------------------------------------------------------

TEST_F(PluginTest, ResizeRestartsThePlayerWithTheNewSize) {
  Widget area = host_->CreateArea(320, 240);
  Record first;
  NPP instance = StartPlayer(area, {{"LOOPMODE", "PALINDROME"}}, &first);

  // An unchanged size returns early and leaves the running player alone.
  EXPECT_EQ(host_->SetWindow(instance, area), NPERR_NONE);  // same size: keeps playing
  EXPECT_EQ(RecordsAfterAWhile().size(), 1u);
  EXPECT_EQ(Players(), std::vector<pid_t>{first.pid});

  host_->ResizeArea(area, 400, 300);
  // The new size stops the old player and clears the started mark; the stored cache file then lets
  // the same call start the next one.
  EXPECT_EQ(host_->SetWindow(instance, area), NPERR_NONE);
  std::vector<Record> records = AwaitRecords(2);
  ASSERT_EQ(records.size(), 2u);
  // The old player is waited for inside the window call, so its id must be gone without further
  // delay.
  EXPECT_TRUE(ProcessGone(first.pid)) << "the old player was killed and reaped";
  ExpectWindowArguments(records[1], area, 400, 300);
  // Argument 7 is the loop mode. The settings belong to the instance, so a restart passes them on
  // again.
  EXPECT_EQ(records[1].arguments[7], "PALINDROME") << "the page's settings stay";
  EXPECT_EQ(Players(), std::vector<pid_t>{records[1].pid});

  EXPECT_EQ(host_->DestroyInstance(instance), NPERR_NONE);
  EXPECT_TRUE(ProcessGone(records[1].pid));
}

TEST_F(PluginTest, NullWindowStopsThePlayerAndTheNextWindowRestartsIt) {
  Widget area = host_->CreateArea(320, 240);
  Record first;
  NPP instance = StartPlayer(area, {}, &first);
  // A null window stops the player and forgets the window, but keeps the cache file name for a
  // later start.
  EXPECT_EQ(host_->ClearWindow(instance), NPERR_NONE);
  EXPECT_TRUE(ProcessGone(first.pid));
  EXPECT_TRUE(Players().empty());

  // The size is the same as before, yet this starts a player: with no window known, the sizes are
  // not compared.
  EXPECT_EQ(host_->SetWindow(instance, area), NPERR_NONE);
  std::vector<Record> records = AwaitRecords(2);
  ASSERT_EQ(records.size(), 2u);
  ExpectWindowArguments(records[1], area, 320, 240);
  EXPECT_EQ(host_->DestroyInstance(instance), NPERR_NONE);
  EXPECT_TRUE(ProcessGone(records[1].pid));
}

TEST_F(PluginTest, AWindowWithoutAWidgetStillPlays) {
  // No Xt widget owns this window, so the plug-in finds none to hang its destroy callback on or to
  // strip of a border. The player needs only the window's id.
  Window window = host_->CreatePlainWindow(200, 100);
  NPP instance = NewInstance();
  EXPECT_EQ(host_->SetWindow(instance, window, 200, 100), NPERR_NONE);
  EXPECT_EQ(host_->StreamFile(instance, movie_path_).destroy_stream, NPERR_NONE);
  std::vector<Record> records = AwaitRecords(1);
  ASSERT_EQ(records.size(), 1u);
  // The id is passed in decimal, as to_string writes it.
  EXPECT_EQ(records[0].arguments[1], std::to_string(window));
  EXPECT_EQ(host_->DestroyInstance(instance), NPERR_NONE);
  EXPECT_TRUE(ProcessGone(records[0].pid));
}

// ---- The widget's destroy callback -----------------------------------------------------------------

TEST_F(PluginTest, DestroyingTheWidgetStopsThePlayer) {
  Widget area = host_->CreateArea(320, 240);
  Record record;
  NPP instance = StartPlayer(area, {}, &record);
  // Destroying the widget runs the plug-in's callback, which stops the player and forgets the
  // widget.
  host_->DestroyArea(area);
  EXPECT_TRUE(ProcessGone(record.pid));
  EXPECT_TRUE(Players().empty());
  // The instance outlives its widget; ending it must not reach back into the freed widget.
  EXPECT_EQ(host_->DestroyInstance(instance), NPERR_NONE);
}

TEST_F(PluginTest, TheDestroyCallbackIsRegisteredOncePerWidget) {
  Widget area = host_->CreateArea(320, 240);
  Record record;
  NPP instance = StartPlayer(area, {}, &record);
  // The instance record is the client data of the callback, so its address picks out this
  // instance's entries. After the instance is destroyed the pointer is only compared and never
  // followed.
  void* movie = instance->pdata;
  EXPECT_EQ(CountDestroyCallbacks(area, movie), 1);
  // Each width differs from the one before it, so every call goes the whole way through the window
  // set-up.
  for (unsigned width : {400u, 320u, 500u}) {
    host_->ResizeArea(area, width, 240);
    EXPECT_EQ(host_->SetWindow(instance, area), NPERR_NONE);
  }
  // Clearing the window keeps the widget on record, so setting it again must not add a second
  // callback.
  EXPECT_EQ(host_->ClearWindow(instance), NPERR_NONE);
  EXPECT_EQ(host_->SetWindow(instance, area), NPERR_NONE);
  EXPECT_EQ(CountDestroyCallbacks(area, movie), 1);

  // The instance goes while the widget still lives, which is the order in which a callback left
  // behind would later get a dangling pointer.
  EXPECT_EQ(host_->DestroyInstance(instance), NPERR_NONE);
  EXPECT_EQ(CountDestroyCallbacks(area, movie), 0) << "nothing left to call into freed memory";
  host_->DestroyArea(area);
}

TEST_F(PluginTest, MovingToAnotherWidgetReleasesTheOldOne) {
  Widget first_area = host_->CreateArea(320, 240);
  Widget second_area = host_->CreateArea(400, 300);
  Record first;
  NPP instance = StartPlayer(first_area, {}, &first);
  // Moving to the second widget takes the callback off the first before adding it to the new one.
  EXPECT_EQ(host_->SetWindow(instance, second_area), NPERR_NONE);
  std::vector<Record> records = AwaitRecords(2);
  ASSERT_EQ(records.size(), 2u);
  ExpectWindowArguments(records[1], second_area, 400, 300);
  EXPECT_EQ(CountDestroyCallbacks(first_area, instance->pdata), 0);
  EXPECT_EQ(CountDestroyCallbacks(second_area, instance->pdata), 1);

  // Had the callback stayed on the first widget, this would have killed the player that now draws
  // in the second.
  host_->DestroyArea(first_area);
  EXPECT_EQ(Players(), std::vector<pid_t>{records[1].pid}) << "the old widget no longer matters";
  host_->DestroyArea(second_area);
  EXPECT_TRUE(ProcessGone(records[1].pid));
  EXPECT_EQ(host_->DestroyInstance(instance), NPERR_NONE);
}

// ---- The player's process --------------------------------------------------------------------------

TEST_F(PluginTest, ThePlayerStartsWithSigchldUnblocked) {
  Widget area = host_->CreateArea(320, 240);
  sigset_t original, child_signal, now;
  sigemptyset(&child_signal);
  sigaddset(&child_signal, SIGCHLD);
  // With a null set, sigprocmask changes nothing and only reports the current mask.
  sigprocmask(SIG_BLOCK, nullptr, &original);

  for (bool browser_blocks : {false, true}) {
    SCOPED_TRACE(browser_blocks ? "browser blocks SIGCHLD" : "browser leaves SIGCHLD open");
    sigprocmask(browser_blocks ? SIG_BLOCK : SIG_UNBLOCK, &child_signal, nullptr);
    Record record;
    NPP instance = StartPlayer(area, {}, &record);
    // The mask is the one the player itself recorded after exec.
    EXPECT_FALSE(record.IsBlocked(SIGCHLD));
    sigprocmask(SIG_BLOCK, nullptr, &now);
    EXPECT_EQ(sigismember(&now, SIGCHLD), browser_blocks ? 1 : 0) << "the browser's mask is back";
    EXPECT_EQ(host_->DestroyInstance(instance), NPERR_NONE);
    EXPECT_TRUE(ProcessGone(record.pid));
  }
  // Puts back the mask from before the loop, whose last round leaves SIGCHLD blocked.
  sigprocmask(SIG_SETMASK, &original, nullptr);
}

TEST_F(PluginTest, ADownloadWithoutACacheFileNeverStartsThePlayer) {
  Widget area = host_->CreateArea(320, 240);
  NPP instance = NewInstance();
  EXPECT_EQ(host_->SetWindow(instance, area), NPERR_NONE);
  NPError result = -1;
  uint16_t type = 0;
  std::unique_ptr<npapi::Stream> stream = host_->OpenStream(instance, &result, &type);
  testing::internal::CaptureStderr();
  // Passing false stands for a download that ended without a cache file; the plug-in complains but
  // has no result to return here.
  host_->StreamAsFile(instance, stream.get(), false);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), kCacheError1);
  testing::internal::CaptureStderr();
  // The stream's end still tries to start a player, finds no file name and reports failure to the
  // browser.
  EXPECT_EQ(host_->CloseStream(instance, stream.get(), NP_REASON_NETWORK_ERROR), NPERR_GENERIC);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(kCacheError2) + kStartError);
  EXPECT_TRUE(RecordsAfterAWhile().empty());
  EXPECT_EQ(host_->DestroyInstance(instance), NPERR_NONE);
}

TEST_F(PluginTest, ACacheFileGoneBeforeTheStartIsReported) {
  NPP instance = NewInstance();
  NPError result = -1;
  uint16_t type = 0;
  std::unique_ptr<npapi::Stream> stream = host_->OpenStream(instance, &result, &type);
  host_->WriteStream(instance, stream.get(), movie_path_);
  host_->StreamAsFile(instance, stream.get(), true);
  // The plug-in has its copy of the name by now, so only a look at the file itself can show that
  // it is gone.
  unlink(stream->cache_path.c_str());
  // This call already attempts a start and prints its complaint, but still returns success because
  // the window was accepted. Capturing begins afterwards, so only the messages of the stream's end
  // are compared.
  EXPECT_EQ(host_->SetWindow(instance, host_->CreateArea(320, 240)), NPERR_NONE);
  testing::internal::CaptureStderr();
  EXPECT_EQ(host_->CloseStream(instance, stream.get(), NP_REASON_DONE), NPERR_GENERIC);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(kCacheError2) + kStartError);
  EXPECT_TRUE(Players().empty());
  EXPECT_EQ(host_->DestroyInstance(instance), NPERR_NONE);
}

TEST_F(PluginTest, ALaterDownloadReplacesTheCacheFile) {
  NPP instance = NewInstance();
  testing::internal::CaptureStderr();
  // No window is set, so both downloads end in a failed start, each with the same two messages.
  host_->StreamFile(instance, movie_path_);
  host_->StreamFile(instance, movie_path_);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            std::string(kInvalidWindow) + kStartError + kInvalidWindow + kStartError);
  // The first name is freed when the second arrives; otherwise there would be three blocks.
  EXPECT_EQ(npapi::Host::Memory().outstanding, 2) << "the record and one cache file name";
  Widget area = host_->CreateArea(320, 240);
  EXPECT_EQ(host_->SetWindow(instance, area), NPERR_NONE);
  std::vector<Record> records = AwaitRecords(1);
  ASSERT_EQ(records.size(), 1u);
  ExpectWindowArguments(records[0], area, 320, 240);
  // Takes the part from the last slash on, which shows that the player got the second download and
  // not the first.
  EXPECT_EQ(records[0].arguments[11].substr(records[0].arguments[11].rfind('/')), "/movie-2");
  EXPECT_EQ(host_->DestroyInstance(instance), NPERR_NONE);
}

TEST_F(PluginTest, TheCacheFileIsCheckedBeforeTheWindow) {
  NPP instance = NewInstance();
  testing::internal::CaptureStderr();
  // Neither a file nor a window is there. Getting message [2] and not the one about the window
  // shows which is looked at first.
  EXPECT_EQ(host_->StreamFile(instance, "").destroy_stream, NPERR_GENERIC);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            std::string(kCacheError1) + kCacheError2 + kStartError);
  EXPECT_EQ(host_->DestroyInstance(instance), NPERR_NONE);
}

TEST_F(PluginTest, ADownloadThatFailsStartsNoPlayer) {
  const std::string folder = folder_ + "/a-folder";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  // One source does not exist, while the other exists but is a folder and cannot be read as a
  // movie. Both must end in the same way.
  for (const std::string& source : {std::string("/nonexistent/movie.mov"), folder}) {
    Widget area = host_->CreateArea(320, 240);
    NPP instance = NewInstance();
    EXPECT_EQ(host_->SetWindow(instance, area), NPERR_NONE);
    testing::internal::CaptureStderr();
    npapi::StreamResult streamed = host_->StreamFile(instance, source);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string(kCacheError1) + kCacheError2 + kStartError)
        << source;
    EXPECT_EQ(streamed.written, -1) << source;
    EXPECT_EQ(streamed.destroy_stream, NPERR_GENERIC) << source;
    EXPECT_TRUE(Players().empty()) << source;
    EXPECT_EQ(host_->DestroyInstance(instance), NPERR_NONE);
  }
  rmdir(folder.c_str());
  EXPECT_TRUE(reelshow::ReadRecords(record_path_).empty());
}

TEST_F(PluginTest, AFailedWaitForThePlayerIsReported) {
  // A browser that ignores SIGCHLD has its children reaped by the kernel, so the wait finds none.
  struct sigaction ignore = {}, previous = {};
  ignore.sa_handler = SIG_IGN;
  // This has to come before the first start, because that is when the plug-in looks at how SIGCHLD
  // is handled; finding it ignored, it leaves the handling alone.
  ASSERT_EQ(sigaction(SIGCHLD, &ignore, &previous), 0);
  Widget area = host_->CreateArea(320, 240);
  Record record;
  NPP instance = StartPlayer(area, {}, &record);
  testing::internal::CaptureStderr();
  EXPECT_EQ(host_->DestroyInstance(instance), NPERR_NONE);
  // perror adds ": " and the system's text to the plug-in's prefix, which itself ends in a blank.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "waitpid error : No child processes\n");
  // Nobody waits for the player here, so it may still be on its way out when Destroy returns.
  for (int i = 0; i < 500 && !ProcessGone(record.pid); ++i) usleep(10000);
  EXPECT_TRUE(ProcessGone(record.pid));
  // Later tests need the plug-in's reaper, which is not installed while SIGCHLD is ignored.
  sigaction(SIGCHLD, &previous, nullptr);
}

TEST_F(PluginTest, APlayerMissingFromThePathLeavesNothingBehind) {
  // execvp in the child now finds no program, and the child exits with 127.
  setenv("PATH", "/nonexistent", 1);
  Widget area = host_->CreateArea(320, 240);
  NPP instance = NewInstance();
  EXPECT_EQ(host_->SetWindow(instance, area), NPERR_NONE);
  // The fork worked, so the start counts as done; the child ends at once on its own and is
  // reaped without waiting for the page.
  EXPECT_EQ(host_->StreamFile(instance, movie_path_).destroy_stream, NPERR_NONE);
  // Allows up to two seconds for the plug-in's SIGCHLD handler to reap the child; nothing is
  // called on the instance meanwhile.
  for (int i = 0; i < 200 && !Players().empty(); ++i) usleep(10000);
  EXPECT_TRUE(Players().empty()) << "the ended child was left as a zombie";
  testing::internal::CaptureStderr();
  // The table already marks the player as ended, so it is only forgotten: no signal is sent and no
  // wait can fail.
  EXPECT_EQ(host_->DestroyInstance(instance), NPERR_NONE);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the dead child is reaped quietly";
  EXPECT_TRUE(Players().empty());
  EXPECT_TRUE(reelshow::ReadRecords(record_path_).empty());
}

// ---- Players that end by themselves ---------------------------------------------------------------

// A fake player on PATH, as a shell script: it exits at once, crashes, or records its process id
// and movie path in `marker` and then waits.
enum class FakePlayer { kExits, kCrashes, kWaits };

// Writes a script under the name the plug-in looks up and returns its folder for the caller to put
// first on PATH. Calling it again in the same folder replaces the script. The marker matters to
// the waiting kind alone.
std::string InstallFakePlayer(const std::string& folder, FakePlayer kind, const std::string& marker) {
  std::string dir = folder + "/fake";
  mkdir(dir.c_str(), 0700);
  std::ofstream script(dir + "/reelshow");
  script << "#!/bin/sh\n";
  switch (kind) {
    case FakePlayer::kExits: script << "exit 0\n"; break;
    case FakePlayer::kCrashes: script << "kill -SEGV $$\n"; break;
    // The exec keeps the shell's process id, so the id written is that of the plug-in's own child.
    // ${11} is the cache file; without the braces the shell would read $1 followed by a 1.
    case FakePlayer::kWaits: script << "echo \"$$ ${11}\" >> '" << marker << "'\nexec sleep 60\n"; break;
  }
  // Closing writes out the buffered script, so it is complete on disk before anyone can run it.
  script.close();
  chmod((dir + "/reelshow").c_str(), 0700);
  return dir;
}

// A process that has ended: gone from /proc, or a zombie its new parent has yet to reap.
bool Ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  // The state letter follows the command name in parentheses. The search runs from the end because
  // the name may itself contain a parenthesis: in "12 (sh) Z 1" the bracket is at 6 and the state
  // at 8.
  size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// Players that end at once, by exiting or by crashing, are reaped while the page stays open: no
// zombie is left, and ending the page later signals nobody and reports nothing.
TEST_F(PluginTest, PlayersThatEndAtOnceAreReapedWhileThePageStaysOpen) {
  // Many embeds matter because pending SIGCHLDs merge: one signal may stand for several ended
  // players, so the handler has to look through its whole table each time.
  struct Case {
    const char* name;
    FakePlayer kind;
    int embeds;
  } cases[] = {{"exits at once", FakePlayer::kExits, 100}, {"crashes", FakePlayer::kCrashes, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string fake = InstallFakePlayer(folder_, c.kind, "");
    setenv("PATH", (fake + ":" + saved_path_).c_str(), 1);
    std::vector<NPP> instances;
    for (int i = 0; i < c.embeds; ++i) {
      NPP instance = NewInstance();
      ASSERT_EQ(host_->SetWindow(instance, host_->CreateArea(64, 48)), NPERR_NONE);
      ASSERT_EQ(host_->StreamFile(instance, movie_path_).destroy_stream, NPERR_NONE);
      instances.push_back(instance);
    }
    // Two seconds of the page staying open (sleeping on, whatever signals arrive).
    struct timespec rest = {2, 0};
    // A SIGCHLD cuts the sleep short; nanosleep then stores the remaining time in rest, and the
    // loop sleeps that out.
    while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
    }
    std::vector<pid_t> left = Players();
    EXPECT_TRUE(left.empty()) << left.size() << " ended player(s) not reaped after 2 s";
    testing::internal::CaptureStderr();
    // Every player has been reaped by now, so destroying the instances must neither signal nor
    // wait for one.
    for (NPP instance : instances) EXPECT_EQ(host_->DestroyInstance(instance), NPERR_NONE);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
}

// A browser's SIGCHLD handler that waits for any child of its own.
void ReapEveryChild(int) {
  // A handler can interrupt code that is about to read errno, so the value is put back at the end.
  int saved = errno;
  // Waits in a loop because several children may have ended behind a single signal.
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  errno = saved;
}

// Run inside a private process namespace by the test below: a reaped player's id is given to an
// unrelated process, and neither ending the instance nor a resize may signal it.
TEST_F(PluginTest, DISABLED_ReusedIdInsideAPrivateNamespace) {
  // Running disabled tests by hand could bring this one up outside its namespace, where it would
  // try to set the process ids of the whole system.
  ASSERT_NE(getenv("PLUGIN_TEST_PRIVATE_PIDS"), nullptr) << "run by AReusedProcessIdIsNeverSignalled";
  std::string marker = folder_ + "/marker";
  // The helper creates the folder and the executable file; the next write replaces the script's
  // text and leaves its permissions as they are.
  std::string fake = InstallFakePlayer(folder_, FakePlayer::kExits, "");
  // The player records its id before it exits.
  std::ofstream(fake + "/reelshow") << "#!/bin/sh\necho $$ >> '" << marker << "'\n";
  setenv("PATH", (fake + ":" + saved_path_).c_str(), 1);
  struct Case {
    const char* name;
    bool browser_reaps;  // the browser's own SIGCHLD handler waits for every child
    bool resize;         // the window is resized instead of the instance ending
  } cases[] = {{"browser reaps, instance destroyed", true, false},
               {"browser reaps, window resized", true, true},
               {"plug-in reaps, instance destroyed", false, false},
               {"plug-in reaps, window resized", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    struct sigaction browser = {};
    browser.sa_handler = c.browser_reaps ? ReapEveryChild : SIG_DFL;
    sigemptyset(&browser.sa_mask);
    browser.sa_flags = SA_RESTART;
    // Set before the library is opened again, so that the plug-in finds this handler in place and
    // passes signals on to it.
    sigaction(SIGCHLD, &browser, nullptr);
    // The plug-in takes SIGCHLD over in front of the browser's handler at its next start.
    host_.reset();
    std::string error;
    host_ = npapi::Host::Open(PLUGIN_LIBRARY, DisplayName(), &error);
    ASSERT_TRUE(host_) << error;
    ASSERT_EQ(host_->Initialize(), NPERR_NONE);
    // Without this the wait below would be satisfied at once by the id from the previous case.
    unlink(marker.c_str());
    Widget area = host_->CreateArea(320, 240);
    NPP instance = NewInstance();
    ASSERT_EQ(host_->SetWindow(instance, area), NPERR_NONE);
    ASSERT_EQ(host_->StreamFile(instance, movie_path_).destroy_stream, NPERR_NONE);
    for (int i = 0; i < 500 && ReadFile(marker).empty(); ++i) usleep(10000);
    // An empty marker gives 0, which the next check refuses, so the later calls cannot get the ids
    // 0 or 1.
    pid_t player = atoi(ReadFile(marker).c_str());
    ASSERT_GT(player, 1);
    // Ended accepts a zombie, while the next wait asks for the id to be free as well; only a
    // reaped id can be handed out again.
    for (int i = 0; i < 500 && !Ended(player); ++i) usleep(10000);
    for (int i = 0; i < 500 && !ProcessGone(player); ++i) usleep(10000);
    ASSERT_TRUE(ProcessGone(player)) << "the ended player was not reaped";
    // The next process of this namespace gets the player's id.
    std::ofstream("/proc/sys/kernel/ns_last_pid") << player - 1 << std::flush;
    // The kernel was just told that the last id used was one below the player's, so if the player
    // was 57 this fork should get 57 again.
    pid_t stranger = fork();
    if (stranger == 0) {
      // Does nothing until a signal arrives, so any signal meant for the old player shows as its
      // end.
      pause();
      _exit(0);
    }
    ASSERT_EQ(stranger, player) << "the id was not handed out again";
    if (c.resize) {
      host_->ResizeArea(area, 400, 300);
      // The resize first stops the recorded player, and that is where a signal could go to the
      // reused id.
      EXPECT_EQ(host_->SetWindow(instance, area), NPERR_NONE);
    }
    EXPECT_EQ(host_->DestroyInstance(instance), NPERR_NONE);
    // Gives a wrongly sent signal time to take effect.
    usleep(100000);
    // The stranger is a child of this process and would remain as a zombie if killed. Looking the
    // id up, as the next line does, cannot see that, so its state is read as well.
    EXPECT_FALSE(Ended(stranger)) << "the process that took the id was signalled";
    EXPECT_EQ(kill(stranger, 0), 0) << "the process that took the id was signalled";
    kill(stranger, SIGKILL);
    waitpid(stranger, nullptr, 0);
  }
  // Closing the host lets the plug-in give SIGCHLD back first; the default is then set over the
  // last case's handler.
  host_.reset();
  signal(SIGCHLD, SIG_DFL);
}

TEST_F(PluginTest, AReusedProcessIdIsNeverSignalled) {
  // Tries the same kind of namespace with a harmless command first, so that a system without that
  // right skips the test and does not fail it.
  if (system("unshare -fp --mount-proc true >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "no private process namespace here (unshare -fp needs the right to make one)";
  }
  char self[4096] = "";
  // readlink adds no terminating zero, so one byte is kept free and the end is set by hand.
  ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(length, 0);
  self[length] = 0;
  // Runs this same test program again for one test. Mounting /proc anew makes it show the
  // namespace's own process ids, which the inner test reads there.
  std::string command = std::string("PLUGIN_TEST_PRIVATE_PIDS=1 unshare -fp --mount-proc '") + self +
                        "' --gtest_also_run_disabled_tests"
                        " --gtest_filter=PluginTest.DISABLED_ReusedIdInsideAPrivateNamespace 2>&1";
  int status = 0;
  std::string out = RunCommand(command, &status);
  EXPECT_EQ(status, 0) << out;
  // A filter that matches no test also ends with status 0, so the output must say that one test
  // really passed.
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

// ---- Memory and printing ---------------------------------------------------------------------------

TEST_F(PluginTest, NoBrowserMemoryForTheRecord) {
  // Makes the request for the instance record fail, the first one NPP_New makes.
  npapi::Host::FailAllocations(1);
  NPError result = -1;
  NPP instance = host_->NewInstance({{"LOOPMODE", "NONE"}}, NP_MODE_EMBED, &result);
  EXPECT_EQ(result, NPERR_OUT_OF_MEMORY);
  // The null pointer is stored before the failure is returned, so the calls below recognise that
  // there is no record.
  EXPECT_EQ(instance->pdata, nullptr);
  EXPECT_EQ(host_->SetWindow(instance, host_->CreateArea(10, 10)), NPERR_INVALID_INSTANCE);
  EXPECT_EQ(host_->DestroyInstance(instance), NPERR_INVALID_INSTANCE);
  EXPECT_EQ(npapi::Host::Memory().allocations, 0);
}

TEST_F(PluginTest, FullPagePrintingIsLeftToTheBrowser) {
  NPP instance = NewInstance();
  NPPrint print{};
  print.mode = NP_MODE_FULL;
  // Set to 1 beforehand so that the plug-in's 0 is visible.
  print.print.full.plugin_printed = 1;
  host_->plugin().print(instance, &print);
  EXPECT_EQ(print.print.full.plugin_printed, 0);

  NPPrint embedded{};
  embedded.mode = NP_MODE_EMBED;
  // The full-page and embedded forms share a union, so clearing the printed flag in the wrong mode
  // would damage this window's data.
  embedded.print.embed.window.width = 77;
  host_->plugin().print(instance, &embedded);
  EXPECT_EQ(embedded.print.embed.window.width, 77u);
  print.print.full.plugin_printed = 1;
  // A null instance must leave even a full-page request untouched.
  host_->plugin().print(nullptr, &print);
  EXPECT_EQ(print.print.full.plugin_printed, 1);
  EXPECT_EQ(host_->DestroyInstance(instance), NPERR_NONE);
}

// ---- The host program end to end -------------------------------------------------------------------

struct HostRun {
  // Names the run in a failure's trace.
  const char* name;
  std::string options;
  std::vector<std::pair<unsigned, unsigned>> sizes;  // of each player start, in order
  // Text that must appear in the host's output, showing that the run got as far as its own way of
  // ending.
  const char* last_step;
};

TEST_F(PluginTest, TheHostProgramPlaysAPage) {
  const HostRun runs[] = {
      {"window first, resized, instance destroyed", "--resize 400x300",
       {{320, 240}, {400, 300}}, "NPP_Destroy 0"},
      {"stream first, widget destroyed", "--stream-first --destroy-widget", {{320, 240}},
       "widget destroyed"},
  };
  for (const HostRun& run : runs) {
    SCOPED_TRACE(run.name);
    // The record file is shared by the runs, so the starts of the previous one are removed before
    // counting.
    unlink(record_path_.c_str());
    // SCALE is given without a value at the end, which must leave the default FALSE in argument 4.
    std::string command = std::string(HOST_PROGRAM) + " --display " + DisplayName() +
                          " --await " + record_path_ + " " + run.options + " " PLUGIN_LIBRARY " " +
                          movie_path_ + " LOOPMODE=PALINDROME SCALE";
    int status = 0;
    std::string output = RunCommand(command, &status);
    EXPECT_EQ(status, 0) << output;

    EXPECT_NE(output.find(run.last_step), std::string::npos) << output;
    EXPECT_NE(output.find("players left: 0\n"), std::string::npos) << output;
    // The host keeps its own memory counts in its own process, so they are checked through its
    // output and not through the fixture's.
    EXPECT_NE(output.find("outstanding=0 unknown=0\n"), std::string::npos) << output;
    std::vector<Record> records = reelshow::ReadRecords(record_path_);
    ASSERT_EQ(records.size(), run.sizes.size()) << output;
    for (size_t i = 0; i < records.size(); ++i) {
      ASSERT_EQ(records[i].arguments.size(), 12u);
      // Arguments 2 and 3 are the width and height, so each start must have the size in force at
      // that moment.
      EXPECT_EQ(records[i].arguments[2], std::to_string(run.sizes[i].first));
      EXPECT_EQ(records[i].arguments[3], std::to_string(run.sizes[i].second));
      EXPECT_EQ(records[i].arguments[4], "FALSE") << "a valueless SCALE keeps its default";
      EXPECT_EQ(records[i].arguments[7], "PALINDROME");
      EXPECT_TRUE(ProcessGone(records[i].pid));
    }
  }
}

// The host program as the browser, ended by a signal while its player runs: the player ends with
// it; on SIGTERM the cache folder goes too (SIGKILL leaves no chance to remove it).
TEST_F(PluginTest, ThePlayerEndsWithTheHostAndSigtermTakesTheCacheFolder) {
  for (int signal : {SIGTERM, SIGINT, SIGKILL}) {
    SCOPED_TRACE(strsignal(signal));
    std::string marker = folder_ + "/marker";
    unlink(marker.c_str());
    std::string fake = InstallFakePlayer(folder_, FakePlayer::kWaits, marker);
    std::string never = folder_ + "/never";  // --await keeps the host waiting on it
    // Put together before the fork, so the child only has to set it; PATH in the test process does
    // not change.
    std::string path = fake + ":" + saved_path_;
    pid_t host = fork();
    if (host == 0) {
      setenv("PATH", path.c_str(), 1);
      execl(HOST_PROGRAM, HOST_PROGRAM, "--display", DisplayName().c_str(), "--await", never.c_str(),
            PLUGIN_LIBRARY, movie_path_.c_str(), static_cast<char*>(nullptr));
      // Reached only if the host could not be started. _exit leaves without running this process's
      // exit handlers a second time in the child.
      _exit(127);
    }
    ASSERT_GT(host, 0);
    for (int i = 0; i < 1000 && ReadFile(marker).empty(); ++i) usleep(10000);
    std::istringstream started(ReadFile(marker));
    pid_t player = 0;
    std::string movie;
    // The marker holds the process id and the movie path, split at the blank. With no marker the
    // id stays 0.
    started >> player >> movie;
    // The host is ended here because the failing check below leaves the test at once and would
    // leave it running.
    if (player <= 0) {
      kill(host, SIGKILL);
      waitpid(host, nullptr, 0);
    }
    ASSERT_GT(player, 0) << "the player did not start";
    // The path is the host's cache copy, so its folder is the one the host has to clean up.
    std::string cache_folder = movie.substr(0, movie.rfind('/'));
    struct stat info;
    EXPECT_EQ(stat(cache_folder.c_str(), &info), 0) << cache_folder;

    kill(host, signal);
    int status = 0;
    ASSERT_EQ(waitpid(host, &status, 0), host);
    // The host must die of the very signal it was sent: one that tidied up and then exited
    // normally would hide the cause from its parent.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
    // The player is the host's child and not ours, so it cannot be waited for; its state is polled
    // for up to five seconds.
    for (int i = 0; i < 500 && !Ended(player); ++i) usleep(10000);
    EXPECT_TRUE(Ended(player)) << "the player outlived the browser";
    bool folder_gone = stat(cache_folder.c_str(), &info) != 0;
    if (signal == SIGKILL) {
      // Nobody else can remove the folder after SIGKILL, so the test does.
      EXPECT_EQ(system(("rm -rf '" + cache_folder + "'").c_str()), 0);
    } else {
      EXPECT_TRUE(folder_gone) << cache_folder << " is left";
    }
  }
}

// A movie beyond 2 GiB (a sparse file: holes with a little content at both ends) passes through
// the host whole and starts its player; the host's cache copy keeps the holes.
TEST_F(PluginTest, TheHostPassesAMovieOfMoreThanTwoGigabytes) {
  // 2147483648 + 1048576 = 2148532224 bytes, more than a signed 32-bit count can hold.
  const int64_t size = (int64_t{2} << 30) + (int64_t{1} << 20);
  std::string large = folder_ + "/large.mov";
  {
    std::ofstream out(large, std::ios::binary);
    out << "head of the movie";
    // Seeking past the written part leaves a hole, so the file takes up little disk space in spite
    // of its length.
    out.seekp(size - 16);
    out << "tail of the movie";
  }
  struct stat info;
  ASSERT_EQ(stat(large.c_str(), &info), 0);
  // The tail has 17 characters but starts 16 before the end, so the file is one byte longer than
  // size; the true length is what the host must report.
  const int64_t length = info.st_size;
  unlink(record_path_.c_str());
  std::string command = std::string(HOST_PROGRAM) + " --display " + DisplayName() + " --await " +
                        record_path_ + " " PLUGIN_LIBRARY " " + large;
  int status = 0;
  std::string output = RunCommand(command, &status);
  unlink(large.c_str());
  EXPECT_EQ(status, 0) << output;
  // The count must appear in full; one kept in 32 bits would have wrapped.
  EXPECT_NE(output.find("stream new=0 type=3 written=" + std::to_string(length) + " destroy=0\n"),
            std::string::npos)
      << output;
  EXPECT_EQ(output.find("ERROR"), std::string::npos) << output;
  std::vector<Record> records = reelshow::ReadRecords(record_path_);
  ASSERT_EQ(records.size(), 1u) << output;
  // The host has exited by now and must have removed its copy.
  EXPECT_NE(stat(records[0].arguments.at(11).c_str(), &info), 0) << "the cache copy is left";
}

// The README's example, run as written from the build directory.
TEST_F(PluginTest, TheReadmeExampleRunsAsWritten) {
  std::istringstream readme(ReadFile(PLUGIN_README));
  std::string line, script;
  bool in_section = false;
  while (std::getline(readme, line)) {
    // Each second-level heading switches the section on or off, so the example ends where the next
    // one begins.
    if (line.rfind("## ", 0) == 0) in_section = line == "## A page through the host stand-in";
    // Lines indented by four blanks are the code blocks; the indent is cut off to get the commands
    // themselves.
    if (in_section && line.rfind("    ", 0) == 0) script += line.substr(4) + "\n";
  }
  // Catches a renamed heading, which would otherwise leave an empty script that succeeds.
  ASSERT_NE(script.find("npapi_host"), std::string::npos) << "no example found";
  std::ofstream(folder_ + "/example.sh") << script;
  // The example uses paths relative to the build folder. PATH is the original one, so it must find
  // its player without help from the fixture.
  std::string command = "cd '" BUILD_ROOT "' && PATH='" + saved_path_ + "' bash '" + folder_ +
                        "/example.sh' 2>&1";
  int status = 0;
  std::string output = RunCommand(command, &status);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("players left: 0\n"), std::string::npos) << output;
  EXPECT_NE(output.find("reelshow\t"), std::string::npos) << output;
  // The fields are scale, speed, volume and loop mode, in the order of the player's arguments.
  EXPECT_NE(output.find("\tTRUE\t1.0\t1.0\tPALINDROME\t"), std::string::npos) << output;
}

TEST_F(PluginTest, TheHostProgramRefusesSizesAWindowCannotHave) {
  // 65536 does not fit the 16 bits X has for a width, and 4294967306 is 2^32 + 10, which would
  // look like a valid 10 if cut to 32 bits. The rest have a zero, a sign, a missing or extra part,
  // or a blank.
  for (const char* size : {"0x10", "10x0", "65536x10", "10x4294967306", "-1x10", "10x-1", "10x",
                           "x10", "10x10x10", "10 x10"}) {
    SCOPED_TRACE(size);
    unlink(record_path_.c_str());
    // The size stands in quotes so that the one with a blank reaches the host as a single
    // argument.
    std::string command = std::string(HOST_PROGRAM) + " --display " + DisplayName() + " --size '" +
                          size + "' " PLUGIN_LIBRARY " " + movie_path_ + " 2>&1";
    int status = 0;
    std::string output = RunCommand(command, &status);
    // The exit code means something only after a normal exit, so a crash is ruled out first.
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 2) << output;
    // The refusal has to come before the plug-in is ever given a window.
    EXPECT_EQ(output.find("NPP_SetWindow"), std::string::npos) << output;
    EXPECT_TRUE(reelshow::ReadRecords(record_path_).empty());
  }
}

}  // namespace
