// The broker's calls to its agents as records in memory: a call is encoded whole before it is
// written, and a reply is decoded once it has arrived whole, so no call ever waits on an agent.
#ifndef BROKER_AGENT_LINK_H
#define BROKER_AGENT_LINK_H

#include <stddef.h>

#include <string>

#include "rpc/clnt.h"
#include "rpc/xdr.h"

namespace broker {

// Largest reply record the broker takes from an agent; a longer one breaks the link.
constexpr size_t kMaxAgentRecord = 1u << 20;

// Appends a whole call record of dbsv (program 300272 version 2) with the procedure and its
// argument to *record, in fragments marked as the system's record stream marks them (scrambled
// when this process scrambles). False when the argument cannot be encoded.
bool EncodeCall(u_long xid, u_long procedure, xdrproc_t encode_args, void *args,
                std::string *record);

// Bytes of the first whole record at the start of bytes; 0 while it is still arriving, -1 when a
// fragment header is malformed or the record would be longer than limit.
long WholeRecord(const std::string &bytes, size_t limit);

// Decodes the reply record of the given length at the start of bytes, following each fragment's
// scrambled bit. *matched is false when the reply belongs to another call (it is then ignored).
// On RPC_SUCCESS the results are decoded into *results (release them with the free direction).
enum clnt_stat DecodeReply(const std::string &bytes, size_t length, u_long xid,
                           xdrproc_t decode_results, void *results, bool *matched);

}  // namespace broker

#endif
