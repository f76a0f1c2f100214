// The RPC driver's operation table: each slot is one dbsv call to the agent that holds the remote
// object, with the agent's answer handed back in the form the driver contract fixes.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "drv_rpc/drv_rpc.h"
#include "qornet/gv.h"
#include "share/errors.h"
#include "rpc/xdr_rec.h"

extern "C" {
HandleTable hdlArray = HANDLE_TABLE_INIT(QOR_TAG_REMOTE_OBJECTS);
int numServers = 0;
struct rpc_err QORRPC__rpcerr;
RPC_MessageHandler RPCmesgHandler = nullptr;
}

namespace {

enum ObjectKind : uint32_t { kServer = 1, kConnection = 2, kCursor = 3 };

// The communication error waiting for the next ErrInfo. A connection and its cursors share one,
// so that one connection's failure never shows in, or hides, another's diagnostics; a server
// object has its own (a failed connect leaves its error there).
struct CommState {
  int references;
  enum clnt_stat pending;
  char *pending_text;  // a refusal of the driver's own, with its SQLSTATE tag (malloc)
};

// The next block of a forward-only result, asked for as soon as the block before it arrived, so
// that the agent reads it while the application works through the last one.
struct ReadAhead {
  ReadAhead *next;       // the block after it
  uint32_t xid;
  bool in_flight;        // its reply is still on the link
  bool failed;           // no reply came: why is in error
  struct rpc_err error;
  datasetres reply;
};

struct RemoteObject {
  ObjectKind kind;
  handle_t remote;      // the agent's handle; 0 for a server object
  DbLinkHandle *link;   // connection objects
  HostLink *agent_link; // cursor objects: a reference that keeps the client alive
  CLIENT *client;       // NULL for a server object
  CommState *comm;
  ReadAhead *ahead;     // cursor objects: the blocks asked for early, oldest first, or NULL
  // The cursor's name was asked or set, so positioned statements may follow: the agent's
  // position must stay on the block the application holds.
  bool positioned;
  bool one_call_at_a_time;  // the link cannot have calls in flight
  // Parameters go out without waiting for their answer, which the Execute behind them reads.
  // A refusal waits here for the cursor's next call, or why no answer came (status
  // RPC_SUCCESS when one did).
  bool parameters_in_flight;
  uint32_t parameters_xid;
  errcode_t parameters_refusal;
  struct rpc_err parameters_error;
  // The Execute whose answer is still on the link, with the first block asked behind it.
  uint32_t execute_xid;
  errcode_t execute_code;
  struct rpc_err execute_error;  // why no answer came; status RPC_SUCCESS when one did
  // The rows the application's first Fetch after the last Execute asked for (0: none yet). The
  // next execution of the statement asks for its first block right away with that count.
  uns16 fetch_rows;
  int blocks_taken;  // whole blocks of the current result handed to the application
};

// Replies still due, in the order their calls went out: replies on one link come in that order,
// so each must be read before any later reply.
enum DueKind { kDueParameters, kDueExecute, kDueBlock };
struct Due {
  RemoteObject *object;
  DueKind kind;
  ReadAhead *block;  // kDueBlock
};
std::vector<Due> in_flight;

void Forget(RemoteObject *object, DueKind kind) {
  in_flight.erase(std::remove_if(in_flight.begin(), in_flight.end(),
                                 [&](const Due &due) {
                                   return due.object == object && due.kind == kind;
                                 }),
                  in_flight.end());
}

bool Receive(const Due &due, const struct rpc_err *broken);
struct rpc_err FailureOf(const Due &due);

// Reads the replies due on the link, in order, up to and including the one that `last` matches
// (all of them when it matches none). Once one did not come, every other one due on the link
// takes its failure: the stream is out of step, so none of them can come any more.
template <typename Match>
void Settle(CLIENT *client, Match last) {
  bool broken = false;
  struct rpc_err failure;
  memset(&failure, 0, sizeof failure);
  for (size_t i = 0; i < in_flight.size();) {
    Due due = in_flight[i];
    if (due.object->client != client) {
      ++i;
      continue;
    }
    in_flight.erase(in_flight.begin() + static_cast<std::ptrdiff_t>(i));
    if (!Receive(due, broken ? &failure : nullptr) && !broken) {
      broken = true;
      failure = FailureOf(due);
    }
    if (last(due) && !broken) return;
  }
}

// Reads the replies due on the object's link up to and including its reply of that kind.
void SettleThrough(RemoteObject *object, DueKind kind, const ReadAhead *block = nullptr) {
  Settle(object->client, [&](const Due &due) {
    return due.object == object && due.kind == kind && (block == nullptr || due.block == block);
  });
}

pid_t pid = 0;

CommState *NewComm() {
  CommState *comm = static_cast<CommState *>(calloc(1, sizeof(CommState)));
  if (comm != nullptr) comm->references = 1;
  return comm;
}

void ReleaseComm(CommState *comm) {
  if (comm != nullptr && --comm->references <= 0) {
    free(comm->pending_text);
    free(comm);
  }
}

// The largest call record an agent takes, fragment payloads summed: the agents' RPC runtime
// drops a longer one, and the link with it, before reading it.
constexpr size_t kAgentRecordLimit = size_t{16} << 20;
// What a call adds to its arguments: the call header, the procedure and the null credentials.
constexpr size_t kCallOverhead = 24 + 4 + 16;
// "String data right truncation" (22001): the data cannot go whole.
constexpr errcode_t kErrDataTooLong = 57;

// The record a call of argument_bytes makes on the wire, seeds of scrambled fragments counted.
size_t CallRecordBytes(size_t argument_bytes) {
  size_t bytes = argument_bytes + kCallOverhead;
  if (QORRPC__xdr_crypt != 0) {
    int32_t send_size = 0;
    gv_get_value(GV_SEND_SIZE, &send_size, GV_RESULT_INTEGER, 4);
    size_t fragment = std::min<size_t>(fix_buf_size(static_cast<u_int>(send_size)), 1u << 30);
    bytes += 4 * (bytes / (fragment - 8) + 1);
  }
  return bytes;
}

// A call whose record the agent would not take is refused before anything goes out, so the
// link and the connection stay as they were: 22001 with a text that names the bound, kept for
// the next ErrInfo. 0 when the call fits.
errcode_t Oversized(RemoteObject *object, xdrproc_t encode, void *argument) {
  XDR sizing;
  QORRPC_xdrsizing_create(&sizing);
  bool encodes = encode(&sizing, argument) != 0;
  size_t bytes = CallRecordBytes(XDR_GETPOS(&sizing));
  XDR_DESTROY(&sizing);
  if (!encodes) return 0;  // the call itself reports what cannot be encoded
  if (bytes <= kAgentRecordLimit) return 0;
  char text[256];
  snprintf(text, sizeof text,
           "Data of %zu bytes cannot be sent: one call to the agent carries at most %zu bytes "
           "(16 MiB)[SQLSTATE:22001]",
           bytes - kCallOverhead, kAgentRecordLimit - kCallOverhead);
  free(object->comm->pending_text);
  object->comm->pending_text = strdup(text);
  if (object->comm->pending_text == nullptr) return QOR_ERR_NO_MEMORY;
  return kErrDataTooLong;
}

RemoteObject *Find(handle_t h) { return static_cast<RemoteObject *>(HandleValidate(&hdlArray, h)); }

// Why a connect failed, kept on the server object for the application's diagnostics: the
// broker's refusal in its own words (an agent's text keeps the SQLSTATE it carries, another text
// takes the state of the broker's code), or the link that did not answer as 08001.
void KeepConnectFailure(RemoteObject *server, int status, bool link_failed) {
  const char *cause = get_comm_error();
  if (cause == nullptr || cause[0] == '\0') return;
  std::string text = cause;
  if (text.find("[SQLSTATE:") == std::string::npos) {
    const ErrMsgRow *row = link_failed ? nullptr : QOR_ErrorRow(status);
    text += std::string("[SQLSTATE:") + (row != nullptr ? row->sqlstate : "08001") + "]";
  }
  free(server->comm->pending_text);
  server->comm->pending_text = strdup(text.c_str());
}

// An object that can make calls (connection or cursor), or NULL.
RemoteObject *Callable(handle_t h) {
  RemoteObject *object = Find(h);
  return object != nullptr && object->client != nullptr ? object : nullptr;
}

bool AnyRegistered() {
  for (uns32 i = 0; hdlArray.slots != nullptr && i < hdlArray.capacity; ++i) {
    if (hdlArray.slots[i].serial != 0) return true;
  }
  return false;
}

// The table goes when no server is left and nothing else is registered: a connection or cursor
// still there keeps it, so its handle stays valid and its object reachable. Releasing the table
// clears its tag; it keeps it for the next registration.
void ReleaseTableIfIdle() {
  if (numServers > 0 || AnyRegistered()) return;
  HandleDone(&hdlArray);
  hdlArray.tag = QOR_TAG_REMOTE_OBJECTS;
}

// The handles of the registered objects of one kind.
std::vector<handle_t> HandlesOf(ObjectKind kind) {
  std::vector<handle_t> handles;
  for (uns32 i = 0; hdlArray.slots != nullptr && i < hdlArray.capacity; ++i) {
    const HandleSlot &slot = hdlArray.slots[i];
    if (slot.serial == 0 || static_cast<RemoteObject *>(slot.object)->kind != kind) continue;
    handles.push_back(hdlArray.tag ^ ((static_cast<uns32>(slot.serial) << 16) | i));
  }
  return handles;
}

// A call that got no answer: 54, with the status shown and kept for the next ErrInfo.
errcode_t CommFailed(RemoteObject *object, struct rpc_err error) {
  if (error.re_status == RPC_SUCCESS) error.re_status = RPC_FAILED;
  QORRPC__rpcerr = error;
  object->comm->pending = error.re_status;
  show_comm_error(QORRPC_clnt_sperrno(error.re_status));
  return QOR_ERR_COMMUNICATION;
}

errcode_t CallFailed(RemoteObject *object) {
  struct rpc_err error;
  memset(&error, 0, sizeof error);
  CLNT_GETERR(object->client, &error);
  return CommFailed(object, error);
}

// Blocks asked ahead of the application: one more for every whole block it has taken from the
// result, up to eight. A reader of the first rows costs the agent one block more; a reader of
// the whole result keeps the agent's next Fetch calls waiting for it, so that neither side's
// wake-up delays the other.
constexpr int kMostBlocksAhead = 8;

// The receivers of replies due: each reads its reply, or, given the failure of an earlier reply on
// the same link, takes that failure without waiting again (a link that timed out once would
// otherwise keep the caller one time-out per reply due). False when no reply came.
bool ReceiveAhead(RemoteObject *object, ReadAhead *ahead, const struct rpc_err *broken) {
  struct timeval timeout = {DBSV_CALL_TIMEOUT, 0};
  xdrproc_t decode = QORRPC_XDRPROC(QORXDR_datasetres);
  ahead->in_flight = false;
  if (broken == nullptr &&
      QORRPC_clnt_receive(object->client, ahead->xid, decode, &ahead->reply, timeout) ==
          RPC_SUCCESS) {
    return true;
  }
  // A reply that failed half-way through decoding may have allocated already.
  QORRPC_xdr_free(decode, &ahead->reply);
  memset(&ahead->reply, 0, sizeof ahead->reply);
  memset(&ahead->error, 0, sizeof ahead->error);
  if (broken != nullptr) {
    ahead->error = *broken;
  } else {
    CLNT_GETERR(object->client, &ahead->error);
    agent_link_failed(object->client);
  }
  if (ahead->error.re_status == RPC_SUCCESS) ahead->error.re_status = RPC_FAILED;
  ahead->failed = true;
  return false;
}

// Forgets the blocks nobody will read; replies still on the link are skipped by the next
// receive there.
void DropAhead(RemoteObject *object) {
  Forget(object, kDueBlock);
  while (object->ahead != nullptr) {
    ReadAhead *ahead = object->ahead;
    object->ahead = ahead->next;
    Dataset_Done(&ahead->reply.data);
    free(ahead);
  }
}

bool AnyInFlight(const RemoteObject *object) {
  for (const ReadAhead *ahead = object->ahead; ahead != nullptr; ahead = ahead->next) {
    if (ahead->in_flight) return true;
  }
  return false;
}

// The result the cursor's early blocks belonged to is over: they are read off the link (keeping
// later replies in step) and dropped.
void EndOfResult(RemoteObject *object) {
  object->blocks_taken = 0;
  if (object->ahead == nullptr) return;
  if (AnyInFlight(object)) drv_rpc_settle(object->client);
  DropAhead(object);
}

int BlocksAhead(const RemoteObject *object) {
  int count = 0;
  for (const ReadAhead *ahead = object->ahead; ahead != nullptr; ahead = ahead->next) ++count;
  return count;
}

// Asks for the cursor's next block now; when the call cannot go out, the next Fetch asks as
// always and meets the failure itself.
bool SendAhead(RemoteObject *object, uns16 rows) {
  if (object->one_call_at_a_time || object->positioned) return false;
  ReadAhead *ahead = static_cast<ReadAhead *>(calloc(1, sizeof(ReadAhead)));
  if (ahead == nullptr) return false;
  call_fetch argument = {object->remote, rows};
  xdrproc_t encode = QORRPC_XDRPROC(QORXDR_call_fetch);
  enum clnt_stat status = QORRPC_clnt_send(object->client, DBSV_FETCH, encode, &argument,
                                           &ahead->xid, FALSE);
  if (status != RPC_SUCCESS) {
    if (status == RPC_FAILED) object->one_call_at_a_time = true;
    agent_link_failed(object->client);
    free(ahead);
    return false;
  }
  ahead->in_flight = true;
  ReadAhead **last = &object->ahead;
  while (*last != nullptr) last = &(*last)->next;
  *last = ahead;
  in_flight.push_back({object, kDueBlock, ahead});
  return true;
}

// A reply that is a bare code: the agent's code with *error cleared, or 54 with the reason why
// no reply came in *error. False when none came.
bool ReceiveCode(RemoteObject *object, uint32_t xid, const struct rpc_err *broken,
                 errcode_t *code, struct rpc_err *error) {
  struct timeval timeout = {DBSV_CALL_TIMEOUT, 0};
  memset(error, 0, sizeof *error);
  *code = 0;
  if (broken == nullptr && QORRPC_clnt_receive(object->client, xid,
                                               QORRPC_XDRPROC(QORXDR_errcode_t), code,
                                               timeout) == RPC_SUCCESS) {
    return true;
  }
  if (broken != nullptr) {
    *error = *broken;
  } else {
    CLNT_GETERR(object->client, error);
    agent_link_failed(object->client);
  }
  if (error->re_status == RPC_SUCCESS) error->re_status = RPC_FAILED;
  *code = QOR_ERR_COMMUNICATION;
  return false;
}

bool Receive(const Due &due, const struct rpc_err *broken) {
  RemoteObject *object = due.object;
  switch (due.kind) {
    case kDueParameters:
      object->parameters_in_flight = false;
      return ReceiveCode(object, object->parameters_xid, broken, &object->parameters_refusal,
                         &object->parameters_error);
    case kDueExecute:
      return ReceiveCode(object, object->execute_xid, broken, &object->execute_code,
                         &object->execute_error);
    case kDueBlock:
      return ReceiveAhead(object, due.block, broken);
  }
  return false;
}

// The failure behind a reply that did not come, for those due after it on the link.
struct rpc_err FailureOf(const Due &due) {
  switch (due.kind) {
    case kDueParameters: return due.object->parameters_error;
    case kDueExecute: return due.object->execute_error;
    case kDueBlock: return due.block->error;
  }
  return {};
}

// What the cursor's last Parameters answered when that was not 0, once; 0 otherwise.
errcode_t Refusal(RemoteObject *object) {
  if (object->parameters_in_flight) drv_rpc_settle(object->client);
  errcode_t code = object->parameters_refusal;
  object->parameters_refusal = 0;
  if (object->parameters_error.re_status != RPC_SUCCESS) {
    struct rpc_err error = object->parameters_error;
    memset(&object->parameters_error, 0, sizeof object->parameters_error);
    return CommFailed(object, error);
  }
  return code;
}

void FreeObject(RemoteObject *object) {
  Forget(object, kDueParameters);
  Forget(object, kDueExecute);
  DropAhead(object);
  ReleaseComm(object->comm);
  free(object);
}

// A cursor call that ends its result (a new statement, a close, a catalogue query...).
RemoteObject *CallableEnding(handle_t h) {
  RemoteObject *object = Callable(h);
  if (object != nullptr) EndOfResult(object);
  return object;
}

// Most slots: one call whose whole answer is a code.
template <typename A, errcode_t *(*Stub)(A *, CLIENT *)>
errcode_t CodeCall(RemoteObject *object, A *argument) {
  errcode_t *result = Stub(argument, object->client);
  return result != nullptr ? *result : CallFailed(object);
}

errcode_t HandleCall(handle_t h, errcode_t *(*stub)(handle_t *, CLIENT *)) {
  RemoteObject *object = CallableEnding(h);
  if (object == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  if (errcode_t refused = Refusal(object)) return refused;
  errcode_t *result = stub(&object->remote, object->client);
  return result != nullptr ? *result : CallFailed(object);
}

const char *Text(const char *text) { return text != nullptr ? text : ""; }

// Column descriptions are released by their receiver with free() alone, so the decoded texts
// that nobody reads go now.
void DropAuxTexts(Coldesc *columns, uns32 count) {
  if (columns == nullptr) return;
  for (uns32 i = 0; i < count; ++i) {
    for (char *&text : columns[i].aux_text) {
      free(text);
      text = nullptr;
    }
  }
}

errcode_t Describe(handle_t h, uns16 *count, Coldesc **columns,
                   coldescres *(*stub)(handle_t *, CLIENT *)) {
  if (count != nullptr) *count = 0;
  if (columns != nullptr) *columns = nullptr;
  RemoteObject *object = Callable(h);
  if (object == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  if (errcode_t refused = Refusal(object)) return refused;
  coldescres *result = stub(&object->remote, object->client);
  if (result == nullptr) return CallFailed(object);
  DropAuxTexts(result->columns, result->count);
  if (count != nullptr) {
    *count = static_cast<uns16>(result->count > 0xFFFF ? 0xFFFF : result->count);
  }
  if (columns != nullptr) {
    *columns = result->columns;
  } else {
    free(result->columns);
  }
  result->columns = nullptr;
  result->count = 0;
  return result->result;
}

void CopyOut(const char *text, char *buffer, uns16 size, uns16 *length) {
  sgn16 copied = 0;
  StrCopyOut(text, buffer, size, &copied);
  if (length != nullptr) *length = static_cast<uns16>(copied);
}

}  // namespace

extern "C" {

RPC_MessageHandler RPC_SetMessageHandler(RPC_MessageHandler handler) {
  RPC_MessageHandler previous = RPCmesgHandler;
  RPCmesgHandler = handler;
  return previous;
}

void show_comm_error(const char *text) {
  int16_t show = 0;
  gv_get_value(GV_SHOW_ERRORS, &show, GV_RESULT_INTEGER, 2);
  if (show == 0 || text == nullptr) return;
  // The SQLSTATE tag is for the diagnostics; a person reads the text without it.
  std::string shown = text;
  size_t tag = shown.find("[SQLSTATE:");
  if (tag != std::string::npos) {
    size_t end = shown.find(']', tag);
    shown.erase(tag, end == std::string::npos ? std::string::npos : end + 1 - tag);
  }
  if (RPCmesgHandler != nullptr) {
    RPCmesgHandler(shown.c_str());
  } else {
    fprintf(stderr, "Corvane ZAPI: %s\n", shown.c_str());
  }
}

errcode_t RPC_GetDrvParameter(handle_t h, DriverParameterId id, void *buffer, uns32 size,
                              uns16 *length) {
  if (length != nullptr) *length = 0;
  RemoteObject *object = Find(h);
  if (object == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  // No parameter of a server object is in use.
  if (object->client == nullptr) return QOR_ERR_NOT_SUPPORTED;
  call_getdrvparameter argument = {object->remote, id};
  getdrvparameterres *result = dbsv_getdrvparameter_2(&argument, object->client);
  if (result == nullptr) return CallFailed(object);
  errcode_t code = result->result;
  if (code == 0) {
    if (result->value.kind == PARAMVAL_STRING) {
      if (buffer != nullptr) {
        CopyOut(result->value.value.text, static_cast<char *>(buffer), static_cast<uns16>(size),
                length);
      }
    } else if (result->value.kind == PARAMVAL_INTEGER) {
      if (buffer != nullptr) memcpy(buffer, &result->value.value.integer, sizeof(sgn32));
      if (length != nullptr) *length = sizeof(sgn32);
    }
  }
  QORRPC_xdr_free(QORRPC_XDRPROC(QORXDR_getdrvparameterres), result);
  return code;
}

errcode_t RPC_SetDrvParameter(handle_t h, DriverParameterId id, void *value) {
  RemoteObject *object = Find(h);
  if (object == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  if (object->client == nullptr) return QOR_ERR_NOT_SUPPORTED;
  // A statement option may change what the next execution's first block is.
  object->fetch_rows = 0;
  call_setdrvparameter argument;
  memset(&argument, 0, sizeof argument);
  argument.handle = object->remote;
  argument.parameter = id;
  switch (DP_KIND(id)) {
    case DP_KIND_STRING:
      argument.value.kind = PARAMVAL_STRING;
      argument.value.value.text = static_cast<char *>(value);
      break;
    case DP_KIND_INTEGER:
      if (value == nullptr) return QOR_ERR_INVALID_ARGUMENT;
      argument.value.kind = PARAMVAL_INTEGER;
      memcpy(&argument.value.value.integer, value, sizeof(sgn32));
      break;
    default:
      argument.value.kind = PARAMVAL_NONE;
      break;
  }
  return CodeCall<call_setdrvparameter, dbsv_setdrvparameter_2>(object, &argument);
}

errcode_t RPC_ErrInfo(handle_t h, ErrInfo *info) {
  RemoteObject *object = Find(h);
  if (object == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  if (info != nullptr) {
    info->count = 0;
    info->texts = nullptr;
  }
  if (object->comm->pending_text != nullptr) {
    char *text = object->comm->pending_text;
    object->comm->pending_text = nullptr;
    if (info == nullptr) {
      free(text);
      return 0;
    }
    char **texts = static_cast<char **>(calloc(2, sizeof(char *)));
    if (texts == nullptr) {
      free(text);
      return QOR_ERR_NO_MEMORY;
    }
    texts[0] = text;
    // A failed link keeps the runtime's status as the native error of its text.
    info->native_error = object->comm->pending;
    object->comm->pending = RPC_SUCCESS;
    info->count = 1;
    info->texts = texts;
    return 0;
  }
  if (object->comm->pending != RPC_SUCCESS) {
    enum clnt_stat status = object->comm->pending;
    object->comm->pending = RPC_SUCCESS;
    if (info == nullptr) return 0;
    // A link given up is a lost link: the application is told so by its state, as the failure
    // of the link itself, not as an error of the statement.
    bool link_lost = object->client != nullptr && QORRPC_clnt_broken(object->client);
    char text[128];
    snprintf(text, sizeof text, "%s%s", QORRPC_clnt_sperrno(status),
             link_lost ? "[SQLSTATE:08S01]" : "");
    size_t text_length = strlen(text) + 1;
    char **texts = static_cast<char **>(calloc(2, sizeof(char *)));
    char *copy = static_cast<char *>(malloc(text_length));
    if (texts == nullptr || copy == nullptr) {
      free(texts);
      free(copy);
      return QOR_ERR_NO_MEMORY;
    }
    memcpy(copy, text, text_length);
    texts[0] = copy;
    info->native_error = status;
    info->count = 1;
    info->texts = texts;
    return 0;
  }
  // A link given up has no more texts to give: its failure was reported with the call that
  // met it, and asking would only wait again.
  if (object->client == nullptr || QORRPC_clnt_broken(object->client)) {
    if (info != nullptr) info->native_error = 0;
    return 0;
  }
  errinfores *result = dbsv_errinfo_2(&object->remote, object->client);
  if (result == nullptr) return CallFailed(object);
  if (info != nullptr) {
    info->native_error = result->info.native_error;
    info->count = result->info.count;
    info->texts = result->info.texts;
    result->info.count = 0;
    result->info.texts = nullptr;
  } else {
    ErrInfo_Done(&result->info);
  }
  return result->result;
}

errcode_t RPC_Server(Server *, handle_t *server) {
  if (server == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  *server = 0;
  RemoteObject *object = static_cast<RemoteObject *>(calloc(1, sizeof(RemoteObject)));
  CommState *comm = object != nullptr ? NewComm() : nullptr;
  if (comm == nullptr) {
    free(object);
    return QOR_ERR_NO_MEMORY;
  }
  object->kind = kServer;
  object->comm = comm;
  int status = HandleRegister(&hdlArray, server, object);
  if (status != 0) {
    FreeObject(object);
    *server = 0;
    return status;
  }
  ++numServers;
  return 0;
}

errcode_t RPC_EndServer(handle_t server) {
  RemoteObject *object = Find(server);
  if (object == nullptr || object->kind != kServer) return QOR_ERR_INVALID_ARGUMENT;
  HandleUnregister(&hdlArray, server);
  FreeObject(object);
  if (--numServers <= 0) {
    numServers = 0;
    ReleaseTableIfIdle();
  }
  return 0;
}

errcode_t RPC_Connect(handle_t server, Connect *record, handle_t *connection) {
  RemoteObject *server_object = Find(server);
  if (server_object == nullptr || server_object->kind != kServer || connection == nullptr ||
      record == nullptr) {
    return QOR_ERR_INVALID_ARGUMENT;
  }
  *connection = 0;
  if (pid == 0) pid = getpid();
  char unix_kind[] = "unix";
  char empty[] = "";
  MapCall call;
  memset(&call, 0, sizeof call);
  call.server_type = const_cast<char *>(Text(record->server_type));
  call.database = const_cast<char *>(Text(record->database));
  call.options = const_cast<char *>(Text(record->options));
  call.server_options = const_cast<char *>(Text(record->server_options));
  call.user = const_cast<char *>(Text(record->user));
  call.password = const_cast<char *>(Text(record->password));
  call.read_only = record->read_only;
  call.login_timeout = record->login_timeout;
  call.system = unix_kind;
  call.spare1 = empty;
  call.spare2 = empty;
  call.pid = static_cast<uns32>(pid);

  int protocol = vsa_getprotobyname(record->protocol);
  if (protocol == 0) protocol = vsa_getdefaultproto();
  DbLinkHandle *link = nullptr;
  int status = dbconnect(record->host, &call, &link, protocol);
  if (status != 0) {
    if (dblink_status != RPC_SUCCESS) {
      QORRPC__rpcerr.re_status = dblink_status;
      server_object->comm->pending = dblink_status;
    }
    show_comm_error(get_comm_error());
    KeepConnectFailure(server_object, status, dblink_status != RPC_SUCCESS);
    return status;
  }
  // The broker may say something with success too.
  if (get_comm_error() != nullptr) show_comm_error(get_comm_error());

  RemoteObject *object = static_cast<RemoteObject *>(calloc(1, sizeof(RemoteObject)));
  CommState *comm = object != nullptr ? NewComm() : nullptr;
  if (comm == nullptr || HandleRegister(&hdlArray, connection, object) != 0) {
    free(object);
    ReleaseComm(comm);
    *connection = 0;
    dbdisconnect(&link);
    return QOR_ERR_NO_MEMORY;
  }
  object->kind = kConnection;
  object->remote = get_db_handle(link);
  object->client = get_rpc_handle(link);
  object->link = link;
  object->comm = comm;
  return 0;
}

errcode_t RPC_EndConnect(handle_t connection) {
  RemoteObject *object = Find(connection);
  if (object == nullptr || object->kind != kConnection) return QOR_ERR_INVALID_ARGUMENT;
  int status = dbdisconnect(&object->link);
  if (status != 0) {
    if (dblink_status != RPC_SUCCESS) QORRPC__rpcerr.re_status = dblink_status;
    show_comm_error(get_comm_error());
  }
  HandleUnregister(&hdlArray, connection);
  FreeObject(object);
  return status;
}

errcode_t RPC_Cursor(handle_t connection, handle_t *cursor) {
  if (cursor == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  *cursor = 0;
  RemoteObject *owner = Find(connection);
  if (owner == nullptr || owner->kind != kConnection || owner->client == nullptr) {
    return QOR_ERR_INVALID_ARGUMENT;
  }
  handleres *result = dbsv_cursor_2(&owner->remote, owner->client);
  if (result == nullptr) return CallFailed(owner);
  if (result->result != 0) return result->result;
  handle_t remote = result->handle;
  RemoteObject *object = static_cast<RemoteObject *>(calloc(1, sizeof(RemoteObject)));
  if (object == nullptr || HandleRegister(&hdlArray, cursor, object) != 0) {
    free(object);
    *cursor = 0;
    // The agent's cursor would otherwise stay open with nobody to end it.
    dbsv_endcursor_2(&remote, owner->client);
    return QOR_ERR_NO_MEMORY;
  }
  object->kind = kCursor;
  object->remote = remote;
  object->client = owner->client;
  object->agent_link = owner->link != nullptr ? owner->link->agent : nullptr;
  if (object->agent_link != nullptr) ++object->agent_link->references;
  object->comm = owner->comm;
  ++object->comm->references;
  return 0;
}

errcode_t RPC_EndCursor(handle_t cursor) {
  RemoteObject *object = Find(cursor);
  if (object == nullptr || object->kind != kCursor) return QOR_ERR_INVALID_ARGUMENT;
  EndOfResult(object);
  errcode_t *result = dbsv_endcursor_2(&object->remote, object->client);
  errcode_t code = result != nullptr ? *result : CallFailed(object);
  // On a link given up the agent's cursor is out of reach (the agent ends it with the link), so
  // the cursor ends here alone, its failure reported.
  if (code == 0 || (result == nullptr && QORRPC_clnt_broken(object->client))) {
    HandleUnregister(&hdlArray, cursor);
    hostconn_release(object->agent_link);
    FreeObject(object);
  }
  return code;
}

errcode_t RPC_GetCursorName(handle_t cursor, char *buffer, uns16 size, uns16 *length) {
  if (length != nullptr) *length = 0;
  RemoteObject *object = Callable(cursor);
  if (object == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  if (errcode_t refused = Refusal(object)) return refused;
  object->positioned = true;
  cursorname *result = dbsv_getcursorname_2(&object->remote, object->client);
  if (result == nullptr) return CallFailed(object);
  errcode_t code = result->result;
  if (code != -1) CopyOut(result->name, buffer, size, length);
  QORRPC_xdr_free(QORRPC_XDRPROC(QORXDR_cursorname), result);
  return code;
}

errcode_t RPC_SetCursorName(handle_t cursor, const char *name) {
  RemoteObject *object = Callable(cursor);
  if (object == nullptr || name == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  if (errcode_t refused = Refusal(object)) return refused;
  object->positioned = true;
  call_setcursorname argument = {object->remote, const_cast<char *>(name)};
  return CodeCall<call_setcursorname, dbsv_setcursorname_2>(object, &argument);
}

errcode_t RPC_Prepare(handle_t cursor, const char *text) {
  RemoteObject *object = CallableEnding(cursor);
  if (object == nullptr || text == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  if (errcode_t refused = Refusal(object)) return refused;
  object->fetch_rows = 0;
  call_prepare argument = {object->remote, const_cast<char *>(text)};
  if (errcode_t refused = Oversized(object, QORRPC_XDRPROC(QORXDR_call_prepare), &argument)) {
    return refused;
  }
  return CodeCall<call_prepare, dbsv_prepare_2>(object, &argument);
}

errcode_t RPC_Parameters(handle_t cursor, Dataset *values) {
  RemoteObject *object = CallableEnding(cursor);
  if (object == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  if (errcode_t refused = Refusal(object)) return refused;
  call_parameters argument = {object->remote, values};
  if (errcode_t refused = Oversized(object, QORRPC_XDRPROC(QORXDR_call_parameters), &argument)) {
    return refused;
  }
  if (!object->one_call_at_a_time) {
    // The Execute that follows reads the answer; the agent runs no Execute behind parameters it
    // refused.
    enum clnt_stat status =
        QORRPC_clnt_send(object->client, DBSV_PARAMETERS, QORRPC_XDRPROC(QORXDR_call_parameters),
                         &argument, &object->parameters_xid, TRUE);
    if (status == RPC_SUCCESS) {
      object->parameters_in_flight = true;
      in_flight.push_back({object, kDueParameters, nullptr});
      return 0;
    }
    if (status != RPC_FAILED) {
      agent_link_failed(object->client);
      return CallFailed(object);
    }
    object->one_call_at_a_time = true;
  }
  return CodeCall<call_parameters, dbsv_parameters_2>(object, &argument);
}

errcode_t RPC_Execute(handle_t cursor) {
  RemoteObject *object = CallableEnding(cursor);
  if (object == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  bool first_block = object->fetch_rows > 0 && !object->positioned && !object->one_call_at_a_time;
  if (!object->parameters_in_flight && !first_block) {
    if (errcode_t refused = Refusal(object)) return refused;
    errcode_t *result = dbsv_execute_2(&object->remote, object->client);
    return result != nullptr ? *result : CallFailed(object);
  }
  if (!object->parameters_in_flight) {
    if (errcode_t refused = Refusal(object)) return refused;
  }
  // Parameters, Execute and the first block go out together, one round trip for all three. The
  // agent runs no Execute behind refused parameters and no Fetch behind a failed Execute, so the
  // texts of the failure stay for ErrInfo.
  enum clnt_stat status =
      QORRPC_clnt_send(object->client, DBSV_EXECUTE, QORRPC_XDRPROC(QORXDR_handle_t),
                       &object->remote, &object->execute_xid, first_block ? TRUE : FALSE);
  if (status != RPC_SUCCESS) {
    struct rpc_err error;
    memset(&error, 0, sizeof error);
    CLNT_GETERR(object->client, &error);
    agent_link_failed(object->client);
    if (errcode_t refused = Refusal(object)) return refused;
    return CommFailed(object, error);
  }
  in_flight.push_back({object, kDueExecute, nullptr});
  if (first_block) SendAhead(object, object->fetch_rows);
  SettleThrough(object, kDueExecute);
  errcode_t refused = Refusal(object);
  errcode_t code = object->execute_code;
  bool answered = object->execute_error.re_status == RPC_SUCCESS;
  if (refused != 0 || code != 0) {
    // The block behind a failed Execute is the agent's refusal; behind a broken link, nothing.
    if (!answered) {
      DropAhead(object);
    } else {
      EndOfResult(object);
    }
  }
  if (refused != 0) return refused;
  if (!answered) return CommFailed(object, object->execute_error);
  return code;
}

errcode_t RPC_ExecuteN(handle_t cursor, uns16 first, uns16 second, uns16 *out) {
  if (out != nullptr) *out = 0;
  RemoteObject *object = CallableEnding(cursor);
  if (object == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  if (errcode_t refused = Refusal(object)) return refused;
  call_executen argument = {object->remote, first, second};
  executenres *result = dbsv_executen_2(&argument, object->client);
  if (result == nullptr) return CallFailed(object);
  if (out != nullptr) *out = result->value;
  return result->result;
}

errcode_t RPC_DescribeColumns(handle_t cursor, uns16 *count, Coldesc **columns) {
  return Describe(cursor, count, columns, dbsv_describecolumns_2);
}

errcode_t RPC_DescribeParams(handle_t cursor, uns16 *count, Coldesc **params) {
  return Describe(cursor, count, params, dbsv_describeparams_2);
}

errcode_t RPC_NativeSQL(handle_t connection, const char *text, char *buffer, uns16 size,
                        uns16 *length) {
  if (length != nullptr) *length = 0;
  RemoteObject *object = Callable(connection);
  if (object == nullptr || text == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  if (errcode_t refused = Refusal(object)) return refused;
  call_nativesql argument = {object->remote, const_cast<char *>(text)};
  if (errcode_t refused = Oversized(object, QORRPC_XDRPROC(QORXDR_call_nativesql), &argument)) {
    return refused;
  }
  nativesqlres *result = dbsv_nativesql_2(&argument, object->client);
  if (result == nullptr) return CallFailed(object);
  // The agent translates without knowing the caller's buffer, so a cut made here must be told as
  // the agent's own would be (19, S1004); a cut statement is never passed off as the whole one.
  // The length is the whole text's, as a caller sizing a second try needs it.
  bool is_cut = StrCopyOut(result->text, buffer, size, nullptr) != 0 && result->text != nullptr &&
                buffer != nullptr;
  if (length != nullptr && result->text != nullptr) {
    size_t whole = strlen(result->text);
    *length = static_cast<uns16>(whole > 65535 ? 65535 : whole);
  }
  errcode_t code = result->result;
  if (code == 0 && is_cut) code = QOR_ERR_TRUNCATED;
  QORRPC_xdr_free(QORRPC_XDRPROC(QORXDR_nativesqlres), result);
  return code;
}

errcode_t RPC_Bind(handle_t cursor, uns16 count, Bindesc *binds) {
  RemoteObject *object = CallableEnding(cursor);
  if (object == nullptr || (count > 0 && binds == nullptr)) return QOR_ERR_INVALID_ARGUMENT;
  if (errcode_t refused = Refusal(object)) return refused;
  call_bind argument = {object->remote, count, binds};
  return CodeCall<call_bind, dbsv_bind_2>(object, &argument);
}

errcode_t RPC_Fetch(handle_t cursor, uns16 rows, Dataset *out) {
  RemoteObject *object = Callable(cursor);
  if (object == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  if (errcode_t refused = Refusal(object)) return refused;
  datasetres *result;
  if (rows > 0) object->fetch_rows = rows;
  // The output-parameter fetch (0 rows) is no row of the result: a block held stays held.
  if (object->ahead != nullptr && rows > 0) {
    // The oldest block asked early answers this Fetch, whatever row count it asks: the agent's
    // cursor is past it already.
    ReadAhead *head = object->ahead;
    if (head->in_flight) SettleThrough(object, kDueBlock, head);
    object->ahead = head->next;
    ReadAhead taken = *head;
    free(head);
    if (taken.failed) {
      DropAhead(object);
      return CommFailed(object, taken.error);
    }
    static datasetres early;
    early = taken.reply;
    result = &early;
    // Blocks asked behind a failed one hold the agent's refusal. (Behind a short one, the next
    // holds the end, which the next Fetch is answered with.)
    if (early.result != 0) EndOfResult(object);
  } else {
    call_fetch argument = {object->remote, rows};
    result = dbsv_fetch_2(&argument, object->client);
    if (result == nullptr) return CallFailed(object);
  }
  // Only a whole block with nothing to report is followed: a short one ends the result, and the
  // texts behind a warning or an error must still be the agent's when the caller asks for them.
  if (result->result == 0 && rows >= 2 && result->data.rows_in_use >= rows) {
    if (object->blocks_taken < kMostBlocksAhead) ++object->blocks_taken;
    int asked = BlocksAhead(object);
    while (asked < object->blocks_taken && SendAhead(object, rows)) ++asked;
  }
  if (out != nullptr) {
    *out = result->data;
  } else {
    Dataset_Done(&result->data);
  }
  memset(&result->data, 0, sizeof result->data);
  return result->result;
}

errcode_t RPC_Close(handle_t cursor) { return HandleCall(cursor, dbsv_close_2); }
errcode_t RPC_Commit(handle_t connection) { return HandleCall(connection, dbsv_commit_2); }
errcode_t RPC_Rollback(handle_t connection) { return HandleCall(connection, dbsv_rollback_2); }

errcode_t RPC_GetOpTable(handle_t connection, OpTable *table) {
  RemoteObject *object = Callable(connection);
  if (object == nullptr || table == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  if (errcode_t refused = Refusal(object)) return refused;
  table->count = 0;
  table->rows = nullptr;
  call_getoptable argument = {object->remote, table->kind};
  getoptableres *result = dbsv_getoptable_2(&argument, object->client);
  if (result == nullptr) return CallFailed(object);
  errcode_t code = result->result;
  if (code == 0 && result->table != nullptr) {
    table->kind = result->table->kind;
    table->count = result->table->count;
    table->rows = result->table->rows;
    result->table->count = 0;
    result->table->rows = nullptr;
  }
  QORRPC_xdr_free(QORRPC_XDRPROC(QORXDR_getoptableres), result);
  return code;
}

errcode_t RPC_MoreResults(handle_t cursor) { return HandleCall(cursor, dbsv_moreresults_2); }

#define RPC_CATALOGUE(name, record, call, stub)                    \
  errcode_t RPC_##name(handle_t cursor, record *args) {            \
    RemoteObject *object = CallableEnding(cursor);                 \
    if (object == nullptr) return QOR_ERR_INVALID_ARGUMENT;        \
    if (errcode_t refused = Refusal(object)) return refused;       \
    object->fetch_rows = 0;                                        \
    call argument = {object->remote, args};                        \
    return CodeCall<call, stub>(object, &argument);                \
  }

RPC_CATALOGUE(DDColumnPrivileges, DDColumnPrivileges, call_columnprivileges,
              dbsv_columnprivileges_2)
RPC_CATALOGUE(DDColumns, DDColumns, call_columns, dbsv_columns_2)
RPC_CATALOGUE(DDForeignKeys, DDForeignKeys, call_foreignkeys, dbsv_foreignkeys_2)
RPC_CATALOGUE(DDPrimaryKeys, DDPrimaryKeys, call_primarykeys, dbsv_primarykeys_2)
RPC_CATALOGUE(DDProcedureColumns, DDProcedureColumns, call_procedurecolumns,
              dbsv_procedurecolumns_2)
RPC_CATALOGUE(DDProcedures, DDProcedures, call_procedures, dbsv_procedures_2)
RPC_CATALOGUE(DDSpecialColumns, DDSpecialColumns, call_specialcolumns, dbsv_specialcolumns_2)
RPC_CATALOGUE(DDStatistics, DDStatistics, call_statistics, dbsv_statistics_2)
RPC_CATALOGUE(DDTablePrivileges, DDTablePrivileges, call_tableprivileges, dbsv_tableprivileges_2)
RPC_CATALOGUE(DDTables, DDTables, call_tables, dbsv_tables_2)

errcode_t RPC_DDTypeInfo(handle_t cursor, sgn16 sqltype) {
  RemoteObject *object = CallableEnding(cursor);
  if (object == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  if (errcode_t refused = Refusal(object)) return refused;
  object->fetch_rows = 0;
  call_typeinfo argument = {object->remote, sqltype};
  return CodeCall<call_typeinfo, dbsv_typeinfo_2>(object, &argument);
}

errcode_t RPC_ExtendedFetch(handle_t cursor, RowSet **rowset, sgn32 position, uns32 *rows,
                            sgn32 *total) {
  if (rowset != nullptr) *rowset = nullptr;
  RemoteObject *object = CallableEnding(cursor);
  if (object == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  if (errcode_t refused = Refusal(object)) return refused;
  call_extendedfetch argument = {object->remote, position};
  xfetchres *result = dbsv_extendedfetch_2(&argument, object->client);
  if (result == nullptr) return CallFailed(object);
  if (rowset != nullptr) {
    *rowset = result->rowset;
  } else {
    RS_Destroy(&result->rowset);
  }
  result->rowset = nullptr;
  if (rows != nullptr) *rows = result->rows;
  if (total != nullptr) *total = result->total;
  return result->result;
}

errcode_t RPC_SetPos(handle_t cursor, sgn32 row, uns16 operation, uns16 lock, uns16 **statuses,
                     uns32 *status_count, Dataset *values, uns16 *columns, uns32 column_count) {
  if (statuses != nullptr) *statuses = nullptr;
  if (status_count != nullptr) *status_count = 0;
  RemoteObject *object = CallableEnding(cursor);
  if (object == nullptr || (column_count > 0 && columns == nullptr)) {
    return QOR_ERR_INVALID_ARGUMENT;
  }
  if (errcode_t refused = Refusal(object)) return refused;
  call_setpos argument = {object->remote, row,          operation, lock,
                          values,         column_count, columns};
  if (errcode_t refused = Oversized(object, QORRPC_XDRPROC(QORXDR_call_setpos), &argument)) {
    return refused;
  }
  setposres *result = dbsv_setpos_2(&argument, object->client);
  if (result == nullptr) return CallFailed(object);
  uns32 count = result->statuses != nullptr ? result->count : 0;
  if (statuses != nullptr) {
    *statuses = result->statuses;
    if (status_count != nullptr) *status_count = count;
  } else {
    free(result->statuses);
  }
  result->statuses = nullptr;
  result->count = 0;
  return result->result;
}

void drv_rpc_settle(CLIENT *client) {
  Settle(client, [](const Due &) { return false; });
}

void RPC_EndAll(void) {
  // A cursor goes with its connection's mapping; it needs no call of its own.
  for (handle_t h : HandlesOf(kCursor)) {
    RemoteObject *object = Find(h);
    HandleUnregister(&hdlArray, h);
    hostconn_release(object->agent_link);
    FreeObject(object);
  }
  for (handle_t h : HandlesOf(kConnection)) RPC_EndConnect(h);
  for (handle_t h : HandlesOf(kServer)) RPC_EndServer(h);
  ReleaseTableIfIdle();
}

DriverOps pro_ops = {
    RPC_GetDrvParameter,   RPC_SetDrvParameter, RPC_ErrInfo,         RPC_Server,
    RPC_EndServer,         RPC_Connect,         RPC_EndConnect,      RPC_Cursor,
    RPC_EndCursor,         RPC_GetCursorName,   RPC_SetCursorName,   RPC_Prepare,
    RPC_Parameters,        RPC_Execute,         RPC_ExecuteN,        RPC_DescribeColumns,
    RPC_DescribeParams,    RPC_NativeSQL,       RPC_Bind,            RPC_Fetch,
    RPC_Close,             RPC_Commit,          RPC_Rollback,        RPC_GetOpTable,
    RPC_MoreResults,       RPC_DDColumnPrivileges, RPC_DDColumns,    RPC_DDForeignKeys,
    RPC_DDPrimaryKeys,     RPC_DDProcedureColumns, RPC_DDProcedures, RPC_DDSpecialColumns,
    RPC_DDStatistics,      RPC_DDTablePrivileges, RPC_DDTables,      RPC_DDTypeInfo,
    RPC_ExtendedFetch,     RPC_SetPos,
};

}  // extern "C"
