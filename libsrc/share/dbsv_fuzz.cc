// Fuzz target: every dbsv argument and result decoder fed hostile bytes; the first input byte
// chooses the record. Whatever decodes must re-encode, and the free direction must release it all.
#include <stdint.h>

#include "record_fuzz.h"
#include "share/dbsv.h"

namespace {

using record_fuzz::Run;
using record_fuzz::Runner;

// The table order is part of the input format: a record's position is what the first byte selects,
// so adding or moving entries makes saved inputs reach other decoders. Each entry pairs a record
// type with its own XDR routine, giving 39 runners of one common signature that differ only in
// template arguments.
const Runner kRunners[] = {
    Run<call_getdrvparameter, QORXDR_call_getdrvparameter>,
    Run<call_setdrvparameter, QORXDR_call_setdrvparameter>,
    Run<handle_t, QORXDR_handle_t>,
    Run<Server, QORXDR_Server>,
    Run<call_connect, QORXDR_call_connect>,
    Run<call_setcursorname, QORXDR_call_setcursorname>,
    Run<call_prepare, QORXDR_call_prepare>,
    Run<call_parameters, QORXDR_call_parameters>,
    Run<call_executen, QORXDR_call_executen>,
    Run<call_nativesql, QORXDR_call_nativesql>,
    Run<call_bind, QORXDR_call_bind>,
    Run<call_fetch, QORXDR_call_fetch>,
    Run<call_getoptable, QORXDR_call_getoptable>,
    Run<call_extendedfetch, QORXDR_call_extendedfetch>,
    Run<call_setpos, QORXDR_call_setpos>,
    Run<call_columnprivileges, QORXDR_call_columnprivileges>,
    Run<call_columns, QORXDR_call_columns>,
    Run<call_foreignkeys, QORXDR_call_foreignkeys>,
    Run<call_primarykeys, QORXDR_call_primarykeys>,
    Run<call_procedurecolumns, QORXDR_call_procedurecolumns>,
    Run<call_procedures, QORXDR_call_procedures>,
    Run<call_specialcolumns, QORXDR_call_specialcolumns>,
    Run<call_statistics, QORXDR_call_statistics>,
    Run<call_tableprivileges, QORXDR_call_tableprivileges>,
    Run<call_tables, QORXDR_call_tables>,
    Run<call_typeinfo, QORXDR_call_typeinfo>,
    Run<Request, QORXDR_Request>,
    Run<getdrvparameterres, QORXDR_getdrvparameterres>,
    Run<errinfores, QORXDR_errinfores>,
    Run<handleres, QORXDR_handleres>,
    Run<connectres, QORXDR_connectres>,
    Run<cursorname, QORXDR_cursorname>,
    Run<executenres, QORXDR_executenres>,
    Run<coldescres, QORXDR_coldescres>,
    Run<nativesqlres, QORXDR_nativesqlres>,
    Run<datasetres, QORXDR_datasetres>,
    Run<getoptableres, QORXDR_getoptableres>,
    Run<xfetchres, QORXDR_xfetchres>,
    Run<setposres, QORXDR_setposres>,
};

}  // namespace

// The first byte is taken modulo the table length and the remaining bytes become the message. With
// 39 entries, byte 41 gives index 2, the bare handle, and byte 255 gives index 21,
// call_specialcolumns.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Without this test an empty input would have no selector byte to read, and size - 1 would wrap
  // to a huge length.
  if (size == 0) return 0;
  // A one-byte input is still run: its decoder gets a message of length 0.
  kRunners[data[0] % (sizeof kRunners / sizeof kRunners[0])](data + 1, size - 1);
  return 0;
}
