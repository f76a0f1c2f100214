// Broker lookup and agent links: the broker's TCP port asked over UDP, map and unmap, and one
// reference-counted RPC link per broker host and per agent address.
#include <arpa/inet.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "drv_rpc/drv_rpc.h"
#include "qornet/clntvsa.h"
#include "qornet/gv.h"
#include "qornet/vsa_socket.h"
#include "share/mapsv_clnt.h"

extern "C" {
HostLink *firstconn = nullptr;
enum clnt_stat dblink_status = RPC_SUCCESS;
}

namespace {

char *comm_error = nullptr;

// Plain malloc copies: in the client library running out of memory is an error code, never the
// end of the application.
char *CopyText(const char *text) {
  if (text == nullptr) return nullptr;
  size_t length = strlen(text) + 1;
  char *copy = static_cast<char *>(malloc(length));
  if (copy != nullptr) memcpy(copy, text, length);
  return copy;
}

// A failed step of the connect: the status is kept for the driver and its text for the
// application, with who did not answer (what, host, protocol and port) ahead of the runtime's
// words, so that "Program unavailable" can be told from a wrong port or host.
int CommunicationFailure(enum clnt_stat status, const char *who = nullptr,
                         const char *host = nullptr, const vsaddr *address = nullptr) {
  if (status == RPC_SUCCESS) status = RPC_FAILED;
  dblink_status = status;
  if (who == nullptr) {
    set_comm_error(QORRPC_clnt_sperrno(status));
    return QOR_ERR_COMMUNICATION;
  }
  char text[512];
  if (address != nullptr) {
    snprintf(text, sizeof text, "%s at %s, %s port %u, did not answer: %s", who,
             host != nullptr && host[0] != '\0' ? host : "(no host)",
             address->vsa_type == VSA_UDP ? "UDP" : "TCP", ntohs(address->vsa_port),
             QORRPC_clnt_sperrno(status));
  } else if (host == nullptr || host[0] == '\0') {
    snprintf(text, sizeof text, "%s: no host is given (Host): %s", who, QORRPC_clnt_sperrno(status));
  } else {
    snprintf(text, sizeof text, "%s at %s cannot be reached: %s", who, host,
             QORRPC_clnt_sperrno(status));
  }
  set_comm_error(text);
  return QOR_ERR_COMMUNICATION;
}

HostLink *FindBroker(const char *host) {
  for (HostLink *link = firstconn; link != nullptr; link = link->next) {
    if (link->broker != 0 && link->host != nullptr && strcmp(link->host, host) == 0) return link;
  }
  return nullptr;
}

HostLink *FindAgent(const vsaddr *address) {
  for (HostLink *link = firstconn; link != nullptr; link = link->next) {
    if (link->broker == 0 && vsa_same_address(&link->address, address)) return link;
  }
  return nullptr;
}

// Our runtime reports a peer that closed the link as "cannot send" or "cannot receive"; a
// system error is what other runtimes give for the same.
bool IsDeadLink(enum clnt_stat status) {
  return status == RPC_CANTSEND || status == RPC_CANTRECV || status == RPC_SYSTEMERROR;
}

// Gives a mapping back to the broker when the connect cannot be completed after all, so that no
// agent keeps a session nobody will use.
void Unmap(CLIENT *client, handle_t mapping) {
  if (client == nullptr) return;
  mapsv_unmap_1(&mapping, client);
}

// The unmap of a connection whose agent link was given up after a time-out: the broker still gets
// it and ends the agent's session, but the caller does not wait for the answer, which the broker
// gives only once that hanging agent has answered or the broker's own wait has passed. When the
// answer comes, the next call on the broker link skips it as a reply to another call. True when
// the unmap went out.
bool UnmapWithoutWaiting(CLIENT *client, handle_t mapping) {
  int result = 0;
  struct timeval send_only = {0, 0};
  return CLNT_CALL(client, MAPSV_UNMAP, QORRPC_XDRPROC(QORXDR_handle_t), &mapping,
                   QORRPC_XDRPROC(QORRPC_xdr_int), &result, send_only) == RPC_TIMEDOUT;
}

}  // namespace

