// The movie plug-in's instance record and the helpers its entry points share.
#ifndef PLUGIN_MOVIE_PLUGIN_H_
#define PLUGIN_MOVIE_PLUGIN_H_

#include <stdint.h>
#include <sys/types.h>

#include <X11/Intrinsic.h>

#include "npapi/npapi.h"

extern "C" {

// One page instance. The seven parameter strings are XtMalloc copies owned by the record; the cache
// file name is an NPN_MemAlloc copy. A window is known while window_id is not 0.
struct movie_instance {
  NPP instance;
  uint32_t window_width;
  uint32_t window_height;
  Widget widget;  // the widget our destroy callback is registered on, null when none
  Display* display;
  uint32_t window_id;
  const char* player_program;
  pid_t player_pid;  // 0 = no player
  char started;      // the player was started for the current window
  char* cache_file;
  char* loop_mode;
  char* scale;
  char* speed;
  char* volume;
  char* autoplay;
  char* reset_at_end;
  char* click_mode;
  int player_pidfd;  // process descriptor of the player, -1 when the system offers none
  int player_slot;   // its place in the reaper's table, -1 when it has none
};

// Exported as the stream chunk size the plug-in accepts at once.
extern int32_t STREAMBUFSIZE;

// Starts the player for the instance: 0 started, 1 not (the reason goes to standard error).
NPError LaunchPlugInProcess(NPP instance);

// X Toolkit destroy callback of the instance's widget; client_data is the movie_instance.
void destroyCallback(Widget widget, XtPointer client_data, XtPointer call_data);

// Non-zero when stat succeeds on path.
int fileExists(const char* path);

}  // extern "C"

#endif  // PLUGIN_MOVIE_PLUGIN_H_
