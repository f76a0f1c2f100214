// External data representation: the stream handle, the memory stream and the primitive routines.
#ifndef QOR_RPC_XDR_H_
#define QOR_RPC_XDR_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t bool_t;
typedef int32_t enum_t;
typedef unsigned int u_int;
typedef unsigned long u_long;
typedef unsigned short u_short;
typedef unsigned char u_char;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// Every item on the wire occupies a multiple of this many bytes.
#define BYTES_PER_XDR_UNIT 4
#define RNDUP(x) ((((x) + BYTES_PER_XDR_UNIT - 1) / BYTES_PER_XDR_UNIT) * BYTES_PER_XDR_UNIT)

// Largest count a "no maximum" routine accepts.
#define LASTUNSIGNED ((u_int)0 - 1)

// Enumerations that cross the wire hold whatever 32-bit value a peer sends.
#ifdef __cplusplus
#define QORRPC_WIRE_ENUM(name) enum name : int
#else
#define QORRPC_WIRE_ENUM(name) enum name
#endif

enum xdr_op { XDR_ENCODE = 0, XDR_DECODE = 1, XDR_FREE = 2 };

struct XDR;

// The operations a stream kind provides, in the order every stream's table lists them.
// getlong/putlong move one 4-byte big-endian unit; the host value is a C long of which only the
// low 32 bits travel (decoding sign-extends).
struct xdr_ops {
  bool_t (*x_getlong)(struct XDR *, long *);
  bool_t (*x_putlong)(struct XDR *, const long *);
  bool_t (*x_getbytes)(struct XDR *, char *, u_int);
  bool_t (*x_putbytes)(struct XDR *, const char *, u_int);
  u_int (*x_getpostn)(struct XDR *);
  bool_t (*x_setpostn)(struct XDR *, u_int);
  int32_t *(*x_inline)(struct XDR *, u_int);
  void (*x_destroy)(struct XDR *);
};

// Stream handle. x_handy is the count of bytes left in a memory stream.
typedef struct XDR {
  enum xdr_op x_op;
  const struct xdr_ops *x_ops;
  char *x_public;
  void *x_private;
  char *x_base;
  u_int x_handy;
} XDR;

// Every routine that is handed to another one (array elements, union arms, results, free) has
// exactly this type; a typed routine such as bool_t f(XDR *, int *) is passed as
// QORRPC_XDRPROC(f) (C++), which wraps it without a cast through an incompatible pointer.
typedef bool_t (*xdrproc_t)(XDR *, void *);
#define NULL_xdrproc_t ((xdrproc_t)0)

// One arm of a discriminated union; a table of arms ends with a row whose routine is NULL.
struct xdr_discrim {
  int value;
  xdrproc_t proc;
};

#define XDR_GETLONG(xdrs, longp) (*(xdrs)->x_ops->x_getlong)(xdrs, longp)
#define XDR_PUTLONG(xdrs, longp) (*(xdrs)->x_ops->x_putlong)(xdrs, longp)
#define XDR_GETBYTES(xdrs, addr, len) (*(xdrs)->x_ops->x_getbytes)(xdrs, addr, len)
#define XDR_PUTBYTES(xdrs, addr, len) (*(xdrs)->x_ops->x_putbytes)(xdrs, addr, len)
#define XDR_GETPOS(xdrs) (*(xdrs)->x_ops->x_getpostn)(xdrs)
#define XDR_SETPOS(xdrs, pos) (*(xdrs)->x_ops->x_setpostn)(xdrs, pos)
#define XDR_INLINE(xdrs, len) (*(xdrs)->x_ops->x_inline)(xdrs, len)
#define XDR_DESTROY(xdrs)                                   \
  do {                                                      \
    if ((xdrs)->x_ops && (xdrs)->x_ops->x_destroy)          \
      (*(xdrs)->x_ops->x_destroy)(xdrs);                    \
  } while (0)

// ---- Memory stream ----

// Makes a stream over size bytes at buffer for the given operation. Nothing is allocated;
// destroy does nothing. Operations fail (without moving) when fewer bytes remain than asked.
void QORRPC_xdrmem_create(XDR *xdrs, char *buffer, u_int size, enum xdr_op op);

// The memory stream's operation table (streams compare x_ops against it to know their kind).
extern const struct xdr_ops QORRPC_xdrmem_ops;

// ---- Sizing stream ----

// An encoding stream that writes nothing: x_handy counts the bytes the routines put (modulo 2^32),
// GETPOS answers it, and there is no inline window. An encoder that learns its whole size
// without writing, having checked that it can encode, may put that many bytes from a NULL
// address (the stream reads nothing), so asking whether a reply encodes costs no second encoding.
void QORRPC_xdrsizing_create(XDR *xdrs);
extern const struct xdr_ops QORRPC_xdrsizing_ops;

