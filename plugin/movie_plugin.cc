// Movie plug-in instances: page parameters, window set-up and the external player's process.
#include "plugin/movie_plugin.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/StringDefs.h>

#define PUBLIC __attribute__((visibility("default")))

extern "C" {
PUBLIC int32_t STREAMBUFSIZE = 0x0FFFFFFF;
}

namespace {

const char kMimeDescription[] =
    "video/msvideo:avi:Microsoft Video; video/x-msvideo:avi:Microsoft Video; "
    "video/x-quillon-movie:movie,mv:Quillon Video; video/quicktime:qt,mov,moov:Quicktime Video; "
    "video/mpeg:mpeg,mpg,mpe,mpv,vbs,mpegv:MPEG Video; video/x-mpeg-system:mps,sys:MPEG Movie";
const char kPluginName[] = "Reelshow";
const char kPluginDescription[] = "This plugin plays movie files.";
const char kPlayerProgram[] = "reelshow";

const char kCacheErrorAtStream[] =
    "Quillon Movie Plug-in: Error downloading into cache. Please increase disk cache (Network "
    "Preferences Dialog). [1]\n";
const char kCacheErrorAtStart[] =
    "Quillon Movie Plug-in: Error downloading into cache. Please increase disk cache (Network "
    "Preferences Dialog). [2]\n";
const char kInvalidWindow[] = "Quillon Movie Plug-in: Invalid window!\n";
const char kPidError[] = "Quillon Movie Plug-in PID error!\n";
const char kStartError[] = "Quillon Movie Plug-in: ERROR starting movie playback!\n";

// The page parameters that map one EMBED attribute onto one setting, with the setting's default.
struct Parameter {
  const char* attribute;
  char* movie_instance::*field;
  const char* default_value;
};
const Parameter embed_parameters[] = {
    {"LOOPMODE", &movie_instance::loop_mode, "TO_END"},
    {"SCALE", &movie_instance::scale, "FALSE"},
    {"SPEED_FACTOR", &movie_instance::speed, "1.0"},
    {"VOLUME_FACTOR", &movie_instance::volume, "1.0"},
    {"AUTOPLAY", &movie_instance::autoplay, "FALSE"},
    {"AUTOSTART", &movie_instance::autoplay, "FALSE"},
    {"RESET_AT_END", &movie_instance::reset_at_end, "FALSE"},
    {"CLICKMODE", &movie_instance::click_mode, "RESET_AND_PLAY"},
};

char* XtCopy(const char* text) {
  size_t size = strlen(text) + 1;
  char* copy = XtMalloc(static_cast<Cardinal>(size));  // XtMalloc ends the process when out of memory
  memcpy(copy, text, size);
  return copy;
}

// Replaces a setting, freeing what it held first.
void SetParameter(char** setting, const char* value) {
  XtFree(*setting);
  *setting = XtCopy(value);
}

void FreeParameters(movie_instance* movie) {
  char** settings[] = {&movie->loop_mode, &movie->scale,        &movie->speed,     &movie->volume,
                       &movie->autoplay,  &movie->reset_at_end, &movie->click_mode};
  for (char** setting : settings) {
    XtFree(*setting);
    *setting = nullptr;
  }
}

movie_instance* MovieOf(NPP instance) {
  return instance ? static_cast<movie_instance*>(instance->pdata) : nullptr;
}

// ---- Players ------------------------------------------------------------------------------------
//
// A player that ends by itself is reaped at once by our SIGCHLD handler, which waits only for the
// players in this table (through their process descriptors where the system has them), so it never
// takes a child of the browser's own. A reaped player's id is never signalled again: it may name
// another process by then. The table is changed only with SIGCHLD held, so the handler sees it
// whole.

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

struct PlayerSlot {
  volatile sig_atomic_t pid;    // 0 = free
  volatile sig_atomic_t pidfd;  // -1 = none
  volatile sig_atomic_t ended;  // reaped (by us or by the browser)
};
constexpr int kPlayerSlots = 1024;
PlayerSlot player_slots[kPlayerSlots];

struct sigaction browser_sigchld;  // what SIGCHLD did before our handler
bool reaper_installed = false;

int OpenPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  long fd = syscall(SYS_pidfd_open, pid, 0);
  return fd >= 0 ? static_cast<int>(fd) : -1;
#else
  (void)pid;
  return -1;
#endif
}

