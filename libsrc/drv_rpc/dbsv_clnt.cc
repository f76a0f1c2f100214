// Client stubs of the agent protocol dbsv: one call through a client handle each, answered from a
// static result per procedure.
#include <string.h>

#include "drv_rpc/drv_rpc.h"

namespace {

// Makes one blocking call and hands back the caller's own result storage, or null when no answer
// came. A non-null return says only that a reply was received and decoded: the agent's verdict is
// inside it, so an Execute the agent refuses with code 57 returns a pointer to 57, not null. On
// null, callers in the driver go to CallFailed, which reads the reason from the client.
template <auto ArgumentRoutine, auto ResultRoutine, typename A, typename R>
R *Call(u_long procedure, A *argument, CLIENT *client, R *result) {
  // The storage is reused, so fields of the last reply must not show through a new one. This
  // clears pointers without freeing them: whatever the previous reply allocated must by now have
  // been freed or taken over by the caller, as Describe does with the columns.
  memset(result, 0, sizeof *result);
  // A server object has no client. The test stands ahead of the settling and the call, which both
  // need one.
  if (client == nullptr) return nullptr;
  // Blocks asked for early come back before this call's reply.
  drv_rpc_settle(client);
  // Whole seconds, with no microseconds; replies to calls sent early are waited for under the same
  // limit.
  struct timeval timeout = {DBSV_CALL_TIMEOUT, 0};
  xdrproc_t encode = &::qorrpc_detail::xdrproc_adapter<ArgumentRoutine>;
  xdrproc_t decode = &::qorrpc_detail::xdrproc_adapter<ResultRoutine>;
  // Any status but RPC_SUCCESS ends here, a time-out as much as a reply that cannot be decoded.
  if (CLNT_CALL(client, procedure, encode, argument, decode, result, timeout) != RPC_SUCCESS) {
    // A reply that failed half-way through decoding may have allocated already.
    QORRPC_xdr_free(decode, result);
    // The storage outlives this call, so no pointer just freed may stay in it.
    memset(result, 0, sizeof *result);
    agent_link_failed(client);
    return nullptr;
  }
  return result;
}

}  // namespace

// The static result belongs to one stub and is shared by all its callers, whatever their client. A
// returned pointer is therefore good only until the same stub is called again: a caller copies or
// detaches what it needs first, as RPC_Cursor copies the new handle.
#define DBSV_STUB(name, number, argtype, argxdr, restype, resxdr)          \
  restype *dbsv_##name##_2(argtype *argument, CLIENT *client) {            \
    static restype result;                                                 \
    return Call<argxdr, resxdr>(number, argument, client, &result);        \
  }

