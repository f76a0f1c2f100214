// Fuzz target: the record stream's fragment reader, fed in pieces of varying size.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "rpc/xdr_rec.h"

namespace {

struct Feed {
  const uint8_t *data;
  size_t size;
  size_t at;
};

int read_piece(void *handle, char *buffer, int length) {
  Feed *f = static_cast<Feed *>(handle);
  if (f->at >= f->size) return -1;
  // The byte under the cursor decides the piece size, so refills land anywhere in a fragment.
  size_t piece = 1 + f->data[f->at] % 61;
  piece = std::min({piece, f->size - f->at, static_cast<size_t>(length)});
  memcpy(buffer, f->data + f->at, piece);
  f->at += piece;
  return static_cast<int>(piece);
}

int refuse_write(void *, char *, int) { return -1; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Feed feed{data, size, 0};
  XDR in;
  QORRPC_xdrrec_create(&in, 0, 100, &feed, read_piece, refuse_write);
  if (in.x_private == nullptr) return 0;
  in.x_op = XDR_DECODE;
  for (int record = 0; record < 16; ++record) {
    if (!QORRPC_xdrrec_skiprecord(&in)) break;
    u_int procedure = 0;
    char *text = nullptr;
    char *items = nullptr;
    u_int count = 0;
    bool ok = QORRPC_xdr_u_int(&in, &procedure) && QORRPC_xdr_wrapstring(&in, &text) &&
              QORRPC_xdr_array(&in, &items, &count, 1u << 20, sizeof(int),
                               QORRPC_XDRPROC(QORRPC_xdr_int));
    if (ok && text == nullptr) abort();
    QORRPC_xdr_free(QORRPC_XDRPROC(QORRPC_xdr_wrapstring), &text);
    free(items);
    if (QORRPC_xdrrec_eof(&in)) break;
  }
  XDR_DESTROY(&in);
  return 0;
}
