// Opaque authentication on the wire, UNIX credentials, and the client's null authenticator.
#include "rpc/auth.h"

#include <string.h>

namespace {

// Credentials and verifier of the null flavor, encoded once: four zero words.
constexpr u_int kMarshalSize = 20;

// The null authenticator together with its encoded form, so that marshalling a call only copies
// bytes. The one instance is static and therefore starts zeroed, with ready false until the first
// create fills it.
struct NullAuthenticator {
  AUTH auth;
  char marshalled[kMarshalSize];
  u_int marshalled_length;
  bool ready;
};

NullAuthenticator null_authenticator;

void none_nextverf(AUTH *) {}

int none_marshal(AUTH *, XDR *xdrs) {
  return XDR_PUTBYTES(xdrs, null_authenticator.marshalled, null_authenticator.marshalled_length);
}

int none_validate(AUTH *, struct opaque_auth *) { return TRUE; }
// FALSE tells the caller that there are no newer credentials to retry with.
int none_refresh(AUTH *) { return FALSE; }
// Nothing is released, because every caller shares the same static object.
void none_destroy(AUTH *) {}

const struct auth_ops kNoneOps = {none_nextverf, none_marshal, none_validate, none_refresh,
                                  none_destroy};

}  // namespace

extern "C" {

const struct opaque_auth QORRPC__null_auth = {AUTH_NONE, nullptr, 0};

AUTH *QORRPC_authnone_create(void) {
  NullAuthenticator &na = null_authenticator;
  if (na.ready) return &na.auth;
  na.auth.ah_cred = QORRPC__null_auth;
  na.auth.ah_verf = QORRPC__null_auth;
  na.auth.ah_ops = &kNoneOps;
  na.auth.ah_private = nullptr;
  XDR xdrs;
  QORRPC_xdrmem_create(&xdrs, na.marshalled, kMarshalSize, XDR_ENCODE);
  QORRPC_xdr_opaque_auth(&xdrs, &na.auth.ah_cred);
  QORRPC_xdr_opaque_auth(&xdrs, &na.auth.ah_verf);
  // Each of the two encodings is a flavor word and a zero length word, so the position is 16,
  // within the 20 bytes of the buffer.
  na.marshalled_length = XDR_GETPOS(&xdrs);
  na.ready = true;
  return &na.auth;
}

// MAX_AUTH_BYTES bounds the body, so a longer length received from the peer makes the decoding
// fail.
bool_t QORRPC_xdr_opaque_auth(XDR *xdrs, struct opaque_auth *auth) {
  return QORRPC_xdr_enum(xdrs, &auth->oa_flavor) &&
         QORRPC_xdr_bytes(xdrs, &auth->oa_base, &auth->oa_length, MAX_AUTH_BYTES);
}

bool_t QORRPC_xdr_des_block(XDR *xdrs, des_block *block) {
  return QORRPC_xdr_opaque(xdrs, block->c, sizeof(block->c));
}

// The order of the calls is the order on the wire, and the chain stops at the first field that
// fails. The machine name and the group list each have an upper limit.
bool_t QORRPC_xdr_authunix_parms(XDR *xdrs, struct authunix_parms *parms) {
  return QORRPC_xdr_u_long(xdrs, &parms->aup_time) &&
         QORRPC_xdr_string(xdrs, &parms->aup_machname, MAXNETNAMELEN) &&
         QORRPC_xdr_int(xdrs, &parms->aup_uid) && QORRPC_xdr_int(xdrs, &parms->aup_gid) &&
         QORRPC_xdr_array(xdrs, reinterpret_cast<char **>(&parms->aup_gids), &parms->aup_len,
                          NGRPS, sizeof(int), QORRPC_XDRPROC(QORRPC_xdr_int));
}

}  // extern "C"
