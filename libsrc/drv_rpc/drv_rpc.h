// The client's RPC driver: the 38-slot operation table that forwards every driver call to a
// database agent over dbsv, the dbsv client stubs, the remote-object handle table,
// communication-error reporting, and the reference-counted links to brokers and agents.
#ifndef DRV_RPC_DRV_RPC_H
#define DRV_RPC_DRV_RPC_H

#include "driver.h"
#include "qornet/vsa.h"
#include "rpc/clnt.h"
#include "share/dataset.h"
#include "share/dbsv.h"
#include "share/handle.h"
#include "share/mapsv.h"

#ifdef __cplusplus
extern "C" {
#endif

// ======================================================================================
// Operation table
// ======================================================================================

// The driver's table: every slot filled, never wrapped by the scrollable-cursor engine.
// DRV_Init (include/driver.h) sets the record's first word to 1 and ops to &pro_ops; always 0.
extern DriverOps pro_ops;

// Reads every reply still due on the link before a new call goes out on it: the fetches the
// driver sends ahead of the application (the next block of a forward-only result, asked as soon
// as a whole block arrives) keep their blocks until the cursor's next Fetch, or drop them when a
// call ends the result.
void drv_rpc_settle(CLIENT *client);

// The slots, callable by name. Every one validates its handle in hdlArray first (21 when it is
// not there) and answers 0, an agent's status unchanged, 16 out of memory, or 54 when the call
// itself failed (no reply, time-out, transport error): the RPC status text then goes to
// show_comm_error and stays pending on the connection (shared by its cursors; a server object
// has its own) until the next ErrInfo on one of its handles.
errcode_t RPC_GetDrvParameter(handle_t h, DriverParameterId id, void *buffer, uns32 size,
                              uns16 *length);
errcode_t RPC_SetDrvParameter(handle_t h, DriverParameterId id, void *value);
// Answers a pending communication error (one text, the RPC status text, native code = the
// status; tagged SQLSTATE 08S01 when the link was given up) or a refusal of the driver's own
// instead of calling, and clears it; a server object without one, or an object on a link given
// up, answers 0 and no text without calling.
errcode_t RPC_ErrInfo(handle_t h, ErrInfo *info);
errcode_t RPC_Server(Server *record, handle_t *server);  // record not used
errcode_t RPC_EndServer(handle_t server);  // the last one releases hdlArray
// Maps through the broker of the record's host (dbconnect); the broker's message, also with
// success, goes to show_comm_error. A broker status comes back unchanged.
errcode_t RPC_Connect(handle_t server, Connect *record, handle_t *connection);
// Unmaps (dbdisconnect); the object is freed whatever the answer.
errcode_t RPC_EndConnect(handle_t connection);
errcode_t RPC_Cursor(handle_t connection, handle_t *cursor);
// A refused end leaves the handle valid; on a link given up (see agent_link_failed) the cursor
// ends here alone, with 54.
errcode_t RPC_EndCursor(handle_t cursor);
errcode_t RPC_GetCursorName(handle_t cursor, char *buffer, uns16 size, uns16 *length);
errcode_t RPC_SetCursorName(handle_t cursor, const char *name);
errcode_t RPC_Prepare(handle_t cursor, const char *text);
// The data set stays the caller's (the proxy agent's table frees it after forwarding).
errcode_t RPC_Parameters(handle_t cursor, Dataset *values);
errcode_t RPC_Execute(handle_t cursor);
errcode_t RPC_ExecuteN(handle_t cursor, uns16 first, uns16 second, uns16 *out);
// *columns is the decoded array (free()); freed here when columns is NULL.
errcode_t RPC_DescribeColumns(handle_t cursor, uns16 *count, Coldesc **columns);
errcode_t RPC_DescribeParams(handle_t cursor, uns16 *count, Coldesc **params);
errcode_t RPC_NativeSQL(handle_t connection, const char *text, char *buffer, uns16 size,
                        uns16 *length);
errcode_t RPC_Bind(handle_t cursor, uns16 count, Bindesc *binds);
// The decoded set's buffers move into *out (release with Dataset_Done); released here when out
// is NULL.
errcode_t RPC_Fetch(handle_t cursor, uns16 rows, Dataset *out);
errcode_t RPC_Close(handle_t cursor);
errcode_t RPC_Commit(handle_t connection);
errcode_t RPC_Rollback(handle_t connection);
// Sends the kind the caller set; on 0 the kind, count and rows (free()) are the caller's.
errcode_t RPC_GetOpTable(handle_t connection, OpTable *table);
errcode_t RPC_MoreResults(handle_t cursor);
errcode_t RPC_DDColumnPrivileges(handle_t cursor, DDColumnPrivileges *args);
errcode_t RPC_DDColumns(handle_t cursor, DDColumns *args);
errcode_t RPC_DDForeignKeys(handle_t cursor, DDForeignKeys *args);
errcode_t RPC_DDPrimaryKeys(handle_t cursor, DDPrimaryKeys *args);
errcode_t RPC_DDProcedureColumns(handle_t cursor, DDProcedureColumns *args);
errcode_t RPC_DDProcedures(handle_t cursor, DDProcedures *args);
errcode_t RPC_DDSpecialColumns(handle_t cursor, DDSpecialColumns *args);
errcode_t RPC_DDStatistics(handle_t cursor, DDStatistics *args);
errcode_t RPC_DDTablePrivileges(handle_t cursor, DDTablePrivileges *args);
errcode_t RPC_DDTables(handle_t cursor, DDTables *args);
errcode_t RPC_DDTypeInfo(handle_t cursor, sgn16 sqltype);
// *rowset is the decoded rowset (RS_Destroy); destroyed here when rowset is NULL.
errcode_t RPC_ExtendedFetch(handle_t cursor, RowSet **rowset, sgn32 position, uns32 *rows,
                            sgn32 *total);
// *statuses is the decoded status array (free()), NULL when the agent sent none; *status_count
// gets its length (0 with no array), so a caller never reads past it. Values and columns stay
// the caller's (the proxy agent's table frees them after forwarding).
errcode_t RPC_SetPos(handle_t cursor, sgn32 row, uns16 operation, uns16 lock, uns16 **statuses,
                     uns32 *status_count, Dataset *values, uns16 *columns, uns32 column_count);

// Ends every object the driver holds: cursors locally, connections with their unmap, then the
// servers. For a program on its way out (the proxy agent's termination hook), so that no agent
// behind a broker keeps a session nobody will use.
void RPC_EndAll(void);

// ======================================================================================
// Remote objects and communication errors
// ======================================================================================

// The driver's objects (servers, connections, cursors); tag 0x0DBC0000 at load, slots from the
// first registration, released when the last server object ends.
extern HandleTable hdlArray;

// Live server objects.
extern int numServers;

// The RPC error record of the last failed call of this process (status and details); for
// inspection only: what ErrInfo reports is kept per connection.
extern struct rpc_err QORRPC__rpcerr;

// The application's callback for communication-error texts; NULL: standard error.
typedef void (*RPC_MessageHandler)(const char *text);
extern RPC_MessageHandler RPCmesgHandler;
// Stores handler (NULL restores standard error) and answers the previous one.
RPC_MessageHandler RPC_SetMessageHandler(RPC_MessageHandler handler);

// When the global value ShowErrors (0x1008, default Yes) is on and text is not NULL: the text to
// RPCmesgHandler, or "Corvane ZAPI: %s\n" to standard error without one.
void show_comm_error(const char *text);

// ======================================================================================
// dbsv client stubs (program 300272 version 2)
// ======================================================================================
// Each zeroes its own static result, calls its procedure through client with a 25-second
// time-out (the handle's own time-out governs) and answers the static result, or NULL when the
// call failed (ask the handle for the error; nothing is left allocated then). The result is not
// released by the stub: the caller takes what it keeps and releases the rest (the free direction
// of the result's XDR routine) before the next call of the same stub.

#define DBSV_CALL_TIMEOUT 25

getdrvparameterres *dbsv_getdrvparameter_2(call_getdrvparameter *argument, CLIENT *client);
errcode_t *dbsv_setdrvparameter_2(call_setdrvparameter *argument, CLIENT *client);
errinfores *dbsv_errinfo_2(handle_t *argument, CLIENT *client);
handleres *dbsv_server_2(Server *argument, CLIENT *client);       // never sent by the driver
errcode_t *dbsv_endserver_2(handle_t *argument, CLIENT *client);  // never sent by the driver
connectres *dbsv_connect_2(call_connect *argument, CLIENT *client);  // never sent by the driver
errcode_t *dbsv_endconnect_2(handle_t *argument, CLIENT *client);   // never sent by the driver
handleres *dbsv_cursor_2(handle_t *argument, CLIENT *client);
errcode_t *dbsv_endcursor_2(handle_t *argument, CLIENT *client);
cursorname *dbsv_getcursorname_2(handle_t *argument, CLIENT *client);
errcode_t *dbsv_setcursorname_2(call_setcursorname *argument, CLIENT *client);
errcode_t *dbsv_prepare_2(call_prepare *argument, CLIENT *client);
errcode_t *dbsv_parameters_2(call_parameters *argument, CLIENT *client);
errcode_t *dbsv_execute_2(handle_t *argument, CLIENT *client);
executenres *dbsv_executen_2(call_executen *argument, CLIENT *client);
coldescres *dbsv_describecolumns_2(handle_t *argument, CLIENT *client);
coldescres *dbsv_describeparams_2(handle_t *argument, CLIENT *client);
nativesqlres *dbsv_nativesql_2(call_nativesql *argument, CLIENT *client);
errcode_t *dbsv_bind_2(call_bind *argument, CLIENT *client);
datasetres *dbsv_fetch_2(call_fetch *argument, CLIENT *client);
errcode_t *dbsv_close_2(handle_t *argument, CLIENT *client);
errcode_t *dbsv_commit_2(handle_t *argument, CLIENT *client);
errcode_t *dbsv_rollback_2(handle_t *argument, CLIENT *client);
getoptableres *dbsv_getoptable_2(call_getoptable *argument, CLIENT *client);
errcode_t *dbsv_moreresults_2(handle_t *argument, CLIENT *client);
xfetchres *dbsv_extendedfetch_2(call_extendedfetch *argument, CLIENT *client);
setposres *dbsv_setpos_2(call_setpos *argument, CLIENT *client);
errcode_t *dbsv_columnprivileges_2(call_columnprivileges *argument, CLIENT *client);
errcode_t *dbsv_columns_2(call_columns *argument, CLIENT *client);
errcode_t *dbsv_foreignkeys_2(call_foreignkeys *argument, CLIENT *client);
errcode_t *dbsv_primarykeys_2(call_primarykeys *argument, CLIENT *client);
errcode_t *dbsv_procedurecolumns_2(call_procedurecolumns *argument, CLIENT *client);
errcode_t *dbsv_procedures_2(call_procedures *argument, CLIENT *client);
errcode_t *dbsv_specialcolumns_2(call_specialcolumns *argument, CLIENT *client);
errcode_t *dbsv_statistics_2(call_statistics *argument, CLIENT *client);
errcode_t *dbsv_tableprivileges_2(call_tableprivileges *argument, CLIENT *client);
errcode_t *dbsv_tables_2(call_tables *argument, CLIENT *client);
errcode_t *dbsv_typeinfo_2(call_typeinfo *argument, CLIENT *client);

// ======================================================================================
// Broker lookup and agent links
// ======================================================================================

// One cached RPC link: to a broker (mapsv, version 1; cached per host string) or to an agent
// (dbsv, version 2; cached per address). Kept in a list whose head firstconn receives new links.
typedef struct HostLink {
  struct HostLink *previous;
  struct HostLink *next;
  vsaddr address;
  char *host;        // broker links: the host string the caller gave; agent links: NULL
  int32_t broker;    // 1 broker link, 0 agent link
  int32_t references; // holders of the link; 1 at creation
  CLIENT *client;
  int32_t linked;    // 1 while in the list; a dropped link lives on for its holders
} HostLink;

extern HostLink *firstconn;

#define DBLINK_TAG 0x1234

// Made by dbconnect for one connection.
typedef struct DbLinkHandle {
  uint32_t tag;        // DBLINK_TAG
  HostLink *broker;    // map and unmap
  HostLink *agent;     // the connection's dbsv calls
  handle_t connection; // the agent's connection handle, from the map reply
  handle_t mapping;    // the broker's handle of the mapping, for unmap
} DbLinkHandle;

// The last communication error text: a private copy (NULL clears).
void set_comm_error(const char *text);
const char *get_comm_error(void);

// New link (copy of address, no host name, 1 reference) at the head of the list; NULL when
// memory runs out.
HostLink *hostconn_add(const vsaddr *address, CLIENT *client);
// Takes the link out of the list; it stays usable by its holders.
void hostconn_unlink(HostLink *link);
// Drops one reference; at 0 the link is unlinked, its client destroyed and the link freed.
void hostconn_release(HostLink *link);
// Unlinks the link, destroys its client and frees it, whatever its references.
void hostconn_remove(HostLink *link);
// Links in the list now (broker 1, agent 0, -1 both), for tests and tracing.
int hostconn_count(int broker);

// The broker's TCP address on host: asks the broker's UDP port (BrokerPort) for its TCP port.
// Only an answer from that address and port is taken. type must be 1 or 2 (else 17); 0, or an
// RPC status (13 unknown host, 8 no answer).
int get_qorrqb_address(const char *host, vsaddr *address, int type);

// A client for program 300272 (version 1 when broker is non-zero, else 2) at address, on a new
// socket; 0, or the creation's RPC status.
int establish_connection(CLIENT **client, int broker, vsaddr *address);

// Maps a connection through the broker of host; *handle gets the new link handle. 0; a broker
// status unchanged (its message is the communication text); 16; or 54 with the RPC status text
// as the communication text. A cached broker link whose map fails with status 3, 4 or 12 is
// dropped and the broker looked up again once. A failure after a successful map sends unmap.
int dbconnect(const char *host, MapCall *call, DbLinkHandle **handle, int type);

// Unmaps and releases the handle's links; *handle is cleared. The broker's answer, or 54
// ("internal handle table corrupted" for a NULL or untagged handle, else the RPC status text).
// When the agent link was given up after a time-out (agent_link_failed) the unmap is sent without
// waiting for the broker's answer, and answers 0 once sent.
int dbdisconnect(DbLinkHandle **handle);

// The agent connection handle (0 for a NULL or untagged handle) and the agent link's client
// (NULL likewise).
handle_t get_db_handle(DbLinkHandle *handle);
CLIENT *get_rpc_handle(DbLinkHandle *handle);

// After a call on an agent link failed: when no reply came (time-out, the link reset or closed,
// its framing lost) the link is given up for good, so every later call on it, from any
// connection sharing it, fails at once without waiting again; it is also taken out of the list,
// so the next connect to that agent opens a new link. Other failures leave the link alone.
void agent_link_failed(CLIENT *client);

// The RPC status of the last failing step of dbconnect or dbdisconnect (0 none); read and
// cleared by RPC_Connect and RPC_EndConnect to make it pending on the object concerned.
extern enum clnt_stat dblink_status;

#ifdef __cplusplus
}
#endif

#endif  // DRV_RPC_DRV_RPC_H