int SignalPlayer(pid_t pid, int pidfd, int signal) {
#ifdef SYS_pidfd_send_signal
  if (pidfd >= 0) return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
#endif
  return kill(pid, signal);
}

// True when the player has ended and is reaped, now or by someone before. Async-signal-safe.
bool ReapIfEnded(pid_t pid, int pidfd) {
  if (pidfd >= 0) {
    siginfo_t info;
    memset(&info, 0, sizeof info);
    if (waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG) == 0) {
      return info.si_pid != 0;
    }
    return errno == ECHILD;
  }
  pid_t reaped = waitpid(pid, nullptr, WNOHANG);
  return reaped == pid || (reaped < 0 && errno == ECHILD);
}

void ReapPlayers(int signal, siginfo_t* info, void* context) {
  int saved_errno = errno;
  for (PlayerSlot& slot : player_slots) {
    if (slot.pid != 0 && !slot.ended && ReapIfEnded(slot.pid, slot.pidfd)) slot.ended = 1;
  }
  errno = saved_errno;
  // The browser's own handler still sees every SIGCHLD.
  if (browser_sigchld.sa_flags & SA_SIGINFO) {
    if (browser_sigchld.sa_sigaction) browser_sigchld.sa_sigaction(signal, info, context);
  } else if (browser_sigchld.sa_handler != SIG_DFL && browser_sigchld.sa_handler != SIG_IGN) {
    browser_sigchld.sa_handler(signal);
  }
}

// Puts our handler in front of the browser's. A browser that ignores SIGCHLD has its children
// reaped by the system already and is left as it is.
void InstallReaper() {
  if (reaper_installed) return;
  struct sigaction current;
  if (sigaction(SIGCHLD, nullptr, &current) != 0) return;
  if (current.sa_handler == SIG_IGN || (current.sa_flags & SA_NOCLDWAIT)) return;
  struct sigaction ours;
  memset(&ours, 0, sizeof ours);
  ours.sa_sigaction = ReapPlayers;
  ours.sa_mask = current.sa_mask;
  ours.sa_flags = SA_SIGINFO | SA_RESTART | (current.sa_flags & SA_NOCLDSTOP);
  browser_sigchld = current;
  if (sigaction(SIGCHLD, &ours, nullptr) == 0) reaper_installed = true;
}

// Gives SIGCHLD back to the browser before the library may be unloaded, unless the browser has
// put a handler of its own in since.
void RemoveReaper() {
  if (!reaper_installed) return;
  struct sigaction current;
  if (sigaction(SIGCHLD, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) &&
      current.sa_sigaction == ReapPlayers) {
    sigaction(SIGCHLD, &browser_sigchld, nullptr);
  }
  reaper_installed = false;
}

// Holds SIGCHLD for a scope: the table and the player's fate do not change under us.
class HoldChildSignal {
 public:
  HoldChildSignal() {
    sigset_t child;
    sigemptyset(&child);
    sigaddset(&child, SIGCHLD);
    sigprocmask(SIG_BLOCK, &child, &previous_);
  }
  ~HoldChildSignal() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  HoldChildSignal(const HoldChildSignal&) = delete;
  HoldChildSignal& operator=(const HoldChildSignal&) = delete;

 private:
  sigset_t previous_;
};

