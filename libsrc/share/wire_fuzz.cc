// Fuzz target: every decoder of the protocol's scalars, String and data-set records, fed hostile
// bytes; the first input byte chooses the decoder. What decodes must re-encode, a data set stably.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "record_fuzz.h"
#include "share/wire.h"

namespace {

using record_fuzz::DecodeReencodeFree;

// Encodes set into out; false when the set cannot be encoded.
bool EncodeSet(Dataset *set, std::vector<char> *out) {
  XDR xdrs;
  QORRPC_xdrmem_create(&xdrs, out->data(), static_cast<u_int>(out->size()), XDR_ENCODE);
  if (!QORXDR_Dataset(&xdrs, set)) return false;
  out->resize(XDR_GETPOS(&xdrs));
  return true;
}

// Decodes what our encoder wrote: that must never fail. The decoder lets a data set's buffers
// grow with the bytes it arrives in, and the re-encoded form is shorter where NULL cells carried
// bytes, so it is read with at least the room the original had.
void DecodeSet(std::vector<char> in, size_t room, Dataset *set) {
  if (in.size() < room) in.resize(room);
  XDR xdrs;
  QORRPC_xdrmem_create(&xdrs, in.data(), static_cast<u_int>(in.size()), XDR_DECODE);
  if (!QORXDR_Dataset(&xdrs, set)) abort();
}

// Decodes a data set and passes it through our encoder and decoder twice. The first pass may
// change its form (types 17 to 23 arrive as long values, element lengths follow the receiver);
// from then on the bytes must stay the same.
void DatasetRoundTrip(const uint8_t *data, size_t size) {
  std::vector<char> buffer(data, data + size);
  buffer.push_back(0);
  XDR xdrs;
  QORRPC_xdrmem_create(&xdrs, buffer.data(), static_cast<u_int>(size), XDR_DECODE);
  Dataset first{}, second{}, third{};
  if (QORXDR_Dataset(&xdrs, &first)) {
    std::vector<char> once(size * 2 + 64);
    if (EncodeSet(&first, &once)) {
      DecodeSet(once, size, &second);
      std::vector<char> twice(once.size() * 2 + 64), thrice(once.size() * 2 + 64);
      if (!EncodeSet(&second, &twice)) abort();
      DecodeSet(twice, size, &third);
      if (!EncodeSet(&third, &thrice) || twice != thrice) abort();
    }
  }
  Dataset_Done(&first);
  Dataset_Done(&second);
  Dataset_Done(&third);
}

struct Cell {
  unsigned char bytes[64];
};

bool_t Vchr8(XDR *x, Cell *c) { return QORXDR_c_vchr8(x, c->bytes, sizeof c->bytes); }
bool_t Vchr16(XDR *x, Cell *c) { return QORXDR_c_vchr16(x, c->bytes, 9); }
bool_t Vchr32(XDR *x, Cell *c) { return QORXDR_c_vchr32(x, c->bytes, sizeof c->bytes); }
bool_t Vbin8(XDR *x, Cell *c) { return QORXDR_c_vbin8(x, c->bytes, 3); }
bool_t Vbin16(XDR *x, Cell *c) { return QORXDR_c_vbin16(x, c->bytes, sizeof c->bytes); }
bool_t Vbin32(XDR *x, Cell *c) { return QORXDR_c_vbin32(x, c->bytes, 4); }

struct ColumnOf5 {
  Coldata column;
};
bool_t Column(XDR *x, ColumnOf5 *c) { return QORXDR_Coldata(x, &c->column, 5); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const uint8_t *rest = data + 1;
  size_t n = size - 1;
  switch (data[0] % 18) {
    case 0: DatasetRoundTrip(rest, n); break;
    case 1: DecodeReencodeFree(QORXDR_String, rest, n); break;
    case 2: DecodeReencodeFree(QORXDR_Coldesc, rest, n); break;
    case 3: DecodeReencodeFree(QORXDR_Bindesc, rest, n); break;
    case 4: DecodeReencodeFree(QORXDR_RowSet, rest, n); break;
    case 5: DecodeReencodeFree(Column, rest, n); break;
    case 6: DecodeReencodeFree(QORXDR_c_lchr, rest, n); break;
    case 7: DecodeReencodeFree(QORXDR_c_lbin, rest, n); break;
    case 8: DecodeReencodeFree(QORXDR_c_timestamp, rest, n); break;
    case 9: DecodeReencodeFree(Vchr8, rest, n); break;
    case 10: DecodeReencodeFree(Vchr16, rest, n); break;
    case 11: DecodeReencodeFree(Vchr32, rest, n); break;
    case 12: DecodeReencodeFree(Vbin8, rest, n); break;
    case 13: DecodeReencodeFree(Vbin16, rest, n); break;
    case 14: DecodeReencodeFree(Vbin32, rest, n); break;
    case 15: DecodeReencodeFree(QORXDR_c_date, rest, n); break;
    case 16: DecodeReencodeFree(QORXDR_c_time, rest, n); break;
    default: DecodeReencodeFree(QORXDR_Dataset, rest, n); break;
  }
  return 0;
}
