// Test helpers: run our XDR routines over memory buffers, and build mixed data sets with their
// expected wire form.
#ifndef SHARE_WIRE_TEST_UTIL_H
#define SHARE_WIRE_TEST_UTIL_H

#include <string>
#include <vector>

#include "share/dataset.h"
#include "share/wire.h"
#include "tirpc_reference.h"

namespace wire_test {

using Bytes = std::vector<unsigned char>;

// Encodes object with proc into a memory stream of `room` bytes; false when proc fails.
template <typename T>
bool Encode(bool_t (*proc)(XDR *, T *), T *object, Bytes *out, size_t room = 1 << 22) {
  std::vector<char> buffer(room + 1);
  XDR xdrs;
  QORRPC_xdrmem_create(&xdrs, buffer.data(), static_cast<u_int>(room), XDR_ENCODE);
  bool ok = proc(&xdrs, object);
  if (ok) out->assign(buffer.begin(), buffer.begin() + XDR_GETPOS(&xdrs));
  return ok;
}

// Decodes in with proc; true only when proc succeeds and consumes every byte. The object keeps
// what was decoded (also on failure) for the caller to free.
template <typename T>
bool Decode(bool_t (*proc)(XDR *, T *), const Bytes &in, T *object) {
  std::vector<char> buffer(in.begin(), in.end());
  buffer.push_back(0);
  XDR xdrs;
  QORRPC_xdrmem_create(&xdrs, buffer.data(), static_cast<u_int>(in.size()), XDR_DECODE);
  bool ok = proc(&xdrs, object);
  return ok && XDR_GETPOS(&xdrs) == in.size();
}

template <typename T>
void Free(bool_t (*proc)(XDR *, T *), T *object) {
  XDR xdrs;
  QORRPC_xdrmem_create(&xdrs, nullptr, 0, XDR_FREE);
  proc(&xdrs, object);
}

Bytes Hex(const std::string &hex);
std::string ToHex(const Bytes &bytes);

// A data set with one column of every C type 0 to 23 (or only `types` when given), `rows` rows,
// every third cell of a column NULL. Free with Dataset_Done.
void MakeMixedDataset(Dataset *set, unsigned rows, const std::vector<ctype_t> &types = {});
// What the wire carries for a data set, per column as sent.
tirpc_ref::WireDataset ToWire(const Dataset &set);
// Equal values and indicators; element lengths are compared only for the fixed-length types,
// since a long column's length on the receiving side is always 8.
bool SameWire(const tirpc_ref::WireDataset &a, const tirpc_ref::WireDataset &b, std::string *why);

}  // namespace wire_test

#endif