extern "C" {

// Each row gives name, procedure number, argument type with its XDR routine, then result type with
// its own. Type and routine reach Call separately, so each pair must agree. For example, the
// execute row defines errcode_t *dbsv_execute_2(handle_t *, CLIENT *). Rows with the same result
// type still have separate storage: a commit does not overwrite the code a close returned.
DBSV_STUB(getdrvparameter, DBSV_GETDRVPARAMETER, call_getdrvparameter, QORXDR_call_getdrvparameter,
          getdrvparameterres, QORXDR_getdrvparameterres)
DBSV_STUB(setdrvparameter, DBSV_SETDRVPARAMETER, call_setdrvparameter, QORXDR_call_setdrvparameter,
          errcode_t, QORXDR_errcode_t)
DBSV_STUB(errinfo, DBSV_ERRINFO, handle_t, QORXDR_handle_t, errinfores, QORXDR_errinfores)
DBSV_STUB(server, DBSV_SERVER, Server, QORXDR_Server, handleres, QORXDR_handleres)
DBSV_STUB(endserver, DBSV_ENDSERVER, handle_t, QORXDR_handle_t, errcode_t, QORXDR_errcode_t)
DBSV_STUB(connect, DBSV_CONNECT, call_connect, QORXDR_call_connect, connectres, QORXDR_connectres)
DBSV_STUB(endconnect, DBSV_ENDCONNECT, handle_t, QORXDR_handle_t, errcode_t, QORXDR_errcode_t)
DBSV_STUB(cursor, DBSV_CURSOR, handle_t, QORXDR_handle_t, handleres, QORXDR_handleres)
DBSV_STUB(endcursor, DBSV_ENDCURSOR, handle_t, QORXDR_handle_t, errcode_t, QORXDR_errcode_t)
DBSV_STUB(getcursorname, DBSV_GETCURSORNAME, handle_t, QORXDR_handle_t, cursorname,
          QORXDR_cursorname)
DBSV_STUB(setcursorname, DBSV_SETCURSORNAME, call_setcursorname, QORXDR_call_setcursorname,
          errcode_t, QORXDR_errcode_t)
DBSV_STUB(prepare, DBSV_PREPARE, call_prepare, QORXDR_call_prepare, errcode_t, QORXDR_errcode_t)
DBSV_STUB(parameters, DBSV_PARAMETERS, call_parameters, QORXDR_call_parameters, errcode_t,
          QORXDR_errcode_t)
DBSV_STUB(execute, DBSV_EXECUTE, handle_t, QORXDR_handle_t, errcode_t, QORXDR_errcode_t)
DBSV_STUB(executen, DBSV_EXECUTEN, call_executen, QORXDR_call_executen, executenres,
          QORXDR_executenres)
DBSV_STUB(describecolumns, DBSV_DESCRIBECOLUMNS, handle_t, QORXDR_handle_t, coldescres,
          QORXDR_coldescres)
DBSV_STUB(describeparams, DBSV_DESCRIBEPARAMS, handle_t, QORXDR_handle_t, coldescres,
          QORXDR_coldescres)
DBSV_STUB(nativesql, DBSV_NATIVESQL, call_nativesql, QORXDR_call_nativesql, nativesqlres,
          QORXDR_nativesqlres)
DBSV_STUB(bind, DBSV_BIND, call_bind, QORXDR_call_bind, errcode_t, QORXDR_errcode_t)
DBSV_STUB(fetch, DBSV_FETCH, call_fetch, QORXDR_call_fetch, datasetres, QORXDR_datasetres)
DBSV_STUB(close, DBSV_CLOSE, handle_t, QORXDR_handle_t, errcode_t, QORXDR_errcode_t)
DBSV_STUB(commit, DBSV_COMMIT, handle_t, QORXDR_handle_t, errcode_t, QORXDR_errcode_t)
DBSV_STUB(rollback, DBSV_ROLLBACK, handle_t, QORXDR_handle_t, errcode_t, QORXDR_errcode_t)
DBSV_STUB(getoptable, DBSV_GETOPTABLE, call_getoptable, QORXDR_call_getoptable, getoptableres,
          QORXDR_getoptableres)
DBSV_STUB(moreresults, DBSV_MORERESULTS, handle_t, QORXDR_handle_t, errcode_t, QORXDR_errcode_t)
DBSV_STUB(extendedfetch, DBSV_EXTENDEDFETCH, call_extendedfetch, QORXDR_call_extendedfetch,
          xfetchres, QORXDR_xfetchres)
DBSV_STUB(setpos, DBSV_SETPOS, call_setpos, QORXDR_call_setpos, setposres, QORXDR_setposres)
DBSV_STUB(columnprivileges, DBSV_COLUMNPRIVILEGES, call_columnprivileges,
          QORXDR_call_columnprivileges, errcode_t, QORXDR_errcode_t)
DBSV_STUB(columns, DBSV_COLUMNS, call_columns, QORXDR_call_columns, errcode_t, QORXDR_errcode_t)
DBSV_STUB(foreignkeys, DBSV_FOREIGNKEYS, call_foreignkeys, QORXDR_call_foreignkeys, errcode_t,
          QORXDR_errcode_t)
DBSV_STUB(primarykeys, DBSV_PRIMARYKEYS, call_primarykeys, QORXDR_call_primarykeys, errcode_t,
          QORXDR_errcode_t)
DBSV_STUB(procedurecolumns, DBSV_PROCEDURECOLUMNS, call_procedurecolumns,
          QORXDR_call_procedurecolumns, errcode_t, QORXDR_errcode_t)
DBSV_STUB(procedures, DBSV_PROCEDURES, call_procedures, QORXDR_call_procedures, errcode_t,
          QORXDR_errcode_t)
DBSV_STUB(specialcolumns, DBSV_SPECIALCOLUMNS, call_specialcolumns, QORXDR_call_specialcolumns,
          errcode_t, QORXDR_errcode_t)
DBSV_STUB(statistics, DBSV_STATISTICS, call_statistics, QORXDR_call_statistics, errcode_t,
          QORXDR_errcode_t)
DBSV_STUB(tableprivileges, DBSV_TABLEPRIVILEGES, call_tableprivileges, QORXDR_call_tableprivileges,
          errcode_t, QORXDR_errcode_t)
DBSV_STUB(tables, DBSV_TABLES, call_tables, QORXDR_call_tables, errcode_t, QORXDR_errcode_t)
DBSV_STUB(typeinfo, DBSV_TYPEINFO, call_typeinfo, QORXDR_call_typeinfo, errcode_t,
          QORXDR_errcode_t)

}  // extern "C"
