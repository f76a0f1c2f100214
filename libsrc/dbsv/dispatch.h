// The dbsv dispatcher and server procedures: each request is decoded, handed to one slot of the
// driver table of `drv`, and answered from a static result that lives until the same procedure
// runs again.
#ifndef DBSV_DISPATCH_H
#define DBSV_DISPATCH_H

#include "dbsv/driver_api.h"
#include "rpc/svc.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DBSV_PROGRAM 300272u
#define DBSV_VERSION 2u

// The agent's driver record; DRV_Init fills it at start-up.
extern DBI drv;

// A client's Fetch is bounded by agent_reply_limit (dbsv/agent.h). Nonzero while the dispatcher
// runs a client's Fetch, whose data set goes out as the driver fills it: a driver may then fill a
// column of a counted type with cells of the matching long type (the same wire form), each as
// large as its value.
extern int dbsv_reply_fetch;
// Set by a driver whose Fetch keeps the block of a client's Fetch within agent_reply_limit by
// what its values take. For any other driver the dispatcher asks for no more rows than the
// described cells of the limit hold.
extern int dbsv_driver_sizes_replies;

// The dispatch routine registered for program 300272 version 2 on every transport. Procedures
// 0, 28, 29 and above 40 get PROC_UNAVAIL, an argument that does not decode GARBAGE_ARGS, and a
// result that cannot be encoded SYSTEM_ERR.
void dbsvprog_2(struct svc_req *request, SVCXPRT *transport);

// One row of the procedure table.
typedef void *(*dbsv_server_procedure)(void *argument, struct svc_req *request);
typedef struct DbsvProcedure {
  xdrproc_t argument_routine;
  xdrproc_t result_routine;
  dbsv_server_procedure procedure;
  unsigned argument_size;
} DbsvProcedure;

// The row of a procedure number, or NULL for the numbers that are not served.
const DbsvProcedure *dbsv_procedure(u_long procedure);

// errinfo hands out at most this many texts per call (the protocol's bound); the rest stay queued
// for the next call on the same handle.
#define DBSV_ERRINFO_MAX_TEXTS 10

// Ends, through EndConnect and EndServer as a client's own calls would, every connection and
// server opened through the dispatcher and not yet ended; answers the connections ended.
int dbsv_end_open_connections(void);

// Releases every static result and queued text, as if no procedure had run yet.
void dbsv_release_results(void);

// The server procedures, named after the protocol procedures.
getdrvparameterres *dbsv_getdrvparameter_2_svc(call_getdrvparameter *argument,
                                              struct svc_req *request);
errcode_t *dbsv_setdrvparameter_2_svc(call_setdrvparameter *argument, struct svc_req *request);
errinfores *dbsv_errinfo_2_svc(handle_t *argument, struct svc_req *request);
handleres *dbsv_server_2_svc(Server *argument, struct svc_req *request);
errcode_t *dbsv_endserver_2_svc(handle_t *argument, struct svc_req *request);
connectres *dbsv_connect_2_svc(call_connect *argument, struct svc_req *request);
errcode_t *dbsv_endconnect_2_svc(handle_t *argument, struct svc_req *request);
handleres *dbsv_cursor_2_svc(handle_t *argument, struct svc_req *request);
errcode_t *dbsv_endcursor_2_svc(handle_t *argument, struct svc_req *request);
cursorname *dbsv_getcursorname_2_svc(handle_t *argument, struct svc_req *request);
errcode_t *dbsv_setcursorname_2_svc(call_setcursorname *argument, struct svc_req *request);
errcode_t *dbsv_prepare_2_svc(call_prepare *argument, struct svc_req *request);
errcode_t *dbsv_parameters_2_svc(call_parameters *argument, struct svc_req *request);
errcode_t *dbsv_execute_2_svc(handle_t *argument, struct svc_req *request);
executenres *dbsv_executen_2_svc(call_executen *argument, struct svc_req *request);
coldescres *dbsv_describecolumns_2_svc(handle_t *argument, struct svc_req *request);
coldescres *dbsv_describeparams_2_svc(handle_t *argument, struct svc_req *request);
nativesqlres *dbsv_nativesql_2_svc(call_nativesql *argument, struct svc_req *request);
errcode_t *dbsv_bind_2_svc(call_bind *argument, struct svc_req *request);
datasetres *dbsv_fetch_2_svc(call_fetch *argument, struct svc_req *request);
errcode_t *dbsv_close_2_svc(handle_t *argument, struct svc_req *request);
errcode_t *dbsv_commit_2_svc(handle_t *argument, struct svc_req *request);
errcode_t *dbsv_rollback_2_svc(handle_t *argument, struct svc_req *request);
getoptableres *dbsv_getoptable_2_svc(call_getoptable *argument, struct svc_req *request);
errcode_t *dbsv_moreresults_2_svc(handle_t *argument, struct svc_req *request);
xfetchres *dbsv_extendedfetch_2_svc(call_extendedfetch *argument, struct svc_req *request);
setposres *dbsv_setpos_2_svc(call_setpos *argument, struct svc_req *request);
errcode_t *dbsv_columnprivileges_2_svc(call_columnprivileges *argument, struct svc_req *request);
errcode_t *dbsv_columns_2_svc(call_columns *argument, struct svc_req *request);
errcode_t *dbsv_foreignkeys_2_svc(call_foreignkeys *argument, struct svc_req *request);
errcode_t *dbsv_primarykeys_2_svc(call_primarykeys *argument, struct svc_req *request);
errcode_t *dbsv_procedurecolumns_2_svc(call_procedurecolumns *argument, struct svc_req *request);
errcode_t *dbsv_procedures_2_svc(call_procedures *argument, struct svc_req *request);
errcode_t *dbsv_specialcolumns_2_svc(call_specialcolumns *argument, struct svc_req *request);
errcode_t *dbsv_statistics_2_svc(call_statistics *argument, struct svc_req *request);
errcode_t *dbsv_tableprivileges_2_svc(call_tableprivileges *argument, struct svc_req *request);
errcode_t *dbsv_tables_2_svc(call_tables *argument, struct svc_req *request);
errcode_t *dbsv_typeinfo_2_svc(call_typeinfo *argument, struct svc_req *request);

#ifdef __cplusplus
}
#endif

#endif
