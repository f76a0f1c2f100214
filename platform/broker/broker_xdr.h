// Wire records the broker stand-in speaks: mapsv version 1 and the dbsv calls it makes to agents.
// Encoded with the platform's own RPC library, independently of the system's XDR code.
#ifndef BROKER_BROKER_XDR_H
#define BROKER_BROKER_XDR_H

#include <rpc/rpc.h>

// Program and procedure numbers.
#define BRK_PROGRAM 300272u
#define BRK_MAPSV_VERSION 1u
#define BRK_DBSV_VERSION 2u
#define BRK_MAPSV_MAP 1u
#define BRK_MAPSV_UNMAP 2u
#define BRK_MAPSV_LOG 3u
#define BRK_MAPSV_GETPORT 5u
#define BRK_MAPSV_CONTROL 6u
#define BRK_DBSV_ERRINFO 3u
#define BRK_DBSV_SERVER 4u
#define BRK_DBSV_ENDSERVER 5u
#define BRK_DBSV_CONNECT 6u
#define BRK_DBSV_ENDCONNECT 7u

// Control request types.
#define BRK_CTL_GETINFO 1
#define BRK_CTL_SHUTDOWN 2
#define BRK_CTL_RAW_SIZE 512

// The protocol's String: a 16-bit count that includes the terminator (0 for a null text), then
// the bytes without the terminator. Decoding allocates with malloc; freeing clears the pointer.
bool_t brk_xdr_String(XDR *xdrs, char **text);
// 16-bit scalars travel in a full 4-byte unit.
bool_t brk_xdr_uns16(XDR *xdrs, u_short *value);
bool_t brk_xdr_sgn16(XDR *xdrs, short *value);

struct BrkMapCall {
  char *server_type;
  char *database;
  char *connect_options;
  char *server_options;
  char *user;
  char *password;
  bool_t read_only;
  u_int login_timeout;  // 99 when the application set one, else 0
  char *system_kind;    // "unix"
  char *spare1;
  char *spare2;
  u_int pid;
};
bool_t brk_xdr_MapCall(XDR *xdrs, BrkMapCall *call);

struct BrkMapReply {
  int status;
  char *message;
  u_short port;
  u_int connection;  // the agent's connection handle
  u_int mapping;     // the broker's handle of this mapping, sent back with unmap
  bool_t unused;
};
bool_t brk_xdr_MapReply(XDR *xdrs, BrkMapReply *reply);

struct BrkMapLog {
  short level;
  char *text;
};
bool_t brk_xdr_MapLog(XDR *xdrs, BrkMapLog *log);

struct BrkConnInfo {
  u_int mapping;
  char *text[7];  // user, database, server type, server options, connect options, system, ""
  u_int connection;
  short read_only;
  u_int started;  // seconds since 1970
};
struct BrkServInfo {
  u_int pid;
  char *server_type;
  u_int port;
  u_short counts[4];  // connections, 0, 0, 0
  u_int connection_count;
  BrkConnInfo *connections;
};
struct BrkGetinfoRequest {
  u_int word;
  u_short half;
};
struct BrkGetinfoReply {
  int errcode;
  u_int server_count;
  BrkServInfo *servers;
  char *message;
  u_int word;
};
struct BrkShutdownRequest {
  u_int word;
  u_short half;
  char *requester;
};
struct BrkShutdownReply {
  int errcode;
  short half;
  char *message;
};
struct BrkControlRequest {
  int type;
  BrkGetinfoRequest getinfo;
  BrkShutdownRequest shutdown;
  char raw[BRK_CTL_RAW_SIZE];
};
struct BrkControlReply {
  int type;
  BrkGetinfoReply getinfo;
  BrkShutdownReply shutdown;
  char raw[BRK_CTL_RAW_SIZE];
};
bool_t brk_xdr_ControlRequest(XDR *xdrs, BrkControlRequest *request);
bool_t brk_xdr_ControlReply(XDR *xdrs, BrkControlReply *reply);

// dbsv records the broker sends and receives.
struct BrkServer {
  char *server_options;
  char *server_type;
};
bool_t brk_xdr_Server(XDR *xdrs, BrkServer *server);

struct BrkConnect {
  char *host;
  char *server_options;
  char *server_type;
  char *database;
  char *dsn;
  char *connect_options;
  bool_t read_only;
  char *user;
  char *password;
  u_short login_timeout;
  char *protocol;
  u_short unused;
};
struct BrkCallConnect {
  u_int server;
  BrkConnect *connect;  // optional
};
bool_t brk_xdr_CallConnect(XDR *xdrs, BrkCallConnect *call);

struct BrkHandleRes {
  int code;
  u_int handle;
};
bool_t brk_xdr_HandleRes(XDR *xdrs, BrkHandleRes *res);

struct BrkConnectRes {
  int code;
  u_int handle;
  char *message;
};
bool_t brk_xdr_ConnectRes(XDR *xdrs, BrkConnectRes *res);

#endif
