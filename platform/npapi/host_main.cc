// npapi_host: loads a plug-in and plays one page through it (new instance with EMBED attributes,
// window and download in either order, an optional resize, widget or instance destruction), then
// reports the players left behind and the balance of browser memory.
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <X11/StringDefs.h>

#include "npapi/host.h"
#include "npapi/xserver.h"

namespace {

void Usage() {
  std::fprintf(stderr,
               "usage: npapi_host [--display NAME] [--size WxH] [--stream-first] [--resize WxH]\n"
               "                  [--destroy-widget] [--await FILE] LIBRARY MOVIE [NAME[=VALUE]]...\n"
               "Without --display or DISPLAY it starts a private Xvfb. With --await FILE it waits,\n"
               "after each step that should start the player, for FILE to gain a line.\n");
}

// X sizes are 16-bit: a larger (or negative) number would silently become another size.
bool ParseDimension(const char* text, char end, const char** rest, unsigned* value) {
  // strtoul skips leading blanks and takes a sign, so "-1" would wrap to a huge value; asking for
  // a digit first shuts both out.
  if (*text < '0' || *text > '9') return false;
  errno = 0;
  char* stop = nullptr;
  unsigned long number = std::strtoul(text, &stop, 10);
  // The number must stop exactly at the expected character, and errno catches what overflows
  // unsigned long. Refusing zero also leaves 0 free to mean "no resize" in main.
  if (errno != 0 || *stop != end || number == 0 || number > 65535) return false;
  *value = static_cast<unsigned>(number);
  *rest = stop;
  return true;
}

// For "320x240" the first call stops on the 'x' with width 320, and the second starts one past it
// and must reach the end of the string. On failure width may already be overwritten, so callers
// give up then.
bool ParseSize(const char* text, unsigned* width, unsigned* height) {
  const char* rest = text;
  return ParseDimension(rest, 'x', &rest, width) && ParseDimension(rest + 1, '\0', &rest, height);
}

// A file that cannot be opened counts as zero lines, so the file to await need not exist yet. A
// last line without a newline counts too.
size_t CountLines(const std::string& path) {
  std::ifstream in(path);
  size_t lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  return lines;
}

// Waits up to ten seconds for the file to reach the given number of lines.
bool AwaitLines(const std::string& path, size_t lines) {
  // 1000 tries with a 10 ms pause; each try reads the file again from the start.
  for (int i = 0; i < 1000; ++i) {
    if (CountLines(path) >= lines) return true;
    usleep(10000);
  }
  std::fprintf(stderr, "npapi_host: no new line in %s\n", path.c_str());
  return false;
}

}  // namespace

