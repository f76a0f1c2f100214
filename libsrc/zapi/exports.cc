// The forty-eight exports that pass through the dispatcher, each with its static call descriptor.
#include "zapi/dispatch.h"

namespace {

// Joins the C entry points of the library to the functions that implement them. Each export hands
// CallODBC a constant record and its own arguments in the order it received them; the record holds
// a name, a printf-style format for the arguments, an async mark, the kind of the leading handle
// and the function pointer. The exports keep no state and check nothing themselves. A record, its
// export and its implementation form a set: changing a parameter means changing the format and
// both signatures together.
template <class F>
constexpr CallDescOf<F> Desc(const char *name, const char *format, int32_t async, int32_t kind,
                             F implementation) {
  // The inner braces fill the part that has the same type for every call; only the function
  // pointer depends on F, which is deduced, so each record keeps the exact signature it calls.
  return CallDescOf<F>{{name, format, async, kind}, implementation};
}

using Str = const char *;
using I32 = int32_t;
using U32 = uint32_t;

// No handle exists yet, so phenv, the place for the new one, is the whole argument list.
const auto _call_AllocEnv = Desc("AllocEnv", "phenv=%lX", 0, CALL_NO_HANDLE, &_SQLAllocEnv);
// The handle kind names the parent the call starts from, not the object being made; formats leave
// that leading handle out.
const auto _call_AllocConnect =
    Desc("AllocConnect", "phdbc=%08lX", 0, CALL_ENVIRONMENT, &_SQLAllocConnect);
const auto _call_AllocStmt = Desc("AllocStmt", "phstmt=%lX", 0, CALL_CONNECTION, &_SQLAllocStmt);
// Strings appear in the format as hexadecimal addresses beside their lengths, the password
// included, and not as text.
const auto _call_Connect =
    Desc("Connect", "szDSN=%lX cbDSN=%d szUID=%lX cbUID=%d szPWD=%lX cbPWD=%d", 1,
         CALL_CONNECTION, &_SQLConnect);
const auto _call_DriverConnect =
    Desc("DriverConnect",
         "HWND=%x szConnStrIn=%lX cbConnStrIn=%d szConnStrOut=%lX cbConnStrOutMax=%d "
         "pcbConnStrOutMax=%lX fDriverCompletion=%u",
         1, CALL_CONNECTION, &_SQLDriverConnect);
const auto _call_Disconnect = Desc("Disconnect", "", 0, CALL_CONNECTION, &_SQLDisconnect);
const auto _call_FreeConnect = Desc("FreeConnect", "", 0, CALL_CONNECTION, &_SQLFreeConnect);
const auto _call_FreeEnv = Desc("FreeEnv", "", 0, CALL_ENVIRONMENT, &_SQLFreeEnv);
// vParam is printed as a number although ODBC also passes string pointers through it.
const auto _call_SetConnectOption = Desc("SetConnectOption", "fOption=%u vParam=%lu", 0,
                                         CALL_CONNECTION, &_SQLSetConnectOption);
const auto _call_GetConnectOption = Desc("GetConnectOption", "fOption=%u pvParam=%lX", 0,
                                         CALL_CONNECTION, &_SQLGetConnectOption);
const auto _call_GetInfo =
    Desc("GetInfo", "fInfoType=%u rgbInfoValue=%lX cbInfoValueMax=%d pcbInfoValue=%lX", 0,
         CALL_CONNECTION, &_SQLGetInfo);
const auto _call_NativeSql =
    Desc("NativeSql", "szSqlIn=%lX cbSqlIn=%ld szSqlStr=%lX cbSqlStrMax=%ld pcbSqlStr=%lX", 0,
         CALL_CONNECTION, &_SQLNativeSql);
// Text lengths use %ld here where Connect uses %d, following the ZAPI_LEN and int32_t types of the
// parameters.
const auto _call_Prepare = Desc("Prepare", "szSqlStr=%lX cbSqlStr=%ld", 1, CALL_STATEMENT,
                                &_SQLPrepare);
const auto _call_ExecDirect = Desc("ExecDirect", "szSqlStr=%lX cbSqlStr=%ld", 1, CALL_STATEMENT,
                                   &_SQLExecDirect);
const auto _call_Execute = Desc("Execute", "", 1, CALL_STATEMENT, &_SQLExecute);
// Has the async mark although _SQLNumParams only reads a count already stored, so the mark does
// not tell which calls reach the driver.
const auto _call_NumParams =
    Desc("NumParams", "pcpar=%lX", 1, CALL_STATEMENT, &_SQLNumParams);
const auto _call_DescribeParam =
    Desc("DescribeParam", "ipar=%u pfSqlType=%lX pcbColDef=%lX pibScale=%lX pfNullable=%lX", 1,
         CALL_STATEMENT,
         &_SQLDescribeParam);
// The name in this record differs from that of the export using it, which is _ZAPI_SetParamValue.
const auto _call_SetParam =
    Desc("SetParam",
         "ipar=%u fCType=%d fSqlType=%d cbColDef=%lu ibScale=%d rgbValue=%lX pcbValue=%lX", 0,
         CALL_STATEMENT, &_SQLSetParam);
// Not marked async, like SetParam and ParamOptions: all three only store what a later execution
// reads.
const auto _call_BindParameter =
    Desc("BindParameter",
         "ipar=%u fParamType=%d fCType=%d fSqlType=%d cbColDef=%lu ibScale=%d rgbValue=%lX "
         "cbValueMax=%lu pcbValue=%lX",
         0, CALL_STATEMENT,
         &_SQLBindParameter);
const auto _call_ParamOptions = Desc("ParamOptions", "crow=%lu pirow=%lX", 0, CALL_STATEMENT,
                                     &_SQLParamOptions);
const auto _call_ParamData =
    Desc("ParamData", "prgbValue=%lX", 1, CALL_STATEMENT, &_SQLParamData);
const auto _call_PutData = Desc("PutData", "rgbValue=%lX cbValue=%ld", 1, CALL_STATEMENT,
                                &_SQLPutData);
const auto _call_NumResultCols =
    Desc("NumResultCols", "pccol=%lX", 1, CALL_STATEMENT, &_SQLNumResultCols);
// Eight conversions for eight arguments: the column number, the name buffer with its size and
// length, then four addresses for the type, size, scale and nullability.
const auto _call_DescribeCol =
    Desc("DescribeCol",
         "icol=%u szColName=%lX cbColNameMax=%d pcbColName=%lX pfSqlType=%lX pcbColDef=%lX "
         "pibScale=%lX pfNullable=%lX",
         1, CALL_STATEMENT,
         &_SQLDescribeCol);
// The export using this record is named _ZAPI_ColAttribute, without the final s.
const auto _call_ColAttributes =
    Desc("ColAttributes",
         "icol=%u fDescType=%u rgbDesc=%08lX cbDescMax=%u pcbDesc=%08lX pfDesc=%08lX", 1,
         CALL_STATEMENT, &_SQLColAttributes);
const auto _call_BindCol =
    Desc("BindCol", "icol=%u fCType=%d rgbValue=%lX cbValueMax=%ld pcbValue=%lX", 0,
         CALL_STATEMENT, &_SQLBindCol);
const auto _call_Fetch = Desc("Fetch", "", 1, CALL_STATEMENT, &_SQLFetch);
// Same format as BindCol, but the call delivers a value at once and is marked async; its export is
// _ZAPI_GetCol.
const auto _call_GetData =
    Desc("GetData", "icol=%u fCType=%d rgbValue=%lX cbValueMax=%ld pcbValue=%lX", 1,
         CALL_STATEMENT, &_SQLGetData);
// irow is signed, as a relative fetch can go backwards, hence %ld.
const auto _call_ExtendedFetch =
    Desc("ExtendedFetch", "fFetchType=%u irow=%ld pcrow=%lX rgfRowStatus=%lX", 1, CALL_STATEMENT,
         &_SQLExtendedFetch);
const auto _call_SetPos = Desc("SetPos", "irow=%u fOption=%u fLock=%u", 1, CALL_STATEMENT,
                               &_SQLSetPos);
const auto _call_MoreResults = Desc("MoreResults", "", 1, CALL_STATEMENT, &_SQLMoreResults);
const auto _call_RowCount =
    Desc("RowCount", "pcrow=%lX", 0, CALL_STATEMENT, &_SQLRowCount);
const auto _call_FreeStmt = Desc("FreeStmt", "fOption=%u", 0, CALL_STATEMENT, &_SQLFreeStmt);
const auto _call_SetCursorName = Desc("SetCursorName", "szCursor=%lX cbCursor=%d", 0,
                                      CALL_STATEMENT, &_SQLSetCursorName);
const auto _call_GetCursorName =
    Desc("GetCursorName", "szCursor=%lX cbCursorMax=%d pcbCursor=%lX", 0, CALL_STATEMENT,
         &_SQLGetCursorName);
const auto _call_SetStmtOption = Desc("SetStmtOption", "fOption=%u vParam=%08lX", 0,
                                      CALL_STATEMENT, &_SQLSetStmtOption);
const auto _call_GetStmtOption = Desc("GetStmtOption", "fOption=%u pvParam=%08lX", 0,
                                      CALL_STATEMENT, &_SQLGetStmtOption);

// Shared text for calls whose first arguments are a table's qualifier, owner and name, each with a
// length. Adjacent string literals join, so a suffix must start with a blank. The six conversions
// have to match the six arguments right after the handle.
#define QUAL_OWN_NAME                                                                           \
  "szTableQualifier=%lX cbTableQualifier=%d szTableOwner=%lX cbTableOwner=%d szTableName=%lX " \
  "cbTableName=%d"
// The same six-part layout with procedure labels, for Procedures and ProcedureColumns.
#define PROC_QUAL_OWN_NAME                                                                  \
  "szProcQualifier=%lX cbProcQualifier=%d szProcOwner=%lX cbProcOwner=%d szProcName=%lX " \
  "cbProcName=%d"

const auto _call_Tables =
    Desc("Tables", QUAL_OWN_NAME " szTableType=%lX cbTableType=%d", 1, CALL_STATEMENT,
         &_SQLTables);
const auto _call_Columns =
    Desc("Columns", QUAL_OWN_NAME " szColumnName=%lX cbColumnName=%d", 1, CALL_STATEMENT,
         &_SQLColumns);
const auto _call_ColumnPrivileges =
    Desc("ColumnPrivileges", QUAL_OWN_NAME " szColumnName=%lX cbColumnName=%d", 1,
         CALL_STATEMENT, &_SQLColumnPrivileges);
const auto _call_TablePrivileges = Desc("TablePrivileges", QUAL_OWN_NAME, 1, CALL_STATEMENT,
                                        &_SQLTablePrivileges);
const auto _call_PrimaryKeys = Desc("PrimaryKeys", QUAL_OWN_NAME, 1, CALL_STATEMENT,
                                    &_SQLPrimaryKeys);
// Two tables are described, the one with the primary key first. The labels are spelled out here
// because the shared text could not tell the two apart.
const auto _call_ForeignKeys =
    Desc("ForeignKeys",
         "szPkTQual=%lX cbPkTQual=%d szPkTOwn=%lX cbPkTOwn=%d szPkTName=%lX cbPkTName=%d "
         "szFkTQual=%lX cbFkTQual=%d szFkTOwn=%lX cbFkTOwn=%d szFkTName=%lX cbFkTName=%d",
         1, CALL_STATEMENT,
         &_SQLForeignKeys);
const auto _call_Procedures = Desc("Procedures", PROC_QUAL_OWN_NAME, 1, CALL_STATEMENT,
                                   &_SQLProcedures);
const auto _call_ProcedureColumns =
    Desc("ProcedureColumns", PROC_QUAL_OWN_NAME " szColumnName=%lX cbColumnName=%d", 1,
         CALL_STATEMENT, &_SQLProcedureColumns);
// The column type precedes the name parts, so the labels are written out instead of starting with
// the shared text.
const auto _call_SpecialColumns =
    Desc("SpecialColumns",
         "fColType=%u szTableQual=%lX cbTableQual=%d szTableOwner=%lX cbTableOwner=%d "
         "szTableName=%lX cbTableName=%d fScope=%u fNullable==%u",
         1, CALL_STATEMENT, &_SQLSpecialColumns);
const auto _call_Statistics =
    Desc("Statistics", QUAL_OWN_NAME " fUnique=%u fAccuracy=%u", 1, CALL_STATEMENT,
         &_SQLStatistics);
// ODBC's extended type codes are negative, such as SQL_LONGVARCHAR at -1, hence %d.
const auto _call_GetTypeInfo =
    Desc("GetTypeInfo", "fSqlType=%d", 1, CALL_STATEMENT, &_SQLGetTypeInfo);

} // namespace

