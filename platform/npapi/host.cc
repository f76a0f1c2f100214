// The test browser: library loading, widgets on the display, instance and stream calls, and the
// bookkeeping of the plug-in's browser memory.
#include "npapi/host.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <X11/IntrinsicP.h>  // XtResizeWidget
#include <X11/Shell.h>
#include <X11/StringDefs.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <set>

namespace npapi {

// ---- Browser memory ------------------------------------------------------------------------------

namespace {

// The live set holds the address of each block handed out and not yet freed, so a free can be
// judged by lookup without touching the memory behind the pointer.
struct MemoryState {
  std::set<void*> live;
  MemoryCounts counts;
  int failures_left = 0;
};

MemoryState& memory_state() {
  static MemoryState* state = new MemoryState;  // never destroyed: plug-ins may free at exit
  return *state;
}

// While refusals are pending, a call uses one up and returns null without touching the counts:
// after FailAllocations(2) two calls fail and the third reaches malloc again.
void* BrowserMemAlloc(uint32_t size) {
  MemoryState& state = memory_state();
  if (state.failures_left > 0) {
    --state.failures_left;
    return nullptr;
  }
  // malloc(0) may return null, which the plug-in would take for a failed allocation, so a size of
  // zero still asks for one byte.
  void* block = std::malloc(size ? size : 1);
  if (!block) return nullptr;
  state.live.insert(block);
  ++state.counts.allocations;
  ++state.counts.outstanding;
  return block;
}

// Null returns before anything is counted. Other pointers count as a free even when they are
// unknown: one allocation freed twice gives frees 2, unknown_frees 1 and outstanding 0.
void BrowserMemFree(void* block) {
  MemoryState& state = memory_state();
  if (!block) return;
  ++state.counts.frees;
  if (state.live.erase(block) == 0) {
    ++state.counts.unknown_frees;  // never handed out, or freed twice: leave it alone
    return;
  }
  --state.counts.outstanding;
  std::free(block);
}

}  // namespace

MemoryCounts Host::Memory() { return memory_state().counts; }

// Only the counters start again. The live set stays, so a block handed out before the reset is
// still recognised and released afterwards.
void Host::ResetMemory() { memory_state().counts = MemoryCounts{}; }

void Host::FailAllocations(int count) { memory_state().failures_left = count; }

// ---- Cache folders on a terminating signal -------------------------------------------------------
//
// The handler may only make async-signal-safe calls: it knows each folder's files by their serial
// numbers instead of reading the folder. The table is changed with the two signals held.

namespace {

// One slot per Host in a fixed table, so the signal handler can read it without allocating or
// taking a lock.
struct CacheFolder {
  char path[128];
  volatile sig_atomic_t files;  // movie-1 .. movie-files may exist
  volatile sig_atomic_t used;
};
constexpr int kCacheFolders = 32;
CacheFolder cache_folders[kCacheFolders];

// Blocks SIGTERM and SIGINT for the length of a scope. One that arrives meanwhile stays pending
// until the destructor puts the earlier mask back, so the handler does not see a half-changed
// slot. Restoring the mask, not just unblocking, keeps nested use and a caller's own blocking
// intact.
class HoldTermination {
 public:
  HoldTermination() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigprocmask(SIG_BLOCK, &set, &previous_);
  }
  ~HoldTermination() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