// Exit status: 2 for bad usage or a failed setup, 1 when a wait timed out, a player was left or
// browser memory did not balance, 0 otherwise. The NPError results are only printed and do not
// change it.
int main(int argc, char** argv) {
  std::string display_name = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  std::string await_file;
  unsigned width = 320, height = 240, new_width = 0, new_height = 0;
  bool stream_first = false, destroy_widget = false;
  int i = 1;
  for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
    std::string option = argv[i];
    // An option that needs a value but comes last matches no branch and ends in the usage text.
    bool has_value = i + 1 < argc;
    if (option == "--display" && has_value) {
      display_name = argv[++i];
    } else if (option == "--size" && has_value) {
      if (!ParseSize(argv[++i], &width, &height)) return Usage(), 2;
    } else if (option == "--resize" && has_value) {
      if (!ParseSize(argv[++i], &new_width, &new_height)) return Usage(), 2;
    } else if (option == "--await" && has_value) {
      await_file = argv[++i];
    } else if (option == "--stream-first") {
      stream_first = true;
    } else if (option == "--destroy-widget") {
      destroy_widget = true;
    } else {
      return Usage(), 2;
    }
  }
  if (argc - i < 2) return Usage(), 2;
  std::string library = argv[i++];
  std::string movie = argv[i++];
  std::vector<npapi::Attribute> attributes;
  for (; i < argc; ++i) {
    // Only the first '=' splits: "a=b=c" gives name "a" and value "b=c". "a=" has an empty value,
    // while "a" has none.
    const char* equals = std::strchr(argv[i], '=');
    if (equals) {
      attributes.push_back({std::string(argv[i], static_cast<size_t>(equals - argv[i])), std::string(equals + 1)});
    } else {
      attributes.push_back({argv[i], std::nullopt});
    }
  }

  // The host leads a process group of its own, so that ending the group on SIGTERM or SIGINT
  // takes its players (and its private X server) along, never the shell or test that started it.
  if (getpgrp() != getpid()) setpgid(0, 0);

  // Declared outside the block below so that it outlives the host, which may be connected to it,
  // and its pid is still at hand for the child check.
  npapi::XServer server;
  std::string error;
  if (display_name.empty()) {
    if (!server.Start(&error)) {
      std::fprintf(stderr, "npapi_host: %s\n", error.c_str());
      return 2;
    }
    display_name = server.display_name();
  }

  bool ok = true;
  // Lines already in the file are the baseline: with 3 there, the first wait needs 4 and the
  // second 5. A timeout clears ok but the run goes on.
  size_t expected_lines = await_file.empty() ? 0 : CountLines(await_file);
  auto await_player = [&]() {
    if (await_file.empty()) return;
    if (!AwaitLines(await_file, ++expected_lines)) ok = false;
  };
  {
    // This block ends the host's life before children and memory are counted, so its destructor's
    // cleanup is included in the result.
    std::unique_ptr<npapi::Host> host = npapi::Host::Open(library, display_name, &error);
    if (!host) {
      std::fprintf(stderr, "npapi_host: %s\n", error.c_str());
      return 2;
    }
    std::printf("NP_Initialize %d\n", host->Initialize());
    Widget area = host->CreateArea(width, height);
    NPError result;
    NPP instance = host->NewInstance(attributes, NP_MODE_EMBED, &result);
    std::printf("NPP_New %d\n", result);

    auto set_window = [&]() {
      NPError set = host->SetWindow(instance, area);
      Dimension w = 0, h = 0;
      // Reads the size back from the widget, so the printed numbers are what it really has, not
      // what was asked for.
      XtVaGetValues(area, XtNwidth, &w, XtNheight, &h, nullptr);
      std::printf("NPP_SetWindow %d window=%lu size=%ux%u\n", set,
                  static_cast<unsigned long>(XtWindow(area)), w, h);
    };
    auto stream = [&]() {
      npapi::StreamResult streamed = host->StreamFile(instance, movie);
      std::printf("stream new=%d type=%u written=%lld destroy=%d\n", streamed.new_stream,
                  streamed.stream_type, static_cast<long long>(streamed.written),
                  streamed.destroy_stream);
    };
    if (stream_first) {
      stream();
      set_window();
    } else {
      set_window();
      stream();
    }
    // One wait covers both orders, since it comes after the window and the download are both in
    // place.
    await_player();
    std::fflush(stdout);

    if (new_width) {
      host->ResizeArea(area, new_width, new_height);
      set_window();
      await_player();
    }
    // The widget goes while the instance still lives, so NPP_Destroy then runs without its area;
    // area must not be used after this.
    if (destroy_widget) {
      host->DestroyArea(area);
      std::printf("widget destroyed\n");
    }
    std::printf("NPP_Destroy %d\n", host->DestroyInstance(instance));
    std::printf("NP_Shutdown %d\n", host->Shutdown());
  }

  // Zombies are listed too, so a player that exited but was never reaped still counts as left
  // behind.
  std::vector<pid_t> left = npapi::ChildProcesses(getpid());
  size_t players_left = 0;
  for (pid_t child : left) {
    if (child == server.pid()) continue;
    ++players_left;
    // The kill does nothing to a zombie; waitpid then reaps the child in either case.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  npapi::MemoryCounts memory = npapi::Host::Memory();
  std::printf("players left: %zu\n", players_left);
  std::printf("memory: allocations=%ld frees=%ld outstanding=%ld unknown=%ld\n",
              memory.allocations, memory.frees, memory.outstanding, memory.unknown_frees);
  ok = ok && players_left == 0 && memory.outstanding == 0 && memory.unknown_frees == 0;
  return ok ? 0 : 1;
}
