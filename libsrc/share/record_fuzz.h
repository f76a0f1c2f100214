// Shared body of the record fuzz targets: decode hostile bytes, re-encode what decoded, release.
#ifndef SHARE_RECORD_FUZZ_H
#define SHARE_RECORD_FUZZ_H

#include <stdint.h>
#include <stdlib.h>

#include <vector>

#include "rpc/xdr.h"

namespace record_fuzz {

// Decodes data with proc; a record that decodes must encode again (nothing a decoder accepts may
// be beyond what the encoder carries), and the free direction must release all of it.
template <typename T>
void DecodeReencodeFree(bool_t (*proc)(XDR *, T *), const uint8_t *data, size_t size) {
  std::vector<char> buffer(data, data + size);
  buffer.push_back(0);
  XDR xdrs;
  QORRPC_xdrmem_create(&xdrs, buffer.data(), static_cast<u_int>(size), XDR_DECODE);
  T object{};
  if (proc(&xdrs, &object)) {
    std::vector<char> out(size * 2 + 64);
    XDR encoder;
    QORRPC_xdrmem_create(&encoder, out.data(), static_cast<u_int>(out.size()), XDR_ENCODE);
    if (!proc(&encoder, &object)) abort();
  }
  xdrs.x_op = XDR_FREE;
  proc(&xdrs, &object);
}

template <typename T, bool_t (*Proc)(XDR *, T *)>
void Run(const uint8_t *data, size_t size) {
  DecodeReencodeFree(Proc, data, size);
}

using Runner = void (*)(const uint8_t *, size_t);

}  // namespace record_fuzz

#endif