// Records a new player (SIGCHLD held by the caller). Without a free slot it is reaped when the
// instance stops it.
void RecordPlayer(movie_instance* movie, pid_t pid) {
  movie->player_pid = pid;
  movie->player_pidfd = OpenPidfd(pid);
  movie->player_slot = -1;
  for (int i = 0; i < kPlayerSlots; ++i) {
    if (player_slots[i].pid != 0) continue;
    player_slots[i].pidfd = movie->player_pidfd;
    player_slots[i].ended = 0;
    player_slots[i].pid = pid;
    movie->player_slot = i;
    break;
  }
}

// Whether the recorded player has ended and been reaped (SIGCHLD held by the caller).
bool PlayerEnded(movie_instance* movie) {
  if (movie->player_slot >= 0 && player_slots[movie->player_slot].ended) return true;
  return ReapIfEnded(movie->player_pid, movie->player_pidfd);
}

// Forgets the recorded player (SIGCHLD held by the caller).
void ForgetPlayer(movie_instance* movie) {
  if (movie->player_slot >= 0) player_slots[movie->player_slot].pid = 0;
  if (movie->player_pidfd >= 0) close(movie->player_pidfd);
  movie->player_pid = 0;
  movie->player_pidfd = -1;
  movie->player_slot = -1;
}

// Kills and reaps the player if it still runs; afterwards no player is recorded for the instance.
// One that has ended already is only forgotten: its id is never signalled.
void StopPlayer(movie_instance* movie) {
  if (movie->player_pid != 0) {
    HoldChildSignal hold;
    if (!PlayerEnded(movie) &&
        SignalPlayer(movie->player_pid, movie->player_pidfd, SIGKILL) == 0) {
      int waited;
      if (movie->player_pidfd >= 0) {
        siginfo_t info;
        do {
          memset(&info, 0, sizeof info);
          waited = waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(movie->player_pidfd),
                          &info, WEXITED);
        } while (waited < 0 && errno == EINTR);
      } else {
        pid_t reaped;
        do {
          reaped = waitpid(movie->player_pid, nullptr, 0);
        } while (reaped < 0 && errno == EINTR);
        waited = reaped == movie->player_pid ? 0 : -1;
      }
      if (waited != 0) perror("waitpid error ");
    }
    ForgetPlayer(movie);
  }
  movie->player_pid = 0;
  movie->started = 0;
}

// Keeps our destroy callback on exactly the widget the instance uses: never twice on one widget,
// never left behind on a widget the instance moved away from.
void TrackWidget(movie_instance* movie, Widget widget) {
  if (widget == movie->widget) return;
  if (movie->widget) XtRemoveCallback(movie->widget, XtNdestroyCallback, destroyCallback, movie);
  movie->widget = widget;
  if (widget) XtAddCallback(widget, XtNdestroyCallback, destroyCallback, movie);
}

}  // namespace

