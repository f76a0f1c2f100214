// Test peer: the system's libtirpc, reached through plain C++ types so that its headers never meet ours.
#ifndef QOR_RPC_TIRPC_PEER_H_
#define QOR_RPC_TIRPC_PEER_H_

#include <string>
#include <vector>

namespace tirpc_peer {

using Bytes = std::vector<unsigned char>;

enum class Prim { Int, UInt, Long, ULong, Short, UShort, Char, UChar, Bool, Enum, Float, Double };

// Encodes the host value at `value` (the primitive's own C type) with libtirpc's routine.
bool encode(Prim prim, const void *value, Bytes *out);
// Decodes bytes with libtirpc's routine into the host value at `value`.
bool decode(Prim prim, const Bytes &in, void *value);

bool encode_string(const char *text, unsigned maximum, Bytes *out);
bool decode_string(const Bytes &in, unsigned maximum, std::string *text);
bool encode_bytes(const Bytes &data, unsigned maximum, Bytes *out);
bool decode_bytes(const Bytes &in, unsigned maximum, Bytes *data);
bool encode_opaque(const Bytes &data, Bytes *out);
bool decode_opaque(const Bytes &in, unsigned count, Bytes *data);
bool encode_int_array(const std::vector<int> &values, unsigned maximum, Bytes *out);
bool decode_int_array(const Bytes &in, unsigned maximum, std::vector<int> *values);
bool encode_int_vector(const std::vector<int> &values, Bytes *out);
bool decode_int_vector(const Bytes &in, unsigned count, std::vector<int> *values);
// present = false sends the absent mark.
bool encode_int_pointer(bool present, int value, Bytes *out);
bool decode_int_pointer(const Bytes &in, bool *present, int *value);
// Union with arm 1 an int and arm 2 a double, no default.
bool encode_union(int discriminant, int int_arm, double double_arm, Bytes *out);
bool decode_union(const Bytes &in, int *discriminant, int *int_arm, double *double_arm);

// The test program both servers (ours and libtirpc's) serve, one version:
// procedure 0 null, 1 echo a string, 2 count a call (no result), 3 answer the count.
constexpr unsigned long kEchoProc = 1;
constexpr unsigned long kCountProc = 2;
constexpr unsigned long kGetCountProc = 3;

// Serves the test program with libtirpc's svc_run on a bound TCP socket (listened on here) and a
// bound UDP socket (either may be -1). Never returns; meant for a forked child.
[[noreturn]] void serve_forever(int tcp_sock, int udp_sock, unsigned long program, unsigned long version);

struct CallResult {
  int status = -1;          // libtirpc's clnt_stat numbering, which is the same
  unsigned long low = 0;    // versions of a program/version mismatch
  unsigned long high = 0;
  int why = 0;              // authentication reason
  std::string text;         // echoed string
};

// Calls procedure `procedure` of a server on 127.0.0.1:port with libtirpc's client. For the echo
// procedure the text is sent; truncated sends no argument at all. unix_auth sends UNIX credentials.
CallResult call(bool tcp, int port, unsigned long program, unsigned long version,
                unsigned long procedure, const std::string &text, bool truncated = false,
                bool unix_auth = false, int timeout_seconds = 5);

// A libtirpc TCP client kept open for repeated calls (for measurements).
void *open_tcp_client(int port, unsigned long program, unsigned long version);
// Echo call on a kept client; true when the answer came back equal.
bool echo_on(void *client, const char *text);
void close_client(void *client);

}  // namespace tirpc_peer

#endif  // QOR_RPC_TIRPC_PEER_H_
