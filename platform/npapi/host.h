// A small browser for tests: loads a plug-in library, gives its instances realized widgets on an X
// display, and drives the calls a browser makes, counting the plug-in's browser memory calls.
#ifndef NPAPI_HOST_H_
#define NPAPI_HOST_H_

#include <sys/types.h>

#include <X11/Intrinsic.h>

#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "npapi/npapi.h"

namespace npapi {

// What the plug-in did with NPN_MemAlloc / NPN_MemFree since the last ResetMemory.
struct MemoryCounts {
  long allocations = 0;    // allocations handed out
  long frees = 0;          // frees of a pointer
  long outstanding = 0;    // handed out and not yet freed
  long unknown_frees = 0;  // frees of pointers not handed out (or already freed)
};

// One EMBED attribute; no value stands for an attribute written without one.
struct Attribute {
  std::string name;
  std::optional<std::string> value;
};

// A stream in progress: the record the plug-in sees and the host's cache file behind it.
struct Stream {
  NPStream record{};
  std::string cache_path;
};

// Results of the calls that make up one download.
struct StreamResult {
  NPError new_stream = -1;
  uint16_t stream_type = 0;
  int64_t written = 0;
  NPError destroy_stream = -1;
};

class Host {
 public:
  // Loads the library (its four entry points must be there) and opens the display through the
  // X Toolkit; null with *error set on failure.
  static std::unique_ptr<Host> Open(const std::string& library, const std::string& display_name,
                                    std::string* error);
  // Destroys what is left: instances, then shells, the display, the library and the cache files.
  // The cache folder also goes when the process ends on SIGTERM or SIGINT; a process that leads
  // its own process group then ends the group with it (its players among them).
  ~Host();
  const std::string& cache_dir() const { return cache_dir_; }
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // ---- Entry points -----------------------------------------------------------------------------
  NPError Initialize();  // NP_Initialize with this host's browser table
  NPError Shutdown();
  const char* MimeDescription();
  NPError GetValue(NPPluginVariable variable, void* value);
  const NPPluginFuncs& plugin() const { return plugin_; }
  void* Symbol(const char* name) const;

  // ---- X side -----------------------------------------------------------------------------------
  Display* display() const { return display_; }
  // A realized core widget (border width 2) of the given size in a top-level shell of its own.
  Widget CreateArea(unsigned width, unsigned height);
  void ResizeArea(Widget area, unsigned width, unsigned height);
  // Destroys the area widget at once, running its destroy callbacks.
  void DestroyArea(Widget area);
  // A mapped window that no widget owns.
  Window CreatePlainWindow(unsigned width, unsigned height);

  // ---- Instances --------------------------------------------------------------------------------
  // Calls NPP_New for a new instance; the instance stays with the host even when New failed.
  NPP NewInstance(const std::vector<Attribute>& attributes, uint16_t mode, NPError* result);
  NPError SetWindow(NPP instance, Window window, unsigned width, unsigned height);
  NPError SetWindow(NPP instance, Widget area);  // the area's window at its current size
  NPError ClearWindow(NPP instance);             // a null window record
  // NPP_Destroy, then the host forgets the instance.
  NPError DestroyInstance(NPP instance);

  // ---- Streams ----------------------------------------------------------------------------------
  std::unique_ptr<Stream> OpenStream(NPP instance, NPError* result, uint16_t* stream_type);
  // Copies the source into the stream's cache file, writing it to the plug-in in the chunks it is
  // ready for; returns the bytes the plug-in accepted, -1 when the source cannot be read. Runs of
  // zero bytes become holes in the cache file, so a large generated movie takes little disk.
  int64_t WriteStream(NPP instance, Stream* stream, const std::string& source);
  // Hands the cache file to the plug-in, or no file name at all (a download that did not land).
  void StreamAsFile(NPP instance, Stream* stream, bool with_file);
  NPError CloseStream(NPP instance, Stream* stream, NPReason reason);
  // The whole download of source; an empty source, or one that cannot be read whole, stands for
  // a download without a cache file (written is then -1 for the unreadable one).
  StreamResult StreamFile(NPP instance, const std::string& source);

  // ---- Browser memory ---------------------------------------------------------------------------
  static MemoryCounts Memory();
  static void ResetMemory();
  // The next count allocations answer null.
  static void FailAllocations(int count);

 private:
  Host() = default;
  struct Instance;

  void* library_ = nullptr;
  NPError (*np_initialize_)(NPBrowserFuncs*, NPPluginFuncs*) = nullptr;
  NPError (*np_shutdown_)() = nullptr;
  char* (*np_get_mime_description_)() = nullptr;
  NPError (*np_get_value_)(void*, NPPluginVariable, void*) = nullptr;
  bool initialized_ = false;
  NPPluginFuncs plugin_{};
  NPBrowserFuncs browser_{};

  XtAppContext app_ = nullptr;
  Display* display_ = nullptr;
  NPWindowPlatform platform_{};
  std::vector<Widget> shells_;
  std::vector<Window> plain_windows_;

  std::list<std::unique_ptr<Instance>> instances_;
  std::string cache_dir_;
  int cache_serial_ = 0;
  int cache_folder_slot_ = -1;  // in the table the termination handler empties
};

// Processes whose parent is `parent`, zombies included, read from /proc.
std::vector<pid_t> ChildProcesses(pid_t parent);

}  // namespace npapi

#endif  // NPAPI_HOST_H_
