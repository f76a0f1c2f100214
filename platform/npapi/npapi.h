/* The browser's plug-in interface as our plug-ins and test host see it: types, result codes, the
   plug-in's entry points and the browser calls a plug-in may make. */
#ifndef NPAPI_NPAPI_H_
#define NPAPI_NPAPI_H_

#include <stdint.h>

#include <X11/Xlib.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Result codes ------------------------------------------------------------------------------ */

typedef int16_t NPError;

enum {
  NPERR_NONE = 0,
  NPERR_GENERIC = 1,
  NPERR_INVALID_INSTANCE = 2,
  NPERR_INVALID_TABLE = 3, /* a function table that is missing or too small */
  NPERR_OUT_OF_MEMORY = 5,
  NPERR_INCOMPATIBLE_VERSION = 8
};

typedef unsigned char NPBool;
typedef char* NPMIMEType;

/* Why a stream ended; handed to NPP_DestroyStream. */
typedef int16_t NPReason;
enum { NP_REASON_DONE = 0, NP_REASON_NETWORK_ERROR = 1, NP_REASON_USER_BREAK = 2 };

/* How an instance sits in the page. */
enum { NP_MODE_EMBED = 1, NP_MODE_FULL = 2 };

/* How the plug-in wants a stream delivered; NP_STREAM_ASFILE also hands over a local file. */
enum { NP_STREAM_NORMAL = 1, NP_STREAM_SEEK = 2, NP_STREAM_ASFILE = 3 };

/* What NP_GetValue / NPP_GetValue may be asked for. */
typedef enum { NPPV_PLUGIN_NAME = 1, NPPV_PLUGIN_DESCRIPTION = 2 } NPPluginVariable;

/* ---- Records the browser and the plug-in share ------------------------------------------------- */

/* One plug-in instance: pdata belongs to the plug-in, ndata to the browser. */
typedef struct NPInstance {
  void* pdata;
  void* ndata;
} NPInstance;
typedef NPInstance* NPP;

/* Platform data of a window on X: what a plug-in needs to reach the window's display. */
typedef struct NPWindowPlatform {
  Display* display;
  Visual* visual;
  Colormap colormap;
  unsigned int depth;
} NPWindowPlatform;

/* The area the browser gives an instance; window 0 means the area is gone. */
typedef struct NPWindow {
  Window window;
  int32_t x;
  int32_t y;
  uint32_t width;
  uint32_t height;
  NPWindowPlatform* ws_info;
} NPWindow;

typedef struct NPStream {
  void* pdata;
  void* ndata;
  const char* url;
  uint32_t end; /* length in bytes, 0 when unknown */
  uint32_t last_modified;
} NPStream;

typedef struct NPSavedData {
  int32_t len;
  void* buf;
} NPSavedData;

typedef struct NPPrint {
  uint16_t mode; /* NP_MODE_EMBED or NP_MODE_FULL */
  union {
    struct {
      NPBool plugin_printed; /* the plug-in answers false to let the browser print the page */
      NPBool print_one;
      void* platform_print;
    } full;
    struct {
      NPWindow window;
      void* platform_print;
    } embed;
  } print;
} NPPrint;

/* ---- Function tables exchanged by NP_Initialize ------------------------------------------------ */

/* Major version in the high byte; a plug-in refuses a browser of another major version. */
#define NP_INTERFACE_MAJOR 0
#define NP_INTERFACE_MINOR 1
#define NP_INTERFACE_VERSION ((NP_INTERFACE_MAJOR << 8) | NP_INTERFACE_MINOR)

typedef struct NPBrowserFuncs {
  uint16_t size; /* sizeof(NPBrowserFuncs) as the browser knows it */
  uint16_t version;
  void* (*memalloc)(uint32_t size);
  void (*memfree)(void* ptr);
} NPBrowserFuncs;

typedef struct NPPluginFuncs {
  uint16_t size; /* set by the browser: room it made for the table */
  uint16_t version;
  NPError (*newp)(NPMIMEType type, NPP instance, uint16_t mode, int16_t argc, char* argn[],
                  char* argv[], NPSavedData* saved);
  NPError (*destroy)(NPP instance, NPSavedData** save);
  NPError (*setwindow)(NPP instance, NPWindow* window);
  NPError (*newstream)(NPP instance, NPMIMEType type, NPStream* stream, NPBool seekable,
                       uint16_t* stype);
  NPError (*destroystream)(NPP instance, NPStream* stream, NPReason reason);
  void (*asfile)(NPP instance, NPStream* stream, const char* fname);
  int32_t (*writeready)(NPP instance, NPStream* stream);
  int32_t (*write)(NPP instance, NPStream* stream, int32_t offset, int32_t len, void* buffer);
  void (*print)(NPP instance, NPPrint* print);
  void* java_class;
} NPPluginFuncs;

/* ---- What a plug-in library exports (looked up by name with dlsym) ----------------------------- */

NPError NP_Initialize(NPBrowserFuncs* browser, NPPluginFuncs* plugin);
NPError NP_Shutdown(void);
char* NP_GetMIMEDescription(void);
NPError NP_GetValue(void* future, NPPluginVariable variable, void* value);

/* ---- What a plug-in implements behind those entry points --------------------------------------- */

NPError NPP_Initialize(void);
void NPP_Shutdown(void);
char* NPP_GetMIMEDescription(void);
NPError NPP_GetValue(NPP instance, NPPluginVariable variable, void* value);
void* NPP_GetJavaClass(void);
NPError NPP_New(NPMIMEType type, NPP instance, uint16_t mode, int16_t argc, char* argn[],
                char* argv[], NPSavedData* saved);
NPError NPP_Destroy(NPP instance, NPSavedData** save);
NPError NPP_SetWindow(NPP instance, NPWindow* window);
NPError NPP_NewStream(NPP instance, NPMIMEType type, NPStream* stream, NPBool seekable,
                      uint16_t* stype);
NPError NPP_DestroyStream(NPP instance, NPStream* stream, NPReason reason);
void NPP_StreamAsFile(NPP instance, NPStream* stream, const char* fname);
int32_t NPP_WriteReady(NPP instance, NPStream* stream);
int32_t NPP_Write(NPP instance, NPStream* stream, int32_t offset, int32_t len, void* buffer);
void NPP_Print(NPP instance, NPPrint* print);

/* ---- Browser calls, reached through the table the browser gave NP_Initialize ------------------- */

/* Memory the browser owns; a plug-in frees with NPN_MemFree what it got from NPN_MemAlloc. Null when
   the browser has no memory (or no table was given yet). */
void* NPN_MemAlloc(uint32_t size);
void NPN_MemFree(void* ptr);

#ifdef __cplusplus
}
#endif

#endif /* NPAPI_NPAPI_H_ */