 private:
  sigset_t previous_;
};

// "prefix" + decimal number into out (which holds size bytes), without the C library's formatting.
void NumberedPath(char* out, size_t size, const char* prefix, long number) {
  // Both copying loops stop one byte short of size to leave room for the closing zero, so an
  // overlong result is cut, not written past the end.
  size_t at = 0;
  for (; prefix[at] != 0 && at + 1 < size; ++at) out[at] = prefix[at];
  char digits[24];
  int count = 0;
  // The digits come out lowest first and are copied back in reverse: 305 is stored as 5, 0, 3.
  // Testing at the end gives the number 0 its one digit.
  do {
    digits[count++] = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number > 0 && count < 24);
  while (count > 0 && at + 1 < size) out[at++] = digits[--count];
  out[at] = 0;
}

// Signal handler: removes the files and folder of each used slot, then lets the signal end the
// process. Serial numbers whose file is already gone just make unlink fail, which is ignored.
void RemoveCacheFolders(int signal) {
  for (CacheFolder& folder : cache_folders) {
    if (!folder.used) continue;
    // The 8 extra bytes hold "/movie-" and the closing zero: a path of at most 127 characters plus
    // 7 plus 1 makes 135 of the 136 bytes.
    char base[sizeof folder.path + 8];
    size_t at = 0;
    for (; folder.path[at] != 0; ++at) base[at] = folder.path[at];
    for (const char* tail = "/movie-"; *tail != 0; ++tail) base[at++] = *tail;
    base[at] = 0;
    for (long n = 1; n <= folder.files; ++n) {
      char file[sizeof base + 24];
      NumberedPath(file, sizeof file, base, n);
      unlink(file);
    }
    // rmdir takes only an empty folder, so the files have to go first.
    rmdir(folder.path);
  }
  // The signal's own end follows; a group leader takes its group (its players) along.
  struct sigaction fallback = {};
  // The default action must be back before the signal is sent again, or it would lead into this
  // handler once more. As both signals are masked while the handler runs, the one sent here takes
  // effect when it returns.
  fallback.sa_handler = SIG_DFL;
  sigaction(signal, &fallback, nullptr);
  if (getpgrp() == getpid()) kill(0, signal);
  raise(signal);
}

// Runs its body once per process; later Hosts share the handler and only add their slot to the
// table.
void InstallCacheCleanup() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (int signal : {SIGTERM, SIGINT}) {
    struct sigaction current = {};
    // A program that handles these signals itself keeps its handler.
    if (sigaction(signal, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
    struct sigaction ours = {};
    ours.sa_handler = RemoveCacheFolders;
    // Masking both signals during the handler keeps a SIGINT from starting a second clean-up in
    // the middle of the one for SIGTERM.
    sigemptyset(&ours.sa_mask);
    sigaddset(&ours.sa_mask, SIGTERM);
    sigaddset(&ours.sa_mask, SIGINT);
    sigaction(signal, &ours, nullptr);
  }
}

// Returns the slot's index, or -1 when the path is too long or the table is full. With -1 the Host
// works on, but only its destructor removes the folder.
int RegisterCacheFolder(const std::string& path) {
  if (path.size() >= sizeof cache_folders[0].path) return -1;
  HoldTermination hold;
  for (int i = 0; i < kCacheFolders; ++i) {
    if (cache_folders[i].used) continue;
    memcpy(cache_folders[i].path, path.c_str(), path.size() + 1);
    cache_folders[i].files = 0;
    cache_folders[i].used = 1;
    return i;
  }
  return -1;
}

}  // namespace

// ---- Loading and tear-down -----------------------------------------------------------------------

struct Host::Instance {
  // The address of this record is the NPP that the plug-in and the callers hold, and it is what
  // lookups compare. Instances sit behind unique_ptr, so it stays the same until DestroyInstance.
  NPInstance record{};
  // Kept with the instance, so the record passed to setwindow is still there after the call
  // returns.
  NPWindow window{};
};

// Builds the Host step by step; on failure it sets error and returns null, and the destructor then
// undoes only the steps already taken. NP_Initialize is not called here: that is left to
// Initialize.
std::unique_ptr<Host> Host::Open(const std::string& library, const std::string& display_name,
                                 std::string* error) {
  std::unique_ptr<Host> host(new Host);
  // RTLD_NOW makes an unresolved function fail here, with a message from dlerror, and not at its
  // first call. RTLD_LOCAL keeps the plug-in's symbols out of the lookup for libraries loaded
  // later.
  host->library_ = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!host->library_) {
    *error = dlerror();
    return nullptr;
  }
  host->np_initialize_ = reinterpret_cast<NPError (*)(NPBrowserFuncs*, NPPluginFuncs*)>(
      dlsym(host->library_, "NP_Initialize"));
  host->np_shutdown_ = reinterpret_cast<NPError (*)()>(dlsym(host->library_, "NP_Shutdown"));
  host->np_get_mime_description_ =
      reinterpret_cast<char* (*)()>(dlsym(host->library_, "NP_GetMIMEDescription"));
  host->np_get_value_ = reinterpret_cast<NPError (*)(void*, NPPluginVariable, void*)>(
      dlsym(host->library_, "NP_GetValue"));
  if (!host->np_initialize_ || !host->np_shutdown_ || !host->np_get_mime_description_ ||
      !host->np_get_value_) {
    *error = "plug-in entry points missing in " + library;
    return nullptr;
  }

  XtToolkitInitialize();
  host->app_ = XtCreateApplicationContext();
  static char program_name[] = "npapi_host";
  char* argv[] = {program_name, nullptr};
  int argc = 1;
  host->display_ = XtOpenDisplay(host->app_, display_name.c_str(), "npapi_host", "NpapiHost",
                                 nullptr, 0, &argc, argv);
  if (!host->display_) {
    *error = "cannot open display " + display_name;
    return nullptr;
  }
  int screen = DefaultScreen(host->display_);
  host->platform_.display = host->display_;
  host->platform_.visual = DefaultVisual(host->display_, screen);
  host->platform_.colormap = DefaultColormap(host->display_, screen);
  host->platform_.depth = static_cast<unsigned>(DefaultDepth(host->display_, screen));

