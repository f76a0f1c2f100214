// Fuzz target: every composite XDR decoder over a memory stream, then release and re-encode.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "rpc/xdr.h"

namespace {

// The discriminant tells which member of body is live: 1 the int, 2 the double, 3 the string, as
// kArms lists them.
struct Arms {
  enum_t discriminant;
  union {
    int int_arm;
    double double_arm;
    char *string_arm;
  } body;
};

const struct xdr_discrim kArms[] = {
    {1, QORRPC_XDRPROC(QORRPC_xdr_int)},
    {2, QORRPC_XDRPROC(QORRPC_xdr_double)},
    {3, QORRPC_XDRPROC(QORRPC_xdr_wrapstring)},
    {0, NULL_xdrproc_t},
};

struct Record {
  char *text;
  char *blob;
  u_int blob_size;
  char *texts;  // array of char *
  u_int text_count;
  int *number;
  Arms arms;
  float single;
  double twice;
  short small;
  char letter;
};

bool_t xdr_arms(XDR *xdrs, Arms *a) {
  // With no default routine, a discriminant outside 1 to 3, such as 7, fails the union and the
  // whole record with it.
  return QORRPC_xdr_union(xdrs, &a->discriminant, reinterpret_cast<char *>(&a->body), kArms, nullptr);
}

// One routine encodes, decodes or frees, as x_op directs. The chain stops at the first failure, so
// later members keep the values they had.
bool_t xdr_record(XDR *xdrs, Record *r) {
  return QORRPC_xdr_string(xdrs, &r->text, 4096) &&
         QORRPC_xdr_bytes(xdrs, &r->blob, &r->blob_size, LASTUNSIGNED) &&
         QORRPC_xdr_array(xdrs, &r->texts, &r->text_count, LASTUNSIGNED, sizeof(char *),
                          QORRPC_XDRPROC(QORRPC_xdr_wrapstring)) &&
         QORRPC_xdr_pointer(xdrs, reinterpret_cast<char **>(&r->number), sizeof(int),
                            QORRPC_XDRPROC(QORRPC_xdr_int)) &&
         xdr_arms(xdrs, &r->arms) && QORRPC_xdr_float(xdrs, &r->single) &&
         QORRPC_xdr_double(xdrs, &r->twice) && QORRPC_xdr_short(xdrs, &r->small) &&
         QORRPC_xdr_char(xdrs, &r->letter);
}

// The union's string arm is the only member that owns memory; free it only when chosen.
bool_t free_record(XDR *xdrs, Record *r) {
  // After a failed decode the discriminant can hold any value; 1 leads to the int routine, which
  // does nothing when freeing.
  if (r->arms.discriminant != 3) r->arms.discriminant = 1;
  return xdr_record(xdrs, r);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<char> input(data, data + size);
  XDR in;
  QORRPC_xdrmem_create(&in, input.data(), static_cast<u_int>(input.size()), XDR_DECODE);
  // The decoders allocate only into NULL pointers, and members a failed decode never reached must
  // still be NULL for the release below.
  Record record{};
  bool decoded = xdr_record(&in, &record);
  if (decoded) {
    std::vector<char> out(size + 64);
    XDR enc;
    QORRPC_xdrmem_create(&enc, out.data(), static_cast<u_int>(out.size()), XDR_ENCODE);
    // Canonical re-encoding never needs more room than the input had.
    if (!xdr_record(&enc, &record)) abort();
    Record again{};
    XDR dec;
    // Only the bytes the encoder wrote are offered, not the spare room in out, so a decoder that
    // wants more than was encoded fails.
    QORRPC_xdrmem_create(&dec, out.data(), XDR_GETPOS(&enc), XDR_DECODE);
    if (!xdr_record(&dec, &again)) abort();
    if (strcmp(again.text, record.text) != 0 || again.blob_size != record.blob_size ||
        again.text_count != record.text_count) {
      abort();
    }
    QORRPC_xdr_free(QORRPC_XDRPROC(free_record), &again);
  }
  // This runs after a failed decode too, since members decoded before the failure may own memory.
  QORRPC_xdr_free(QORRPC_XDRPROC(free_record), &record);
  return 0;
}