// Upper bound of the bytes a decoding stream can still yield for the current buffer or record:
// exact for a memory stream and for the last fragment of a record, LASTUNSIGNED when unknown.
// Decoders use it to refuse a count before allocating for it.
u_int QORRPC_xdr_remaining(XDR *xdrs);

// ---- Primitives: each answers 1 or 0; scalars do nothing and answer 1 when freeing ----

bool_t QORRPC_xdr_void(XDR *xdrs, void *unused);
bool_t QORRPC_xdr_int(XDR *xdrs, int *ip);
bool_t QORRPC_xdr_u_int(XDR *xdrs, u_int *up);
// A long crosses as 32 bits whatever the host's long is; a host value that does not fit in 32
// bits (signed or unsigned) is refused on encoding rather than silently cut.
bool_t QORRPC_xdr_long(XDR *xdrs, long *lp);
bool_t QORRPC_xdr_u_long(XDR *xdrs, u_long *ulp);
bool_t QORRPC_xdr_short(XDR *xdrs, short *sp);
bool_t QORRPC_xdr_u_short(XDR *xdrs, u_short *usp);
bool_t QORRPC_xdr_char(XDR *xdrs, char *cp);
bool_t QORRPC_xdr_u_char(XDR *xdrs, u_char *ucp);
bool_t QORRPC_xdr_bool(XDR *xdrs, bool_t *bp);
bool_t QORRPC_xdr_enum(XDR *xdrs, enum_t *ep);
// IEEE single and double precision, big-endian (a double sends its high word first).
bool_t QORRPC_xdr_float(XDR *xdrs, float *fp);
bool_t QORRPC_xdr_double(XDR *xdrs, double *dp);

// count bytes and zero padding to a multiple of 4; padding is skipped unread-checked on decoding.
bool_t QORRPC_xdr_opaque(XDR *xdrs, char *buffer, u_int count);

// Counted bytes. Decoding into a NULL pointer allocates (malloc) exactly the bytes received; a
// count above maximum fails before anything is allocated. Freeing releases and clears.
bool_t QORRPC_xdr_bytes(XDR *xdrs, char **pp, u_int *sizep, u_int maximum);

// Counted text, terminator not sent. Decoding into a NULL pointer allocates length + 1 bytes
// (malloc). Freeing releases and clears. wrapstring is the same with no maximum.
bool_t QORRPC_xdr_string(XDR *xdrs, char **pp, u_int maximum);
bool_t QORRPC_xdr_wrapstring(XDR *xdrs, char **pp);

// Counted array of elements handled by element_proc. Decoding a non-zero count into a NULL
// pointer allocates zeroed memory as the elements actually arrive, so a lying count costs no
// more than the bytes sent; when decoding into memory it allocated fails, the elements decoded so
// far are freed and the pointer and count are cleared. Freeing frees every element, then the array.
bool_t QORRPC_xdr_array(XDR *xdrs, char **pp, u_int *sizep, u_int maximum, u_int element_size,
                        xdrproc_t element_proc);

// count elements in caller memory; no count on the wire.
bool_t QORRPC_xdr_vector(XDR *xdrs, char *base, u_int count, u_int element_size,
                         xdrproc_t element_proc);

// The object *pp points to; decoding into a NULL pointer allocates size zeroed bytes first.
// Freeing runs proc in the free direction, then releases and clears the pointer.
bool_t QORRPC_xdr_reference(XDR *xdrs, char **pp, u_int size, xdrproc_t proc);

// A presence boolean, then the object through QORRPC_xdr_reference; absent decodes as NULL.
bool_t QORRPC_xdr_pointer(XDR *xdrs, char **pp, u_int size, xdrproc_t proc);

// The discriminant as an enum, then the arm of choices whose value matches, else default_proc,
// else failure.
bool_t QORRPC_xdr_union(XDR *xdrs, enum_t *discriminant, char *union_body,
                        const struct xdr_discrim *choices, xdrproc_t default_proc);

// Runs proc over object in the free direction, releasing what decoding allocated.
void QORRPC_xdr_free(xdrproc_t proc, void *object);

#ifdef __cplusplus
}  // extern "C"

namespace qorrpc_detail {
template <typename F>
struct xdrproc_arg;
template <typename T>
struct xdrproc_arg<bool_t (*)(XDR *, T *)> {
  using type = T;
};
template <auto F>
bool_t xdrproc_adapter(XDR *xdrs, void *object) {
  using Arg = typename xdrproc_arg<decltype(F)>::type;
  return F(xdrs, static_cast<Arg *>(object));
}
}  // namespace qorrpc_detail

// An xdrproc_t for a routine of the form bool_t f(XDR *, T *).
#define QORRPC_XDRPROC(fn) (&::qorrpc_detail::xdrproc_adapter<&fn>)
#endif

#endif  // QOR_RPC_XDR_H_
