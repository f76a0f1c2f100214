// The request broker's protocol mapsv (program 300272, version 1), client side: records, their
// XDR routines and the client stubs.
#ifndef SHARE_MAPSV_H
#define SHARE_MAPSV_H

#include "rpc/xdr.h"
#include "share/types.h"
#include "share/wire.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MAPSVPROG 300272u
#define MAPSVVERS 1u

enum {
  MAPSV_MAP = 1,     // TCP
  MAPSV_UNMAP = 2,   // TCP
  MAPSV_LOG = 3,     // UDP
  MAPSV_GETPORT = 5, // UDP
  MAPSV_CONTROL = 6, // UDP
};

// Seconds each stub hands to the client handle; handles made by clntvsa_create use their own
// total time-out instead.
#define MAPSV_CALL_TIMEOUT 25
// An agent's remote log client (UDP) resends every 5 seconds within that total.
#define MAPSV_LOG_RETRY_TIMEOUT 5

typedef struct MapCall {
  char *server_type;
  char *database;
  char *options;
  char *server_options;
  char *user;     // a NULL user or password travels as an empty text
  char *password; // travels as the protocol needs; never traced or logged
  bool_t read_only;
  uns32 login_timeout; // 99 when the application set a login time-out, else 0
  char *system;        // "unix"
  char *spare1;        // always empty
  char *spare2;        // always empty
  uns32 pid;
} MapCall;

typedef struct MapReply {
  sgn32 status;     // 0 success, else the error code the connect reports
  char *message;    // may come with success too
  uns16 port;       // the agent's TCP port on the broker's host
  handle_t connection; // the agent's connection handle for every later dbsv call
  handle_t mapping;    // sent back with unmap
  bool_t spare;
} MapReply;

typedef struct MapLog {
  sgn16 level; // 0 to 7
  char *text;
} MapLog;

typedef enum_t mapsvctl_type;
enum { MAPSVCTL_GETINFO = 1, MAPSVCTL_SHUTDOWN = 2 };

#define MAPSVCTL_RAW_SIZE 512

typedef struct mapsv_getinfo_request {
  uns32 selector; // the web configurator sends 0
  uns16 detail;   // and 7
} mapsv_getinfo_request;

typedef struct dbconn_info {
  uns32 id;
  char *texts[7];
  uns32 value;
  sgn16 state;
  uns32 since; // seconds since 1970
} dbconn_info;

typedef struct dbconn_info_list {
  uns32 count;
  dbconn_info *items;
} dbconn_info_list;

typedef struct dbserv_info {
  uns32 id;
  char *name;
  uns32 number; // the server number the web configurator shows
  uns16 counts[4];
  dbconn_info_list connections;
} dbserv_info;

typedef struct dbserv_info_list {
  uns32 count;
  dbserv_info *items;
} dbserv_info_list;

typedef struct mapsv_getinfo_reply {
  errcode_t result;
  dbserv_info_list servers;
  char *message; // the reason when result is not 0
  uns32 extra;
} mapsv_getinfo_reply;

typedef struct mapsv_shutdown_request {
  uns32 selector;  // the web configurator sends 0
  uns16 mode;      // 4: reconfigure
  char *requester; // "configurator"
} mapsv_shutdown_request;

typedef struct mapsv_shutdown_reply {
  errcode_t result;
  sgn16 status;
  char *message;
} mapsv_shutdown_reply;

typedef struct mapsv_control_request {
  mapsvctl_type type;
  union {
    mapsv_getinfo_request getinfo;
    mapsv_shutdown_request shutdown;
    char raw[MAPSVCTL_RAW_SIZE]; // any other type: 512 XDR chars
  } u;
} mapsv_control_request;

typedef struct mapsv_control_reply {
  mapsvctl_type type;
  union {
    mapsv_getinfo_reply getinfo;
    mapsv_shutdown_reply shutdown;
    char raw[MAPSVCTL_RAW_SIZE];
  } u;
} mapsv_control_reply;

bool_t QORXDR_MapCall(XDR *xdrs, MapCall *call);
bool_t QORXDR_MapReply(XDR *xdrs, MapReply *reply);
bool_t QORXDR_MapLog(XDR *xdrs, MapLog *log);
bool_t QORXDR_mapsvctl_type(XDR *xdrs, mapsvctl_type *type);
bool_t QORXDR_mapsv_control_request(XDR *xdrs, mapsv_control_request *request);
bool_t QORXDR_mapsv_control_reply(XDR *xdrs, mapsv_control_reply *reply);
bool_t QORXDR_mapsv_getinfo_request(XDR *xdrs, mapsv_getinfo_request *request);
bool_t QORXDR_mapsv_getinfo_reply(XDR *xdrs, mapsv_getinfo_reply *reply);
bool_t QORXDR_mapsv_shutdown_request(XDR *xdrs, mapsv_shutdown_request *request);
bool_t QORXDR_mapsv_shutdown_reply(XDR *xdrs, mapsv_shutdown_reply *reply);
bool_t QORXDR_dbserv_info(XDR *xdrs, dbserv_info *info);
bool_t QORXDR_dbserv_info_list(XDR *xdrs, dbserv_info_list *list);
bool_t QORXDR_dbconn_info(XDR *xdrs, dbconn_info *info);
bool_t QORXDR_dbconn_info_list(XDR *xdrs, dbconn_info_list *list);

// A loggable description of a map request with the password masked; answers buffer.
const char *MapCall_Describe(const MapCall *call, char *buffer, size_t size);

#ifdef __cplusplus
}
#endif

#endif