extern "C" {

int fileExists(const char* path) {
  struct stat info;
  return path && stat(path, &info) == 0;
}

void destroyCallback(Widget widget, XtPointer client_data, XtPointer) {
  auto* movie = static_cast<movie_instance*>(client_data);
  // The toolkit drops the widget's callbacks itself; forgetting it keeps NPP_Destroy and a later
  // window set-up from touching a widget that is about to be freed.
  if (movie->widget == widget) movie->widget = nullptr;
  StopPlayer(movie);
}

NPError LaunchPlugInProcess(NPP instance) {
  movie_instance* movie = MovieOf(instance);
  if (!movie) return NPERR_GENERIC;
  if (!movie->cache_file || !fileExists(movie->cache_file)) {
    fputs(kCacheErrorAtStart, stderr);
    return NPERR_GENERIC;
  }
  if (movie->window_id == 0) {
    fputs(kInvalidWindow, stderr);
    return NPERR_GENERIC;
  }
  if (movie->player_pid != 0) {
    // A player that has ended by itself no longer counts as running.
    HoldChildSignal hold;
    if (PlayerEnded(movie)) ForgetPlayer(movie);
  }
  if (movie->player_pid != 0) {
    fputs(kPidError, stderr);
    return NPERR_GENERIC;
  }
  InstallReaper();

  // Everything the child needs is prepared before the fork: between fork and exec it may only
  // make async-signal-safe calls.
  sigset_t child_signal, previous_mask;
  sigemptyset(&child_signal);
  sigaddset(&child_signal, SIGCHLD);
  sigprocmask(SIG_BLOCK, &child_signal, &previous_mask);

  char window_text[16], width_text[16], height_text[16];
  snprintf(window_text, sizeof window_text, "%u", static_cast<unsigned>(movie->window_id));
  snprintf(width_text, sizeof width_text, "%u", static_cast<unsigned>(movie->window_width));
  snprintf(height_text, sizeof height_text, "%u", static_cast<unsigned>(movie->window_height));
  auto text = [](const char* setting) { return setting ? setting : ""; };
  const char* arguments[] = {movie->player_program, window_text, width_text, height_text,
                             text(movie->scale), text(movie->speed), text(movie->volume),
                             text(movie->loop_mode), text(movie->click_mode),
                             text(movie->autoplay), text(movie->reset_at_end), movie->cache_file,
                             nullptr};

  pid_t browser = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    // A blocked signal stays blocked across exec; the player must see its own children end.
    sigprocmask(SIG_UNBLOCK, &child_signal, nullptr);
    // The player ends with the browser. A browser that died before the request took effect
    // would never send it, so the parent is checked after asking.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != browser) _exit(127);
    execvp(arguments[0], const_cast<char* const*>(arguments));
    _exit(127);
  }
  // SIGCHLD stays held until the player is on record, so its end is never signalled for a child
  // the instance does not know yet.
  if (pid > 0) {
    RecordPlayer(movie, pid);
    movie->started = 1;
  }
  if (!sigismember(&previous_mask, SIGCHLD)) sigprocmask(SIG_UNBLOCK, &child_signal, nullptr);
  return pid > 0 ? NPERR_NONE : NPERR_GENERIC;
}

NPError NPP_Initialize(void) { return NPERR_NONE; }

void NPP_Shutdown(void) { RemoveReaper(); }

char* NPP_GetMIMEDescription(void) { return const_cast<char*>(kMimeDescription); }

NPError NPP_GetValue(NPP, NPPluginVariable variable, void* value) {
  if (!value) return NPERR_GENERIC;
  switch (variable) {
    case NPPV_PLUGIN_NAME:
      *static_cast<const char**>(value) = kPluginName;
      return NPERR_NONE;
    case NPPV_PLUGIN_DESCRIPTION:
      *static_cast<const char**>(value) = kPluginDescription;
      return NPERR_NONE;
  }
  return NPERR_GENERIC;
}

void* NPP_GetJavaClass(void) { return nullptr; }

NPError NPP_New(NPMIMEType, NPP instance, uint16_t, int16_t argc, char* argn[], char* argv[],
                NPSavedData*) {
  if (!instance) return NPERR_INVALID_INSTANCE;
  auto* movie = static_cast<movie_instance*>(NPN_MemAlloc(sizeof(movie_instance)));
  instance->pdata = movie;
  if (!movie) return NPERR_OUT_OF_MEMORY;

  memset(movie, 0, sizeof *movie);
  movie->instance = instance;
  movie->player_program = kPlayerProgram;
  movie->player_pidfd = -1;
  movie->player_slot = -1;
  for (const Parameter& parameter : embed_parameters) {
    char*& setting = movie->*parameter.field;
    if (!setting) setting = XtCopy(parameter.default_value);
  }

  bool has_width = false, has_height = false;
  for (int i = 0; argn && i < argc; ++i) {
    const char* name = argn[i];
    const char* value = argv ? argv[i] : nullptr;
    if (!name) continue;
    if (strcasecmp(name, "WIDTH") == 0) {
      has_width = true;
    } else if (strcasecmp(name, "HEIGHT") == 0) {
      has_height = true;
    } else if (strcasecmp(name, "LOOP") == 0) {
      SetParameter(&movie->autoplay, "LOOP");
    } else {
      for (const Parameter& parameter : embed_parameters) {
        if (strcasecmp(name, parameter.attribute) != 0) continue;
        // A valueless attribute falls back to the setting's default, so the player always gets
        // its whole argument list.
        SetParameter(&(movie->*parameter.field), value ? value : parameter.default_value);
        break;
      }
    }
  }
  // A page that fixes the area's size wants the movie fitted to it.
  if (has_width && has_height) SetParameter(&movie->scale, "TRUE");
  return NPERR_NONE;
}