  // mkdtemp writes the final name over the six X's, so this has to be a writable array and not a
  // string literal.
  char cache_template[] = "/tmp/npapi-cache-XXXXXX";
  if (!mkdtemp(cache_template)) {
    *error = "cannot make a cache folder";
    return nullptr;
  }
  host->cache_dir_ = cache_template;
  InstallCacheCleanup();
  host->cache_folder_slot_ = RegisterCacheFolder(host->cache_dir_);
  return host;
}

// Tears down in dependency order: instances need the initialised plug-in, widgets need the
// display, and the library is unloaded after the widgets because callbacks on them may lie in its
// code. Each DestroyInstance removes the front entry, which ends the first loop.
Host::~Host() {
  while (!instances_.empty()) DestroyInstance(&instances_.front()->record);
  if (initialized_) Shutdown();
  for (Widget shell : shells_) XtDestroyWidget(shell);
  if (display_) {
    for (Window window : plain_windows_) XDestroyWindow(display_, window);
  }
  if (app_) XtDestroyApplicationContext(app_);  // closes the display as well
  if (library_) dlclose(library_);
  if (!cache_dir_.empty()) {
    // Unlike the signal handler, this reads the folder, so it also removes files that have no
    // movie number. Skipping names with a leading dot leaves out "." and "..".
    if (DIR* dir = opendir(cache_dir_.c_str())) {
      while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') unlink((cache_dir_ + "/" + entry->d_name).c_str());
      }
      closedir(dir);
    }
    rmdir(cache_dir_.c_str());
  }
  // The slot is released after the folder is gone, so a signal during the removal above still
  // finds it registered.
  if (cache_folder_slot_ >= 0) {
    HoldTermination hold;
    cache_folders[cache_folder_slot_].used = 0;
  }
}

// ---- Entry points --------------------------------------------------------------------------------

NPError Host::Initialize() {
  browser_.size = sizeof browser_;
  browser_.version = NP_INTERFACE_VERSION;
  browser_.memalloc = BrowserMemAlloc;
  browser_.memfree = BrowserMemFree;
  plugin_ = NPPluginFuncs{};
  plugin_.size = sizeof plugin_;
  NPError result = np_initialize_(&browser_, &plugin_);
  // Only a successful start sets the flag, and the destructor calls Shutdown only while it is set.
  initialized_ = result == NPERR_NONE;
  return result;
}

NPError Host::Shutdown() {
  // Cleared whatever the plug-in answers, so the destructor does not shut it down a second time.
  initialized_ = false;
  return np_shutdown_();
}

const char* Host::MimeDescription() { return np_get_mime_description_(); }

NPError Host::GetValue(NPPluginVariable variable, void* value) {
  return np_get_value_(nullptr, variable, value);
}

void* Host::Symbol(const char* name) const { return dlsym(library_, name); }

// ---- X side --------------------------------------------------------------------------------------

Widget Host::CreateArea(unsigned width, unsigned height) {
  Widget shell = XtVaAppCreateShell("npapi_host", "NpapiHost", applicationShellWidgetClass,
                                    display_, nullptr);
  // A variable argument list converts nothing to the type Xt reads, hence the casts to XtArgVal.
  // The size is given before the shell is realized, because the shell takes its own size from this
  // child.
  Widget area = XtVaCreateManagedWidget("area", widgetClass, shell, XtNwidth,
                                        static_cast<XtArgVal>(width), XtNheight,
                                        static_cast<XtArgVal>(height), XtNborderWidth,
                                        static_cast<XtArgVal>(2), nullptr);
  // Realizing the shell also creates the area's X window, which SetWindow later reads with
  // XtWindow.
  XtRealizeWidget(shell);
  XFlush(display_);
  shells_.push_back(shell);
  return area;
}

void Host::ResizeArea(Widget area, unsigned width, unsigned height) {
  Dimension border = 0;
  // XtResizeWidget sets the border along with the size, so the present width is read first and
  // passed back unchanged.
  XtVaGetValues(area, XtNborderWidth, &border, nullptr);
  XtResizeWidget(area, static_cast<Dimension>(width), static_cast<Dimension>(height), border);
  XFlush(display_);
}

// Destroys the area alone; its shell stays in shells_ until the Host ends.
void Host::DestroyArea(Widget area) {
  XtDestroyWidget(area);
  XFlush(display_);
}

