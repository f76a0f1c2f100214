// Test helper: releases what an XDR routine decoded into a record, through its free direction.
#ifndef DBSV_RECORD_FREE_H
#define DBSV_RECORD_FREE_H

#include <string.h>

#include "rpc/xdr.h"

namespace dbsv_test {

template <typename T>
void Free(bool_t (*routine)(XDR *, T *), T *record) {
  XDR xdrs;
  memset(&xdrs, 0, sizeof xdrs);
  xdrs.x_op = XDR_FREE;
  routine(&xdrs, record);
}

}  // namespace dbsv_test

#endif
