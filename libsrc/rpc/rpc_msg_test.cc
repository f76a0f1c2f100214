// Tests of call and reply messages and of the mapping from replies to call statuses.
#include "rpc/rpc_msg.h"

#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "rpc/clnt.h"

namespace {

// Builds a call by hand: eight header words, the credential body padded to a multiple of four,
// then an empty verifier. A length of 3 gives 32 + 4 + 8 = 44 bytes. The 2048-byte buffer holds
// bodies of up to 2008 bytes.
std::vector<char> encode_call(u_int cred_length) {
  std::vector<char> buffer(2048);
  std::vector<char> body(cred_length, 'c');
  XDR xdrs;
  QORRPC_xdrmem_create(&xdrs, buffer.data(), static_cast<u_int>(buffer.size()), XDR_ENCODE);
  // Written field by field so that an over-long credential can be put on the wire at all.
  u_int words[] = {77, CALL, 2, 300272, 2, 12, AUTH_UNIX, cred_length};
  for (u_int &w : words) QORRPC_xdr_u_int(&xdrs, &w);
  QORRPC_xdr_opaque(&xdrs, body.data(), cred_length);
  u_int verf[] = {AUTH_NONE, 0};
  for (u_int &w : verf) QORRPC_xdr_u_int(&xdrs, &w);
  // The buffer is cut to the bytes really written, so callers can take its size as the message
  // length.
  buffer.resize(XDR_GETPOS(&xdrs));
  return buffer;
}

// The lengths cover an empty body, one that needs padding, the largest accepted and the first
// refused.
TEST(CallMessage, CredentialBodiesAboveFourHundredBytesAreRefused) {
  for (u_int length : {0u, 3u, 400u, 401u}) {
    SCOPED_TRACE(length);
    std::vector<char> wire = encode_call(length);
    // The decoder puts the two bodies into these areas, so each must have room for the largest
    // accepted body.
    char cred[MAX_AUTH_BYTES], verf[MAX_AUTH_BYTES];
    struct rpc_msg msg;
    memset(&msg, 0, sizeof msg);
    msg.rm_call.cb_cred.oa_base = cred;
    msg.rm_call.cb_verf.oa_base = verf;
    XDR xdrs;
    QORRPC_xdrmem_create(&xdrs, wire.data(), static_cast<u_int>(wire.size()), XDR_DECODE);
    bool_t ok = QORRPC_xdr_callmsg(&xdrs, &msg);
    EXPECT_EQ(ok, length <= MAX_AUTH_BYTES ? TRUE : FALSE);
    if (ok) {
      EXPECT_EQ(msg.rm_xid, 77u);
      EXPECT_EQ(msg.rm_call.cb_prog, 300272u);
      EXPECT_EQ(msg.rm_call.cb_proc, 12u);
      EXPECT_EQ(msg.rm_call.cb_cred.oa_length, length);
      // The decoder must consume the whole message, padding and verifier included; otherwise
      // whatever follows would be read from the wrong place.
      EXPECT_EQ(XDR_GETPOS(&xdrs), wire.size());

      // Encoding gives the same bytes back, through the inline path and through the slow one.
      for (u_int offset : {0u, 2u}) {
        // The 8 spare bytes leave room for the offset. An offset of 2 puts the words on addresses
        // that are not multiples of four.
        std::vector<char> again(wire.size() + 8);
        XDR out;
        // The stream is given exactly the length of the original message, so an encoder that needs
        // even one byte more fails here.
        QORRPC_xdrmem_create(&out, again.data() + offset, static_cast<u_int>(wire.size()), XDR_ENCODE);
        ASSERT_TRUE(QORRPC_xdr_callmsg(&out, &msg));
        EXPECT_EQ(0, memcmp(again.data() + offset, wire.data(), wire.size()));
      }
    }
  }
}

// Each case spoils one header word of an otherwise valid call. Words are big-endian, so byte 7
// ends the direction (0 for CALL becomes 1 for REPLY) and byte 11 ends the RPC version.
TEST(CallMessage, OnlyVersionTwoCallsDecode) {
  const struct {
    const char *name;
    size_t at;  // last byte of the word changed
    char value;
  } cases[] = {{"reply direction", 7, 1}, {"rpc version 3", 11, 3}, {"rpc version 1", 11, 1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    for (u_int offset : {0u, 2u}) {  // through the inline path and through the slow one
      std::vector<char> wire = encode_call(0);
      // The change comes before the padding is inserted, because the position counts from the
      // start of the message.
      wire[c.at] = c.value;
      wire.insert(wire.begin(), offset, 0);
      struct rpc_msg msg;
      memset(&msg, 0, sizeof msg);
      XDR xdrs;
      QORRPC_xdrmem_create(&xdrs, wire.data() + offset, static_cast<u_int>(wire.size() - offset),
                           XDR_DECODE);
      EXPECT_FALSE(QORRPC_xdr_callmsg(&xdrs, &msg)) << "offset " << offset;
    }
  }
}

// The meaning of the two details depends on the status: lowest and highest version for a version
// mismatch, the reason for an authentication error (first one only), and the reply status with its
// inner status for RPC_FAILED. For other statuses they are not compared.
struct ReplyCase {
  const char *name;
  std::vector<u_int> words;  // after xid and REPLY
  enum clnt_stat status;
  long detail1;
  long detail2;
};

TEST(ReplyMessage, StatusesMapOntoCallStatuses) {
  // An accepted reply carries a verifier before its status, here flavor 0 and length 0. A denied
  // reply has none, so its reject status follows at once.
  const ReplyCase cases[] = {
      {"success", {MSG_ACCEPTED, 0, 0, SUCCESS}, RPC_SUCCESS, 0, 0},
      {"program unavailable", {MSG_ACCEPTED, 0, 0, PROG_UNAVAIL}, RPC_PROGUNAVAIL, 0, 0},
      {"program mismatch", {MSG_ACCEPTED, 0, 0, PROG_MISMATCH, 2, 4}, RPC_PROGVERSMISMATCH, 2, 4},
      {"procedure unavailable", {MSG_ACCEPTED, 0, 0, PROC_UNAVAIL}, RPC_PROCUNAVAIL, 0, 0},
      {"garbage arguments", {MSG_ACCEPTED, 0, 0, GARBAGE_ARGS}, RPC_CANTDECODEARGS, 0, 0},
      {"system error", {MSG_ACCEPTED, 0, 0, SYSTEM_ERR}, RPC_SYSTEMERROR, 0, 0},
      {"unknown accept status", {MSG_ACCEPTED, 0, 0, 9}, RPC_FAILED, MSG_ACCEPTED, 9},
      {"authentication error", {MSG_DENIED, AUTH_ERROR, AUTH_TOOWEAK}, RPC_AUTHERROR, AUTH_TOOWEAK, 0},
      {"rpc version mismatch", {MSG_DENIED, RPC_MISMATCH, 2, 2}, RPC_FAILED, MSG_DENIED, RPC_MISMATCH},
  };
  for (const ReplyCase &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<char> wire(64);
    XDR out;
    QORRPC_xdrmem_create(&out, wire.data(), 64, XDR_ENCODE);
    u_int head[] = {5, REPLY};
    for (u_int &w : head) QORRPC_xdr_u_int(&out, &w);
    // Each word is copied, since the encoder takes a pointer to non-const and the cases are const.
    for (u_int w : c.words) QORRPC_xdr_u_int(&out, &w);
    wire.resize(XDR_GETPOS(&out));

    struct rpc_msg reply;
    memset(&reply, 0, sizeof reply);
    // The success case has no result bytes, so its results are decoded with a routine that reads
    // nothing.
    reply.acpted_rply.ar_results.proc = QORRPC_xdr_void;
    XDR in;
    QORRPC_xdrmem_create(&in, wire.data(), static_cast<u_int>(wire.size()), XDR_DECODE);
    // Denials and even the unknown accept status 9 must decode as well-formed messages; turning
    // them into errors is the next step's work.
    ASSERT_TRUE(QORRPC_xdr_replymsg(&in, &reply));
    struct rpc_err error;
    memset(&error, 0, sizeof error);
    QORRPC__seterr_reply(&reply, &error);
    EXPECT_EQ(error.re_status, c.status);
    if (c.status == RPC_PROGVERSMISMATCH) {
      EXPECT_EQ(error.re_vers.low, static_cast<u_long>(c.detail1));
      EXPECT_EQ(error.re_vers.high, static_cast<u_long>(c.detail2));
    }
    if (c.status == RPC_AUTHERROR) {
      EXPECT_EQ(error.re_why, c.detail1);
    }
    // A reply without a call status of its own keeps its raw codes: accept status 9 gives
    // MSG_ACCEPTED and 9. For an RPC version mismatch the range 2 to 2 is not among them.
    if (c.status == RPC_FAILED) {
      EXPECT_EQ(error.re_lb.s1, c.detail1);
      EXPECT_EQ(error.re_lb.s2, c.detail2);
    }
  }
}

TEST(NullAuthenticator, MarshalsFourZeroWordsAndNeverRefreshes) {
  AUTH *auth = QORRPC_authnone_create();
  // Both calls must return the same handle, so users share one null authenticator.
  EXPECT_EQ(auth, QORRPC_authnone_create());
  char buffer[32];
  XDR xdrs;
  QORRPC_xdrmem_create(&xdrs, buffer, sizeof buffer, XDR_ENCODE);
  ASSERT_TRUE(AUTH_MARSHALL(auth, &xdrs));
  // The 16 bytes are flavor and length of the credential, then the same two words for the
  // verifier.
  EXPECT_EQ(XDR_GETPOS(&xdrs), 16u);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(buffer[i], 0);
  // A verifier of another flavor must still be accepted.
  struct opaque_auth verifier = {AUTH_UNIX, nullptr, 0};
  EXPECT_TRUE(AUTH_VALIDATE(auth, &verifier));
  EXPECT_FALSE(AUTH_REFRESH(auth));
}

}  // namespace