Window Host::CreatePlainWindow(unsigned width, unsigned height) {
  Window window = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, width, height,
                                      0, 0, 0);
  XMapWindow(display_, window);
  XFlush(display_);
  plain_windows_.push_back(window);
  return window;
}

// ---- Instances -----------------------------------------------------------------------------------

NPP Host::NewInstance(const std::vector<Attribute>& attributes, uint16_t mode, NPError* result) {
  instances_.push_back(std::make_unique<Instance>());
  // The entry stays in instances_ even if newp reports an error, so DestroyInstance or the
  // destructor still calls the plug-in's destroy for it.
  NPP instance = &instances_.back()->record;
  std::vector<std::string> names, values;
  std::vector<char*> argn, argv;
  names.reserve(attributes.size());
  values.reserve(attributes.size());
  for (const Attribute& attribute : attributes) {
    names.push_back(attribute.name);
    values.push_back(attribute.value.value_or(""));
  }
  // Pointers are taken only once both vectors are filled, as a growing vector would move its
  // strings. An attribute without a value becomes null, one with an empty value a pointer to an
  // empty string. All of them last only until this method returns.
  for (size_t i = 0; i < attributes.size(); ++i) {
    argn.push_back(names[i].data());
    argv.push_back(attributes[i].value ? values[i].data() : nullptr);
  }
  static char mime_type[] = "video/quicktime";
  *result = plugin_.newp(mime_type, instance, mode, static_cast<int16_t>(attributes.size()),
                         argn.data(), argv.data(), nullptr);
  return instance;
}

NPError Host::SetWindow(NPP instance, Window window, unsigned width, unsigned height) {
  for (auto& held : instances_) {
    if (&held->record != instance) continue;
    held->window = NPWindow{};
    held->window.window = window;
    held->window.width = width;
    held->window.height = height;
    held->window.ws_info = &platform_;
    return plugin_.setwindow(instance, &held->window);
  }
  // Not one of ours (a test handing over a null or foreign instance): pass it on as it is.
  NPWindow record{};
  record.window = window;
  record.width = width;
  record.height = height;
  record.ws_info = &platform_;
  return plugin_.setwindow(instance, &record);
}

NPError Host::SetWindow(NPP instance, Widget area) {
  Dimension width = 0, height = 0;
  XtVaGetValues(area, XtNwidth, &width, XtNheight, &height, nullptr);
  return SetWindow(instance, XtWindow(area), width, height);
}

// Passes a null record, not a record with a null window; the one kept in the Instance is left as
// it was.
NPError Host::ClearWindow(NPP instance) { return plugin_.setwindow(instance, nullptr); }

NPError Host::DestroyInstance(NPP instance) {
  // The plug-in goes first, while the record still exists. Afterwards the caller's pointer to one
  // of our instances is dangling; a foreign one matches nothing in the list.
  NPError result = plugin_.destroy(instance, nullptr);
  instances_.remove_if([instance](const std::unique_ptr<Instance>& held) {
    return &held->record == instance;
  });
  return result;
}

// ---- Streams -------------------------------------------------------------------------------------

std::unique_ptr<Stream> Host::OpenStream(NPP instance, NPError* result, uint16_t* stream_type) {
  auto stream = std::make_unique<Stream>();
  // Counting up before use makes the first file movie-1, which is where the signal handler starts.
  stream->cache_path = cache_dir_ + "/movie-" + std::to_string(++cache_serial_);
  // The new number is entered before WriteStream creates the file, so a signal in between costs at
  // most one failed unlink.
  if (cache_folder_slot_ >= 0) {
    HoldTermination hold;
    cache_folders[cache_folder_slot_].files = cache_serial_;
  }
  stream->record.url = "http://localhost/movie.mov";
  static char mime_type[] = "video/quicktime";
  *stream_type = NP_STREAM_NORMAL;
  *result = plugin_.newstream(instance, mime_type, &stream->record, 0, stream_type);
  return stream;
}

