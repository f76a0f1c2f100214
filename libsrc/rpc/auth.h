// Authentication of RPC calls: opaque credentials, the null and UNIX flavors, client authenticators.
#ifndef QOR_RPC_AUTH_H_
#define QOR_RPC_AUTH_H_

#include "rpc/xdr.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MAX_AUTH_BYTES 400
#define MAXNETNAMELEN 255

#define AUTH_NONE 0
#define AUTH_NULL 0
#define AUTH_UNIX 1
#define AUTH_SHORT 2

QORRPC_WIRE_ENUM(auth_stat) {
  AUTH_OK = 0,
  AUTH_BADCRED = 1,
  AUTH_REJECTEDCRED = 2,
  AUTH_BADVERF = 3,
  AUTH_REJECTEDVERF = 4,
  AUTH_TOOWEAK = 5,
  AUTH_INVALIDRESP = 6,
  AUTH_FAILED = 7
};

union des_block {
  struct {
    uint32_t high;
    uint32_t low;
  } key;
  char c[8];
};
typedef union des_block des_block;

// Credentials or verifier: a flavor and at most MAX_AUTH_BYTES of body.
struct opaque_auth {
  enum_t oa_flavor;
  char *oa_base;
  u_int oa_length;
};

typedef struct AUTH AUTH;
struct auth_ops {
  void (*ah_nextverf)(AUTH *);
  int (*ah_marshal)(AUTH *, XDR *);
  int (*ah_validate)(AUTH *, struct opaque_auth *);
  int (*ah_refresh)(AUTH *);
  void (*ah_destroy)(AUTH *);
};
struct AUTH {
  struct opaque_auth ah_cred;
  struct opaque_auth ah_verf;
  union des_block ah_key;
  const struct auth_ops *ah_ops;
  char *ah_private;
};

#define AUTH_NEXTVERF(auth) ((*((auth)->ah_ops->ah_nextverf))(auth))
#define AUTH_MARSHALL(auth, xdrs) ((*((auth)->ah_ops->ah_marshal))(auth, xdrs))
#define AUTH_VALIDATE(auth, verfp) ((*((auth)->ah_ops->ah_validate))((auth), verfp))
#define AUTH_REFRESH(auth) ((*((auth)->ah_ops->ah_refresh))(auth))
#define AUTH_DESTROY(auth) ((*((auth)->ah_ops->ah_destroy))(auth))

// The null authenticator: flavor 0, empty body.
extern const struct opaque_auth QORRPC__null_auth;

// The process-wide null authenticator. Validating a verifier always succeeds; refreshing always
// fails, so a call rejected for authentication is not repeated.
AUTH *QORRPC_authnone_create(void);

// UNIX credentials as they cross the wire.
struct authunix_parms {
  u_long aup_time;
  char *aup_machname;
  int aup_uid;
  int aup_gid;
  u_int aup_len;
  int *aup_gids;
};
#define NGRPS 16

bool_t QORRPC_xdr_opaque_auth(XDR *xdrs, struct opaque_auth *auth);
bool_t QORRPC_xdr_des_block(XDR *xdrs, des_block *block);
// Machine name of at most MAXNETNAMELEN bytes, at most NGRPS further group ids.
bool_t QORRPC_xdr_authunix_parms(XDR *xdrs, struct authunix_parms *parms);

#ifdef __cplusplus
}
#endif

#endif  // QOR_RPC_AUTH_H_
