// Per-request cost of the page engine, step by step: a bare interpreter, Tcl_Init, Itcl_Init, the
// command sets, and a whole small page through execute_tcl.
#include <benchmark/benchmark.h>
#include <itcl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "util/pool.h"
#include "webcfgd/httpd.h"
#include "webcfgd/page.h"

namespace {

// Times the page engine in growing steps, so that subtracting one benchmark from the next shows
// what each added step costs. Every benchmark calls this set-up first; only the first call does
// anything, and it builds the master interpreter ahead so that this is not measured. The last
// benchmark runs a whole page with a hand-made request record.
void Start() {
  static bool started = false;
  if (started) return;
  started = true;
  // An include folder of its own with an empty globals.tcl, so the master builds.
  static std::string dir = "/tmp/interp_bench.XXXXXX";
  // mkdtemp replaces the X's inside the string itself, so dir names the real folder from here on.
  if (mkdtemp(&dir[0]) != nullptr) {
    FILE *f = fopen((dir + "/globals.tcl").c_str(), "w");
    if (f != nullptr) fclose(f);
  }
  setenv("TCLINCLUDE", dir.c_str(), 1);
  page_engine_start("interp_bench");
  MST_GetMasterInterp();
}

// The baseline: an interpreter made and deleted with nothing loaded into it.
void BM_CreateDelete(benchmark::State &state) {
  Start();
  for (auto _ : state) Tcl_DeleteInterp(Tcl_CreateInterp());
}
BENCHMARK(BM_CreateDelete);

// The difference from BM_CreateDelete is the cost of Tcl_Init.
void BM_TclInit(benchmark::State &state) {
  Start();
  for (auto _ : state) {
    Tcl_Interp *interp = Tcl_CreateInterp();
    Tcl_Init(interp);
    Tcl_DeleteInterp(interp);
  }
}
BENCHMARK(BM_TclInit);

void BM_TclItclInit(benchmark::State &state) {
  Start();
  for (auto _ : state) {
    Tcl_Interp *interp = Tcl_CreateInterp();
    Tcl_Init(interp);
    Itcl_Init(interp);
    Tcl_DeleteInterp(interp);
  }
}
BENCHMARK(BM_TclItclInit);

// Measures interpreter set-up through Tcl_AppInit, without evaluating a page.
void BM_AppInit(benchmark::State &state) {
  Start();
  for (auto _ : state) {
    Tcl_Interp *interp = Tcl_CreateInterp();
    Tcl_AppInit(interp);
    Tcl_DeleteInterp(interp);
  }
}
BENCHMARK(BM_AppInit);

void BM_ExecutePage(benchmark::State &state) {
  Start();
  pool *p = make_sub_pool(nullptr);
  // Server and request are built once outside the timed loop, with the fields this page needs; all
  // iterations share them and their pool.
  http_server *server = static_cast<http_server *>(pcalloc(p, sizeof(http_server)));
  server->pool = p;
  server->hostname = pstrdup(p, "bench");
  server->realm = server->hostname;
  http_request *r = static_cast<http_request *>(pcalloc(p, sizeof(http_request)));
  r->pool = p;
  r->server = server;
  r->headers_in = make_table(p, 5);
  r->headers_out = make_table(p, 5);
  r->err_headers_out = make_table(p, 5);
  r->uri = pstrdup(p, "/bench.html");
  r->args = pstrdup(p, "a=1&b=two");
  for (auto _ : state) {
    // A new output pool for each round keeps the output from piling up, so its set-up and release
    // are part of the measured time.
    mpl_pool out;
    mpl_init(&out);
    execute_tcl(r, &out, "html <P>[var b] [req uri]</P>");
    mpl_destroy(&out);
  }
  destroy_pool(p);
}
BENCHMARK(BM_ExecutePage);

}  // namespace

BENCHMARK_MAIN();
