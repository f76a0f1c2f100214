// The library's exported entry points: they swap function tables with the browser and forward to
// the plug-in's NPP_ functions; the NPN_ calls go back through the browser's table.
#include <string.h>

#include "npapi/npapi.h"

#define PUBLIC __attribute__((visibility("default")))

namespace {

// The browser's table as NP_Initialize saw it; all zero until then, so NPN_MemAlloc answers null.
NPBrowserFuncs browser_funcs;

}  // namespace

extern "C" {

PUBLIC NPError NP_Initialize(NPBrowserFuncs* browser, NPPluginFuncs* plugin) {
  if (!browser || !plugin) return NPERR_INVALID_TABLE;
  if ((browser->version >> 8) != NP_INTERFACE_MAJOR) return NPERR_INCOMPATIBLE_VERSION;
  if (browser->size < sizeof(NPBrowserFuncs) || plugin->size < sizeof(NPPluginFuncs) ||
      !browser->memalloc || !browser->memfree) {
    return NPERR_INVALID_TABLE;
  }
  browser_funcs = *browser;

  plugin->size = sizeof(NPPluginFuncs);
  plugin->version = NP_INTERFACE_VERSION;
  plugin->newp = NPP_New;
  plugin->destroy = NPP_Destroy;
  plugin->setwindow = NPP_SetWindow;
  plugin->newstream = NPP_NewStream;
  plugin->destroystream = NPP_DestroyStream;
  plugin->asfile = NPP_StreamAsFile;
  plugin->writeready = NPP_WriteReady;
  plugin->write = NPP_Write;
  plugin->print = NPP_Print;
  plugin->java_class = NPP_GetJavaClass();
  return NPP_Initialize();
}

PUBLIC NPError NP_Shutdown(void) {
  NPP_Shutdown();
  memset(&browser_funcs, 0, sizeof browser_funcs);
  return NPERR_NONE;
}

PUBLIC char* NP_GetMIMEDescription(void) { return NPP_GetMIMEDescription(); }

PUBLIC NPError NP_GetValue(void* future, NPPluginVariable variable, void* value) {
  return NPP_GetValue(static_cast<NPP>(future), variable, value);
}

void* NPN_MemAlloc(uint32_t size) {
  return browser_funcs.memalloc ? browser_funcs.memalloc(size) : nullptr;
}

void NPN_MemFree(void* ptr) {
  if (ptr && browser_funcs.memfree) browser_funcs.memfree(ptr);
}

}  // extern "C"