NPError NPP_Destroy(NPP instance, NPSavedData**) {
  movie_instance* movie = MovieOf(instance);
  if (!movie) return NPERR_INVALID_INSTANCE;
  TrackWidget(movie, nullptr);
  FreeParameters(movie);
  StopPlayer(movie);
  NPN_MemFree(movie->cache_file);
  NPN_MemFree(movie);
  instance->pdata = nullptr;
  return NPERR_NONE;
}

NPError NPP_SetWindow(NPP instance, NPWindow* window) {
  movie_instance* movie = MovieOf(instance);
  if (!movie) return NPERR_INVALID_INSTANCE;
  if (!window || window->window == 0) {
    StopPlayer(movie);
    movie->window_id = 0;
    movie->window_width = 0;
    movie->window_height = 0;
    return NPERR_NONE;
  }
  if (movie->window_id != 0) {
    if (window->width == movie->window_width && window->height == movie->window_height) {
      return NPERR_NONE;
    }
    StopPlayer(movie);
  }

  Display* display = window->ws_info ? window->ws_info->display : nullptr;
  Widget widget = display ? XtWindowToWidget(display, window->window) : nullptr;
  TrackWidget(movie, widget);
  movie->display = display;
  movie->window_id = static_cast<uint32_t>(window->window);
  movie->window_width = window->width;
  movie->window_height = window->height;
  // The player draws to the area's edge.
  if (widget) XtVaSetValues(widget, XtNborderWidth, static_cast<XtArgVal>(0), nullptr);

  if (movie->cache_file && !movie->started) LaunchPlugInProcess(instance);
  return NPERR_NONE;
}

NPError NPP_NewStream(NPP instance, NPMIMEType, NPStream*, NPBool, uint16_t* stype) {
  if (!instance) return NPERR_INVALID_INSTANCE;
  if (stype) *stype = NP_STREAM_ASFILE;
  return NPERR_NONE;
}

int32_t NPP_WriteReady(NPP, NPStream*) { return STREAMBUFSIZE; }

int32_t NPP_Write(NPP, NPStream*, int32_t, int32_t len, void*) { return len; }

void NPP_StreamAsFile(NPP instance, NPStream*, const char* fname) {
  movie_instance* movie = MovieOf(instance);
  if (!movie) return;
  NPN_MemFree(movie->cache_file);
  movie->cache_file = nullptr;
  if (!fname) {
    fputs(kCacheErrorAtStream, stderr);
    return;
  }
  size_t size = strlen(fname) + 1;
  movie->cache_file = static_cast<char*>(NPN_MemAlloc(static_cast<uint32_t>(size)));
  if (movie->cache_file) memcpy(movie->cache_file, fname, size);
}

NPError NPP_DestroyStream(NPP instance, NPStream*, NPReason) {
  movie_instance* movie = MovieOf(instance);
  if (!movie) return NPERR_INVALID_INSTANCE;
  if (movie->started) return NPERR_NONE;
  NPError result = LaunchPlugInProcess(instance);
  if (result != NPERR_NONE) fputs(kStartError, stderr);
  return result;
}

void NPP_Print(NPP instance, NPPrint* print) {
  if (instance && print && print->mode == NP_MODE_FULL) print->print.full.plugin_printed = 0;
}

}  // extern "C"