extern "C" {

// The one export without an input handle; the new environment handle comes back through phenv.
ZAPI_RETCODE _ZAPI_AllocEnv(ZAPI_HENV *phenv) { return CallODBC(_call_AllocEnv, phenv); }
ZAPI_RETCODE _ZAPI_AllocConnect(ZAPI_HENV henv, ZAPI_HDBC *phdbc) {
  return CallODBC(_call_AllocConnect, henv, phdbc);
}
ZAPI_RETCODE _ZAPI_AllocStmt(ZAPI_HDBC hdbc, ZAPI_HSTMT *phstmt) {
  return CallODBC(_call_AllocStmt, hdbc, phstmt);
}
// Each string has its own length argument, and ODBC allows SQL_NTS there for terminated text.
ZAPI_RETCODE _ZAPI_Connect(ZAPI_HDBC hdbc, const char *szDSN, int32_t cbDSN, const char *szUID,
                           int32_t cbUID, const char *szPWD, int32_t cbPWD) {
  return CallODBC(_call_Connect, hdbc, szDSN, cbDSN, szUID, cbUID, szPWD, cbPWD);
}
ZAPI_RETCODE _ZAPI_DriverConnect(ZAPI_HDBC hdbc, ZAPI_HWND hwnd, const char *szConnStrIn,
                                 int32_t cbConnStrIn, char *szConnStrOut, int32_t cbConnStrOutMax,
                                 ZAPI_SWORD *pcbConnStrOut, uint32_t fDriverCompletion) {
  return CallODBC(_call_DriverConnect, hdbc, hwnd, szConnStrIn, cbConnStrIn, szConnStrOut,
                  cbConnStrOutMax, pcbConnStrOut, fDriverCompletion);
}
// ODBC undoes the setup in reverse: disconnect, free the connection, then free the environment.
ZAPI_RETCODE _ZAPI_Disconnect(ZAPI_HDBC hdbc) { return CallODBC(_call_Disconnect, hdbc); }
ZAPI_RETCODE _ZAPI_FreeConnect(ZAPI_HDBC hdbc) { return CallODBC(_call_FreeConnect, hdbc); }
ZAPI_RETCODE _ZAPI_FreeEnv(ZAPI_HENV henv) { return CallODBC(_call_FreeEnv, henv); }
// vParam is as wide as a pointer, so an option whose value is a string can be passed as an
// address.
ZAPI_RETCODE _ZAPI_SetConnectOption(ZAPI_HDBC hdbc, uint32_t fOption, uintptr_t vParam) {
  return CallODBC(_call_SetConnectOption, hdbc, fOption, vParam);
}
ZAPI_RETCODE _ZAPI_GetConnectOption(ZAPI_HDBC hdbc, uint32_t fOption, void *pvParam) {
  return CallODBC(_call_GetConnectOption, hdbc, fOption, pvParam);
}
// rgbInfoValue may take a number or a string depending on fInfoType; cbInfoValueMax is the room
// for strings.
ZAPI_RETCODE _ZAPI_GetInfo(ZAPI_HDBC hdbc, uint32_t fInfoType, void *rgbInfoValue,
                           int32_t cbInfoValueMax, ZAPI_SWORD *pcbInfoValue) {
  return CallODBC(_call_GetInfo, hdbc, fInfoType, rgbInfoValue, cbInfoValueMax, pcbInfoValue);
}
// Input and output have separate lengths; cbSqlStrMax is the room in szSqlStr, and pcbSqlStr takes
// the translated length.
ZAPI_RETCODE _ZAPI_NativeSql(ZAPI_HDBC hdbc, const char *szSqlIn, ZAPI_LEN cbSqlIn, char *szSqlStr,
                             ZAPI_LEN cbSqlStrMax, ZAPI_LEN *pcbSqlStr) {
  return CallODBC(_call_NativeSql, hdbc, szSqlIn, cbSqlIn, szSqlStr, cbSqlStrMax, pcbSqlStr);
}
// The caller passes a handle while _SQLPrepare takes a StmtObj pointer; CallODBC stands between
// the two. The text must be non-null, with a length of 0 or more or SQL_NTS.
ZAPI_RETCODE _ZAPI_Prepare(ZAPI_HSTMT hstmt, const char *szSqlStr, ZAPI_LEN cbSqlStr) {
  return CallODBC(_call_Prepare, hstmt, szSqlStr, cbSqlStr);
}
// Prepares and executes in one call, so a failed prepare ends it before anything runs. It can
// answer SQL_NEED_DATA just as Execute does.
ZAPI_RETCODE _ZAPI_ExecDirect(ZAPI_HSTMT hstmt, const char *szSqlStr, ZAPI_LEN cbSqlStr) {
  return CallODBC(_call_ExecDirect, hstmt, szSqlStr, cbSqlStr);
}
// SQL_NEED_DATA from here is a request for ParamData and PutData calls, and another Execute before
// they finish is a sequence error.
ZAPI_RETCODE _ZAPI_Execute(ZAPI_HSTMT hstmt) { return CallODBC(_call_Execute, hstmt); }
ZAPI_RETCODE _ZAPI_NumParams(ZAPI_HSTMT hstmt, ZAPI_SWORD *pcpar) {
  return CallODBC(_call_NumParams, hstmt, pcpar);
}
// ipar counts from 1. Output pointers that are null are skipped, so a caller can ask for the type
// alone.
ZAPI_RETCODE _ZAPI_DescribeParam(ZAPI_HSTMT hstmt, uint32_t ipar, ZAPI_SWORD *pfSqlType,
                                 ZAPI_ULEN *pcbColDef, ZAPI_SWORD *pibScale,
                                 ZAPI_SWORD *pfNullable) {
  return CallODBC(_call_DescribeParam, hstmt, ipar, pfSqlType, pcbColDef, pibScale, pfNullable);
}
// The older form of binding: input only and without a buffer size, so in arrays of character or
// binary values cbColDef sets the distance between rows.
ZAPI_RETCODE _ZAPI_SetParamValue(ZAPI_HSTMT hstmt, uint32_t ipar, int32_t fCType, int32_t fSqlType,
                                 ZAPI_ULEN cbColDef, int32_t ibScale, void *rgbValue,
                                 ZAPI_LEN *pcbValue) {
  return CallODBC(_call_SetParam, hstmt, ipar, fCType, fSqlType, cbColDef, ibScale, rgbValue,
                  pcbValue);
}
// Adds the direction and the buffer size to what SetParamValue takes. rgbValue and pcbValue may
// not both be null, and a negative ibScale is refused.
ZAPI_RETCODE _ZAPI_BindParameter(ZAPI_HSTMT hstmt, uint32_t ipar, int32_t fParamType,
                                 int32_t fCType, int32_t fSqlType, ZAPI_ULEN cbColDef,
                                 int32_t ibScale, void *rgbValue, ZAPI_LEN cbValueMax,
                                 ZAPI_LEN *pcbValue) {
  return CallODBC(_call_BindParameter, hstmt, ipar, fParamType, fCType, fSqlType, cbColDef,
                  ibScale, rgbValue, cbValueMax, pcbValue);
}
// crow can be 1 to 65535 on a connection with parameter arrays and only 1 on others.
ZAPI_RETCODE _ZAPI_ParamOptions(ZAPI_HSTMT hstmt, ZAPI_ULEN crow, ZAPI_ULEN *pirow) {
  return CallODBC(_call_ParamOptions, hstmt, crow, pirow);
}
// Called in a loop while it answers SQL_NEED_DATA: each answer names a parameter through
// prgbValue, and the call after the last one executes.
ZAPI_RETCODE _ZAPI_ParamData(ZAPI_HSTMT hstmt, void **prgbValue) {
  return CallODBC(_call_ParamData, hstmt, prgbValue);
}
// May be called several times for one parameter value, the pieces being joined in order;
// SQL_NULL_DATA as the length drops them and makes the value null.
ZAPI_RETCODE _ZAPI_PutData(ZAPI_HSTMT hstmt, void *rgbValue, ZAPI_LEN cbValue) {
  return CallODBC(_call_PutData, hstmt, rgbValue, cbValue);
}
ZAPI_RETCODE _ZAPI_NumResultCols(ZAPI_HSTMT hstmt, ZAPI_SWORD *pccol) {
  return CallODBC(_call_NumResultCols, hstmt, pccol);
}
ZAPI_RETCODE _ZAPI_DescribeCol(ZAPI_HSTMT hstmt, uint32_t icol, char *szColName,
                               int32_t cbColNameMax, ZAPI_SWORD *pcbColName,
                               ZAPI_SWORD *pfSqlType, ZAPI_ULEN *pcbColDef, ZAPI_SWORD *pibScale,
                               ZAPI_SWORD *pfNullable) {
  return CallODBC(_call_DescribeCol, hstmt, icol, szColName, cbColNameMax, pcbColName, pfSqlType,
                  pcbColDef, pibScale, pfNullable);
}
// In ODBC an attribute is either text, going to rgbDesc and pcbDesc, or a number, going to pfDesc;
// fDescType decides.
ZAPI_RETCODE _ZAPI_ColAttribute(ZAPI_HSTMT hstmt, uint32_t icol, uint32_t fDescType,
                                void *rgbDesc, int32_t cbDescMax, ZAPI_SWORD *pcbDesc,
                                ZAPI_LEN *pfDesc) {
  return CallODBC(_call_ColAttributes, hstmt, icol, fDescType, rgbDesc, cbDescMax, pcbDesc,
                  pfDesc);
}
// Later fetches write to the addresses given here, so the memory must outlive those fetches.
ZAPI_RETCODE _ZAPI_BindCol(ZAPI_HSTMT hstmt, uint32_t icol, int32_t fCType, void *rgbValue,
                           ZAPI_LEN cbValueMax, ZAPI_LEN *pcbValue) {
  return CallODBC(_call_BindCol, hstmt, icol, fCType, rgbValue, cbValueMax, pcbValue);
}
ZAPI_RETCODE _ZAPI_Fetch(ZAPI_HSTMT hstmt) { return CallODBC(_call_Fetch, hstmt); }
// Reads one column of the current row after a fetch; ODBC allows repeated calls to take a long
// value in parts.
ZAPI_RETCODE _ZAPI_GetCol(ZAPI_HSTMT hstmt, uint32_t icol, int32_t fCType, void *rgbValue,
                          ZAPI_LEN cbValueMax, ZAPI_LEN *pcbValue) {
  return CallODBC(_call_GetData, hstmt, icol, fCType, rgbValue, cbValueMax, pcbValue);
}
// Fetches a block: pcrow takes the number of rows and rgfRowStatus needs one entry for each row of
// the block.
ZAPI_RETCODE _ZAPI_ExtendedFetch(ZAPI_HSTMT hstmt, uint32_t fFetchType, ZAPI_LEN irow,
                                 ZAPI_ULEN *pcrow, ZAPI_UWORD *rgfRowStatus) {
  return CallODBC(_call_ExtendedFetch, hstmt, fFetchType, irow, pcrow, rgfRowStatus);
}
// irow is a position within the block last fetched, not in the whole result.
ZAPI_RETCODE _ZAPI_SetPos(ZAPI_HSTMT hstmt, uint32_t irow, uint32_t fOption, uint32_t fLock) {
  return CallODBC(_call_SetPos, hstmt, irow, fOption, fLock);
}
// Moves to the next result and answers SQL_NO_DATA_FOUND when there is none; output parameters
// still waiting are delivered on the way.
ZAPI_RETCODE _ZAPI_MoreResults(ZAPI_HSTMT hstmt) { return CallODBC(_call_MoreResults, hstmt); }
ZAPI_RETCODE _ZAPI_RowCount(ZAPI_HSTMT hstmt, ZAPI_LEN *pcrow) {
  return CallODBC(_call_RowCount, hstmt, pcrow);
}
// After SQL_DROP the handle is gone and must not be used again; ODBC's other options keep the
// statement.
ZAPI_RETCODE _ZAPI_FreeStmt(ZAPI_HSTMT hstmt, uint32_t fOption) {
  return CallODBC(_call_FreeStmt, hstmt, fOption);
}
ZAPI_RETCODE _ZAPI_SetCursorName(ZAPI_HSTMT hstmt, const char *szCursor, int32_t cbCursor) {
  return CallODBC(_call_SetCursorName, hstmt, szCursor, cbCursor);
}
ZAPI_RETCODE _ZAPI_GetCursorName(ZAPI_HSTMT hstmt, char *szCursor, int32_t cbCursorMax,
                                 ZAPI_SWORD *pcbCursor) {
  return CallODBC(_call_GetCursorName, hstmt, szCursor, cbCursorMax, pcbCursor);
}
ZAPI_RETCODE _ZAPI_SetStmtOption(ZAPI_HSTMT hstmt, uint32_t fOption, ZAPI_ULEN vParam) {
  return CallODBC(_call_SetStmtOption, hstmt, fOption, vParam);
}
ZAPI_RETCODE _ZAPI_GetStmtOption(ZAPI_HSTMT hstmt, uint32_t fOption, void *pvParam) {
  return CallODBC(_call_GetStmtOption, hstmt, fOption, pvParam);
}
// As in ODBC, the catalog calls from here on leave a result set on hstmt, to be read by the usual
// fetch calls. Names go in pairs of text and length.
ZAPI_RETCODE _ZAPI_Tables(ZAPI_HSTMT hstmt, const char *szTableQualifier, int32_t cbTableQualifier,
                          const char *szTableOwner, int32_t cbTableOwner, const char *szTableName,
                          int32_t cbTableName, const char *szTableType, int32_t cbTableType) {
  return CallODBC(_call_Tables, hstmt, szTableQualifier, cbTableQualifier, szTableOwner,
                  cbTableOwner, szTableName, cbTableName, szTableType, cbTableType);
}
ZAPI_RETCODE _ZAPI_Columns(ZAPI_HSTMT hstmt, const char *szTableQualifier,
                           int32_t cbTableQualifier, const char *szTableOwner,
                           int32_t cbTableOwner, const char *szTableName, int32_t cbTableName,
                           const char *szColumnName, int32_t cbColumnName) {
  return CallODBC(_call_Columns, hstmt, szTableQualifier, cbTableQualifier, szTableOwner,
                  cbTableOwner, szTableName, cbTableName, szColumnName, cbColumnName);
}
ZAPI_RETCODE _ZAPI_ColumnPrivileges(ZAPI_HSTMT hstmt, const char *szTableQualifier,
                                    int32_t cbTableQualifier, const char *szTableOwner,
                                    int32_t cbTableOwner, const char *szTableName,
                                    int32_t cbTableName, const char *szColumnName,
                                    int32_t cbColumnName) {
  return CallODBC(_call_ColumnPrivileges, hstmt, szTableQualifier, cbTableQualifier, szTableOwner,
                  cbTableOwner, szTableName, cbTableName, szColumnName, cbColumnName);
}
ZAPI_RETCODE _ZAPI_TablePrivileges(ZAPI_HSTMT hstmt, const char *szTableQualifier,
                                   int32_t cbTableQualifier, const char *szTableOwner,
                                   int32_t cbTableOwner, const char *szTableName,
                                   int32_t cbTableName) {
  return CallODBC(_call_TablePrivileges, hstmt, szTableQualifier, cbTableQualifier, szTableOwner,
                  cbTableOwner, szTableName, cbTableName);
}
ZAPI_RETCODE _ZAPI_PrimaryKeys(ZAPI_HSTMT hstmt, const char *szTableQualifier,
                               int32_t cbTableQualifier, const char *szTableOwner,
                               int32_t cbTableOwner, const char *szTableName, int32_t cbTableName) {
  return CallODBC(_call_PrimaryKeys, hstmt, szTableQualifier, cbTableQualifier, szTableOwner,
                  cbTableOwner, szTableName, cbTableName);
}
// ODBC lets a caller fill in either table or both: the first finds keys that refer to it, the
// second the keys it holds.
ZAPI_RETCODE _ZAPI_ForeignKeys(ZAPI_HSTMT hstmt, const char *szPkTableQualifier,
                               int32_t cbPkTableQualifier, const char *szPkTableOwner,
                               int32_t cbPkTableOwner, const char *szPkTableName,
                               int32_t cbPkTableName, const char *szFkTableQualifier,
                               int32_t cbFkTableQualifier, const char *szFkTableOwner,
                               int32_t cbFkTableOwner, const char *szFkTableName,
                               int32_t cbFkTableName) {
  return CallODBC(_call_ForeignKeys, hstmt, szPkTableQualifier, cbPkTableQualifier,
                  szPkTableOwner, cbPkTableOwner, szPkTableName, cbPkTableName,
                  szFkTableQualifier, cbFkTableQualifier, szFkTableOwner, cbFkTableOwner,
                  szFkTableName, cbFkTableName);
}
ZAPI_RETCODE _ZAPI_Procedures(ZAPI_HSTMT hstmt, const char *szProcQualifier,
                              int32_t cbProcQualifier, const char *szProcOwner, int32_t cbProcOwner,
                              const char *szProcName, int32_t cbProcName) {
  return CallODBC(_call_Procedures, hstmt, szProcQualifier, cbProcQualifier, szProcOwner,
                  cbProcOwner, szProcName, cbProcName);
}
// In ODBC the columns of a procedure include its parameters and return value, not just result
// columns.
ZAPI_RETCODE _ZAPI_ProcedureColumns(ZAPI_HSTMT hstmt, const char *szProcQualifier,
                                    int32_t cbProcQualifier, const char *szProcOwner,
                                    int32_t cbProcOwner, const char *szProcName,
                                    int32_t cbProcName, const char *szColumnName,
                                    int32_t cbColumnName) {
  return CallODBC(_call_ProcedureColumns, hstmt, szProcQualifier, cbProcQualifier, szProcOwner,
                  cbProcOwner, szProcName, cbProcName, szColumnName, cbColumnName);
}
// fColType chooses between columns that identify a row best and columns that change with each
// update; fScope says how long the identification must hold.
ZAPI_RETCODE _ZAPI_SpecialColumns(ZAPI_HSTMT hstmt, uint32_t fColType,
                                  const char *szTableQualifier, int32_t cbTableQualifier,
                                  const char *szTableOwner, int32_t cbTableOwner,
                                  const char *szTableName, int32_t cbTableName, uint32_t fScope,
                                  uint32_t fNullable) {
  return CallODBC(_call_SpecialColumns, hstmt, fColType, szTableQualifier, cbTableQualifier,
                  szTableOwner, cbTableOwner, szTableName, cbTableName, fScope, fNullable);
}
// fUnique picks unique indexes or all of them, and fAccuracy says whether exact figures are wanted
// at any cost.
ZAPI_RETCODE _ZAPI_Statistics(ZAPI_HSTMT hstmt, const char *szTableQualifier,
                              int32_t cbTableQualifier, const char *szTableOwner,
                              int32_t cbTableOwner, const char *szTableName, int32_t cbTableName,
                              uint32_t fUnique, uint32_t fAccuracy) {
  return CallODBC(_call_Statistics, hstmt, szTableQualifier, cbTableQualifier, szTableOwner,
                  cbTableOwner, szTableName, cbTableName, fUnique, fAccuracy);
}
// fSqlType is one type code, or SQL_ALL_TYPES for the whole list.
ZAPI_RETCODE _ZAPI_GetTypeInfo(ZAPI_HSTMT hstmt, int32_t fSqlType) {
  return CallODBC(_call_GetTypeInfo, hstmt, fSqlType);
}

} // extern "C"