// Feeds the source to the plug-in in chunks while copying it to the cache file. Returns the sum of
// the bytes the plug-in reports as taken, or -1 for a broken download. A plug-in that stops early,
// by writeready of 0 or less or a negative write, ends the loop without making it an error.
int64_t Host::WriteStream(NPP instance, Stream* stream, const std::string& source) {
  std::ifstream in(source, std::ios::binary);
  int cache = open(stream->cache_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (!in || cache < 0) {
    if (cache >= 0) close(cache);
    return -1;
  }
  std::vector<char> buffer(1 << 20);
  static const std::vector<char> kZeros(1 << 20, 0);
  // 64-bit counts: a movie may be larger than 2 GiB. The plug-in's call takes a 32-bit offset,
  // which stops growing at its largest value.
  int64_t offset = 0, accepted = 0;
  bool cache_ok = true;
  while (in) {
    int32_t ready = plugin_.writeready(instance, &stream->record);
    if (ready <= 0) break;
    in.read(buffer.data(), std::min<std::streamsize>(ready, static_cast<std::streamsize>(buffer.size())));
    // The last read usually falls short and sets the stream's end state, yet its bytes still
    // count: with a generous writeready, 2.5 MiB arrives as 1, 1 and 0.5 MiB. A source that ends
    // exactly on a chunk gives one more read of 0.
    int32_t got = static_cast<int32_t>(in.gcount());
    if (got == 0) break;
    // A chunk of nothing but zeros is not written, leaving a hole that reads back as zeros. The
    // plug-in still receives it, and offset still moves past it.
    bool zeros = memcmp(buffer.data(), kZeros.data(), static_cast<size_t>(got)) == 0;
    if (!zeros) {
      for (int32_t done = 0; done < got;) {
        // pwrite may take less than asked, so the loop goes on from done until the chunk is
        // complete.
        ssize_t n = pwrite(cache, buffer.data() + done, static_cast<size_t>(got - done), offset + done);
        if (n <= 0) {
          cache_ok = false;
          break;
        }
        done += static_cast<int32_t>(n);
      }
      if (!cache_ok) break;
    }
    int32_t at = static_cast<int32_t>(std::min<int64_t>(offset, INT32_MAX));
    int32_t taken = plugin_.write(instance, &stream->record, at, got, buffer.data());
    if (taken < 0) break;
    accepted += taken;
    offset += got;
  }
  // The record's end is 32-bit; 0 there means a length the browser does not know.
  stream->record.end = offset <= UINT32_MAX ? static_cast<uint32_t>(offset) : 0;
  // A trailing run of zeros is a hole the file must still reach.
  if (cache_ok && ftruncate(cache, offset) != 0) cache_ok = false;
  // Some file systems report a failed write only at close, so its result counts too.
  if (close(cache) != 0) cache_ok = false;
  // A source that failed while read (a folder, an I/O error) or a cache that failed to take it
  // is a broken download, not a short movie.
  if (in.bad() || !cache_ok) return -1;
  return accepted;
}

void Host::StreamAsFile(NPP instance, Stream* stream, bool with_file) {
  plugin_.asfile(instance, &stream->record, with_file ? stream->cache_path.c_str() : nullptr);
}

NPError Host::CloseStream(NPP instance, Stream* stream, NPReason reason) {
  return plugin_.destroystream(instance, &stream->record, reason);
}

// Plays a whole download in the order a plug-in expects: newstream, the data, asfile,
// destroystream. An empty source skips the data and ends as a network error with a null file name.
StreamResult Host::StreamFile(NPP instance, const std::string& source) {
  StreamResult result;
  std::unique_ptr<Stream> stream = OpenStream(instance, &result.new_stream, &result.stream_type);
  if (!source.empty()) result.written = WriteStream(instance, stream.get(), source);
  // Only a download that arrived whole is handed over as a file, as a browser would.
  bool arrived = !source.empty() && result.written >= 0;
  StreamAsFile(instance, stream.get(), arrived);
  result.destroy_stream =
      CloseStream(instance, stream.get(), arrived ? NP_REASON_DONE : NP_REASON_NETWORK_ERROR);
  return result;
}

// ---- Processes -----------------------------------------------------------------------------------

std::vector<pid_t> ChildProcesses(pid_t parent) {
  std::vector<pid_t> children;
  DIR* proc = opendir("/proc");
  if (!proc) return children;
  while (dirent* entry = readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    // Entries such as "self" convert to 0, and names with other characters after the digits leave
    // end short of the zero; both are skipped.
    if (pid <= 0 || *end != '\0') continue;
    std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
    std::string line;
    // A process may end between the listing and this read; it is then passed over.
    if (!std::getline(stat, line)) continue;
    // The command name may hold spaces and parentheses; the fields after its last ')' are fixed.
    size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long ppid = 0;
    // For "1234 (a) b) S 77 ..." the scan starts after the second parenthesis and reads state S
    // and parent 77. The state is not tested, so ended children not yet waited for are listed as
    // well.
    if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &ppid) == 2 && ppid == parent) {
      children.push_back(static_cast<pid_t>(pid));
    }
  }
  closedir(proc);
  // readdir promises no order; sorting gives callers a stable, ascending list.
  std::sort(children.begin(), children.end());
  return children;
}

}  // namespace npapi