extern "C" {

void set_comm_error(const char *text) {
  free(comm_error);
  comm_error = CopyText(text);
}

const char *get_comm_error(void) { return comm_error; }

HostLink *hostconn_add(const vsaddr *address, CLIENT *client) {
  HostLink *link = static_cast<HostLink *>(calloc(1, sizeof(HostLink)));
  if (link == nullptr) return nullptr;
  link->address = *address;
  link->references = 1;
  link->client = client;
  link->next = firstconn;
  if (firstconn != nullptr) firstconn->previous = link;
  firstconn = link;
  link->linked = 1;
  return link;
}

void hostconn_unlink(HostLink *link) {
  if (link == nullptr || link->linked == 0) return;
  if (link->previous != nullptr) {
    link->previous->next = link->next;
  } else {
    firstconn = link->next;
  }
  if (link->next != nullptr) link->next->previous = link->previous;
  link->previous = link->next = nullptr;
  link->linked = 0;
}

void hostconn_remove(HostLink *link) {
  if (link == nullptr) return;
  hostconn_unlink(link);
  if (link->client != nullptr) CLNT_DESTROY(link->client);
  free(link->host);
  free(link);
}

void hostconn_release(HostLink *link) {
  if (link == nullptr) return;
  if (--link->references <= 0) hostconn_remove(link);
}

int hostconn_count(int broker) {
  int count = 0;
  for (HostLink *link = firstconn; link != nullptr; link = link->next) {
    if (broker < 0 || link->broker == broker) ++count;
  }
  return count;
}

int get_qorrqb_address(const char *host, vsaddr *address, int type) {
  if (type != VSA_UDP && type != VSA_TCP) return RPC_UNKNOWNPROTO;
  if (address == nullptr || vsa_hostname_to_vsaddr(host, VSA_UDP, address) != 0) {
    return RPC_UNKNOWNHOST;
  }
  int32_t broker_port = 0;
  gv_get_value(GV_BROKER_PORT, &broker_port, GV_RESULT_INTEGER, 4);
  address->vsa_port = htons(static_cast<uint16_t>(broker_port));
  address->vsa_type = VSA_UDP;

  // A connected datagram socket: the system drops every answer that does not come from the
  // broker's address and port, so no third party can name the broker's TCP port.
  netaddr broker;
  vsa_vsaddr_to_netaddr(address, &broker);
  int sock = -1;
  if (vsa_open_socket(&sock, VSA_UDP) != 0) return RPC_SYSTEMERROR;
  if (connect(sock, reinterpret_cast<const sockaddr *>(&broker), sizeof broker) != 0) {
    vsa_close_socket(sock);
    return RPC_UNKNOWNHOST;
  }
  CLIENT *client = clntvsa_create(address, MAPSVPROG, MAPSVVERS, &sock);
  if (client == nullptr) {
    vsa_close_socket(sock);
    enum clnt_stat status = QORRPC__rpc_createerr.cf_stat;
    return status != RPC_SUCCESS ? status : RPC_SYSTEMERROR;
  }
  uns16 *port = mapsv_getport_1(nullptr, client);
  uns16 answer = port != nullptr ? *port : 0;
  CLNT_DESTROY(client);
  vsa_close_socket(sock);
  // Any failure, a zero port included, means no broker serves there.
  if (answer == 0) return RPC_PROGUNAVAIL;
  address->vsa_type = VSA_TCP;
  address->vsa_port = htons(answer);
  return 0;
}

int establish_connection(CLIENT **client, int broker, vsaddr *address) {
  int sock = -1;
  *client = clntvsa_create(address, MAPSVPROG, broker != 0 ? MAPSVVERS : DBSVVERS, &sock);
  if (*client != nullptr) return 0;
  enum clnt_stat status = QORRPC__rpc_createerr.cf_stat;
  return status != RPC_SUCCESS ? status : RPC_SYSTEMERROR;
}

int dbconnect(const char *host, MapCall *call, DbLinkHandle **handle, int type) {
  if (handle == nullptr) return QOR_ERR_INVALID_ARGUMENT;
  *handle = nullptr;
  dblink_status = RPC_SUCCESS;
  if (host == nullptr) host = "";

  HostLink *cached = FindBroker(host);
  bool looked_again = false;
  CLIENT *broker_client = nullptr;
  vsaddr broker_address;
  uns16 agent_port = 0;
  handle_t agent_connection = 0;
  handle_t mapping = 0;
  for (;;) {
    if (cached != nullptr) {
      broker_client = cached->client;
      broker_address = cached->address;
    } else {
      int status = get_qorrqb_address(host, &broker_address, type);
      if (status == RPC_UNKNOWNHOST) {
        return CommunicationFailure(static_cast<enum clnt_stat>(status), "request broker", host);
      }
      if (status != 0) {
        // The address as it was asked: the broker's UDP port from the settings.
        vsaddr asked = broker_address;
        int32_t broker_port = 0;
        gv_get_value(GV_BROKER_PORT, &broker_port, GV_RESULT_INTEGER, 4);
        asked.vsa_type = VSA_UDP;
        asked.vsa_port = htons(static_cast<uint16_t>(broker_port));
        return CommunicationFailure(static_cast<enum clnt_stat>(status), "request broker", host,
                                    &asked);
      }
      status = establish_connection(&broker_client, 1, &broker_address);
      if (status != 0) {
        return CommunicationFailure(static_cast<enum clnt_stat>(status), "request broker", host,
                                    &broker_address);
      }
    }
    MapReply *reply = mapsv_map_1(call, broker_client);
    if (reply == nullptr) {
      struct rpc_err error;
      CLNT_GETERR(broker_client, &error);
      if (cached != nullptr && !looked_again && IsDeadLink(error.re_status)) {
        // The broker went away (or restarted): forget its link, whose holders keep it until
        // they let go, and ask the host again, once.
        hostconn_unlink(cached);
        cached = nullptr;
        looked_again = true;
        continue;
      }
      if (cached == nullptr) CLNT_DESTROY(broker_client);
      return CommunicationFailure(error.re_status, "request broker", host, &broker_address);
    }
    set_comm_error(reply->message);
    if (reply->status != 0) {
      int status = reply->status;
      QORRPC_xdr_free(QORRPC_XDRPROC(QORXDR_MapReply), reply);
      if (cached == nullptr) CLNT_DESTROY(broker_client);
      return status;
    }
    agent_port = reply->port;
    agent_connection = reply->connection;
    mapping = reply->mapping;
    QORRPC_xdr_free(QORRPC_XDRPROC(QORXDR_MapReply), reply);
    break;
  }

  HostLink *broker_link = cached;
  if (broker_link != nullptr) {
    ++broker_link->references;
  } else {
    char *host_copy = CopyText(host);
    broker_link = host_copy != nullptr ? hostconn_add(&broker_address, broker_client) : nullptr;
    if (broker_link == nullptr) {
      free(host_copy);
      Unmap(broker_client, mapping);
      CLNT_DESTROY(broker_client);
      set_comm_error(nullptr);
      return QOR_ERR_NO_MEMORY;
    }
    broker_link->host = host_copy;
    broker_link->broker = 1;
  }

  DbLinkHandle *link = static_cast<DbLinkHandle *>(calloc(1, sizeof(DbLinkHandle)));
  if (link == nullptr) {
    Unmap(broker_link->client, mapping);
    hostconn_release(broker_link);
    set_comm_error(nullptr);
    return QOR_ERR_NO_MEMORY;
  }
  vsaddr agent_address = broker_address;
  agent_address.vsa_type = VSA_TCP;
  agent_address.vsa_port = htons(agent_port);
  HostLink *agent_link = FindAgent(&agent_address);
  int result = 0;
  if (agent_link != nullptr) {
    ++agent_link->references;
  } else {
    CLIENT *agent_client = nullptr;
    int status = establish_connection(&agent_client, 0, &agent_address);
    if (status != 0) {
      result = CommunicationFailure(static_cast<enum clnt_stat>(status), "database agent", host,
                                    &agent_address);
    } else {
      agent_link = hostconn_add(&agent_address, agent_client);
      if (agent_link == nullptr) {
        CLNT_DESTROY(agent_client);
        set_comm_error(nullptr);
        result = QOR_ERR_NO_MEMORY;
      }
    }
  }
  if (result != 0) {
    free(link);
    Unmap(broker_link->client, mapping);
    hostconn_release(broker_link);
    return result;
  }
  link->tag = DBLINK_TAG;
  link->broker = broker_link;
  link->agent = agent_link;
  link->connection = agent_connection;
  link->mapping = mapping;
  *handle = link;
  return 0;
}

int dbdisconnect(DbLinkHandle **handle) {
  dblink_status = RPC_SUCCESS;
  set_comm_error(nullptr);
  DbLinkHandle *link = handle != nullptr ? *handle : nullptr;
  if (link == nullptr || link->tag != DBLINK_TAG) {
    set_comm_error("internal handle table corrupted");
    return QOR_ERR_COMMUNICATION;
  }
  *handle = nullptr;
  int answer = 0;
  CLIENT *broker_client = link->broker != nullptr ? link->broker->client : nullptr;
  bool agent_hangs = false;
  if (link->agent != nullptr && QORRPC_clnt_broken(link->agent->client)) {
    struct rpc_err why;
    CLNT_GETERR(link->agent->client, &why);
    agent_hangs = why.re_status == RPC_TIMEDOUT;
  }
  int *reply = nullptr;
  if (broker_client != nullptr && agent_hangs &&
      UnmapWithoutWaiting(broker_client, link->mapping)) {
    reply = &answer;
  } else if (broker_client != nullptr) {
    reply = mapsv_unmap_1(&link->mapping, broker_client);
  }
  if (reply != nullptr) {
    answer = *reply;
  } else {
    struct rpc_err error;
    error.re_status = RPC_FAILED;
    if (broker_client != nullptr) CLNT_GETERR(broker_client, &error);
    dblink_status = error.re_status != RPC_SUCCESS ? error.re_status : RPC_FAILED;
    set_comm_error(QORRPC_clnt_sperrno(dblink_status));
  }
  link->tag = 0;
  hostconn_release(link->agent);
  hostconn_release(link->broker);
  free(link);
  return dblink_status != RPC_SUCCESS ? QOR_ERR_COMMUNICATION : answer;
}

void agent_link_failed(CLIENT *client) {
  if (client == nullptr) return;
  struct rpc_err error;
  memset(&error, 0, sizeof error);
  CLNT_GETERR(client, &error);
  bool lost = error.re_status == RPC_TIMEDOUT || error.re_status == RPC_CANTRECV ||
              error.re_status == RPC_CANTSEND || QORRPC_clnt_broken(client);
  if (!lost) return;
  // A reply that did not come in time may still come, or never: either way the caller will not
  // wait for it again, and every call behind it would only wait as long once more.
  QORRPC_clnt_break(client);
  for (HostLink *link = firstconn; link != nullptr; link = link->next) {
    if (link->broker == 0 && link->client == client) {
      hostconn_unlink(link);
      break;
    }
  }
}

handle_t get_db_handle(DbLinkHandle *handle) {
  return handle != nullptr && handle->tag == DBLINK_TAG ? handle->connection : 0;
}

CLIENT *get_rpc_handle(DbLinkHandle *handle) {
  return handle != nullptr && handle->tag == DBLINK_TAG && handle->agent != nullptr
             ? handle->agent->client
             : nullptr;
}

}  // extern "C"
