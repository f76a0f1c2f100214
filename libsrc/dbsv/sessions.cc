// The link that owns each server and connection of the dispatcher, hand-over from the broker's
// link to the application's, take-over by use, and the end of sessions nobody can reach.
#include "dbsv/sessions.h"

#include <time.h>

#include <map>
#include <vector>

#include "dbsv/agent.h"
#include "dbsv/dispatch.h"
#include "util/log.h"

namespace {

struct Session {
  bool is_server = false;
  handle_t server = 0;         // a connection's server
  unsigned long owner = 0;     // link id; 0: none
  bool handed = false;         // given to a link that has not used it yet
  int64_t orphaned_at = -1;    // when its link closed; -1 while it has one (or never had)
  unsigned long handed_after = 0;  // left by a link that only opened sessions: a newer one takes it
  unsigned long calls_then = 0;    // calls the agent had received when its link closed
};

std::map<handle_t, Session> g_sessions;
std::map<handle_t, handle_t> g_cursor_connection;
// Links that made a call other than opening a server or a connection.
std::map<unsigned long, bool> g_links_that_worked;

int64_t NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

unsigned long LinkOf(struct svc_req *request) {
  return request != nullptr ? QORRPC_svctcp_link_id(request->rq_xprt) : 0;
}

void Take(Session *s, unsigned long link, bool handed) {
  s->owner = link;
  s->handed = handed;
  s->orphaned_at = -1;
  s->handed_after = 0;
}

void TakeByUse(handle_t handle, unsigned long link) {
  auto it = g_sessions.find(handle);
  if (it == g_sessions.end()) return;
  Take(&it->second, link, false);
  if (!it->second.is_server) {
    auto server = g_sessions.find(it->second.server);
    if (server != g_sessions.end()) Take(&server->second, link, false);
  }
}

// The newest link that came after `after` and has made no call yet.
struct FreshLink {
  unsigned long after;
  unsigned long found;
};

void VisitFresh(SVCXPRT *transport, void *context) {
  FreshLink *fresh = static_cast<FreshLink *>(context);
  unsigned long id = QORRPC_svctcp_link_id(transport);
  if (id > fresh->after && QORRPC_svctcp_link_calls(transport) == 0) fresh->found = id;
}

void HandOver() {
  for (auto &entry : g_sessions) {
    Session &s = entry.second;
    if (s.handed_after == 0) continue;
    FreshLink fresh{s.handed_after, 0};
    QORRPC_svctcp_for_each_link(VisitFresh, &fresh);
    if (fresh.found != 0) Take(&s, fresh.found, true);
  }
}

bool HasConnections(handle_t server) {
  for (const auto &entry : g_sessions) {
    if (!entry.second.is_server && entry.second.server == server) return true;
  }
  return false;
}

}  // namespace

extern "C" {

void dbsv_session_opened(handle_t handle, int is_server, handle_t server,
                         struct svc_req *request) {
  Session s;
  s.is_server = is_server != 0;
  s.server = server;
  s.owner = LinkOf(request);
  g_sessions[handle] = s;
}

void dbsv_session_ended(handle_t handle) {
  g_sessions.erase(handle);
  for (auto it = g_cursor_connection.begin(); it != g_cursor_connection.end();) {
    it = it->second == handle ? g_cursor_connection.erase(it) : std::next(it);
  }
}

void dbsv_cursor_opened(handle_t cursor, handle_t connection) {
  g_cursor_connection[cursor] = connection;
}

void dbsv_cursor_ended(handle_t cursor) { g_cursor_connection.erase(cursor); }

void dbsv_session_call(struct svc_req *request, handle_t named) {
  unsigned long link = LinkOf(request);
  if (link == 0) return;
  if (request->rq_proc != DBSV_SERVER && request->rq_proc != DBSV_CONNECT) {
    g_links_that_worked[link] = true;
  }
  if (named == 0) return;
  auto cursor = g_cursor_connection.find(named);
  TakeByUse(cursor != g_cursor_connection.end() ? cursor->second : named, link);
}

void dbsv_session_link_closed(SVCXPRT *transport) {
  unsigned long link = QORRPC_svctcp_link_id(transport);
  if (link == 0) return;
  auto worked = g_links_that_worked.find(link);
  bool only_opened = worked == g_links_that_worked.end();
  if (!only_opened) g_links_that_worked.erase(worked);
  int64_t now = NowMs();
  bool any = false;
  for (auto &entry : g_sessions) {
    Session &s = entry.second;
    if (s.owner != link) continue;
    // Handed sessions the link never used go on as they came: a handed link made no call.
    s.owner = 0;
    s.handed = false;
    s.orphaned_at = now;
    s.handed_after = only_opened ? link : 0;
    s.calls_then = QORRPC_svctcp_calls_received();
    any = true;
  }
  if (any && only_opened) HandOver();
}

int dbsv_session_link_holds(SVCXPRT *transport) {
  unsigned long link = QORRPC_svctcp_link_id(transport);
  if (link == 0) return 0;
  for (const auto &entry : g_sessions) {
    if (entry.second.owner == link && !entry.second.handed) return 1;
  }
  return 0;
}

int dbsv_session_sweep(int *wait_ms) {
  *wait_ms = -1;
  bool any_handed = false, any_orphaned = false;
  for (const auto &entry : g_sessions) {
    any_handed = any_handed || entry.second.handed_after != 0;
    any_orphaned = any_orphaned || entry.second.orphaned_at >= 0;
  }
  if (any_handed) HandOver();
  int held = 0;
  for (const auto &entry : g_sessions) {
    if (entry.second.owner != 0) ++held;
  }
  if (any_orphaned && agent_grace_period >= 0) {
    // With no link holding anything or calling since the session's link closed, the agent's own
    // end (after the same grace period) ends every session at once and says so; ending them
    // here first would only split the count. The links are looked at only when orphans wait.
    bool agent_may_end = held == 0 && QORRPC_svctcp_busy_link_count() == 0;
    unsigned long calls_now = QORRPC_svctcp_calls_received();
    int64_t now = NowMs();
    int64_t grace = static_cast<int64_t>(agent_grace_period) * 1000;
    std::vector<handle_t> connections, servers;
    int64_t next = -1;
    for (const auto &entry : g_sessions) {
      const Session &s = entry.second;
      if (s.orphaned_at < 0) continue;
      if (agent_may_end && s.calls_then == calls_now) continue;
      int64_t left = s.orphaned_at + grace - now;
      if (left <= 0) {
        (s.is_server ? servers : connections).push_back(entry.first);
      } else if (next < 0 || left < next) {
        next = left;
      }
    }
    // Connections go before their servers, as a client's own disconnect would end them.
    for (handle_t connection : connections) {
      handle_t handle = connection;
      errcode_t code = *dbsv_endconnect_2_svc(&handle, nullptr);
      if (code == 0) {
        logit(LEVEL_INFO, LOG_HERE, "connection %08x: its link closed %d s ago, ended",
              static_cast<unsigned>(connection), agent_grace_period);
      } else {
        logit(LEVEL_WARNING, LOG_HERE,
              "connection %08x of a closed link: end failed with %d; kept until the agent ends",
              static_cast<unsigned>(connection), static_cast<int>(code));
        auto it = g_sessions.find(connection);
        if (it != g_sessions.end()) it->second.orphaned_at = -1;
      }
    }
    for (handle_t server : servers) {
      auto it = g_sessions.find(server);
      if (it == g_sessions.end()) continue;
      // A server whose connections another link took over stays for them; it is looked at again
      // when they end.
      if (HasConnections(server)) {
        it->second.orphaned_at = -1;
        continue;
      }
      handle_t handle = server;
      if (*dbsv_endserver_2_svc(&handle, nullptr) != 0) {
        it = g_sessions.find(server);
        if (it != g_sessions.end()) it->second.orphaned_at = -1;
      }
    }
    if (next >= 0) *wait_ms = static_cast<int>(next > 0x7FFFFFFF ? 0x7FFFFFFF : next);
  }
  return held;
}

void dbsv_sessions_install(void) {
  QORRPC_svctcp_set_layer_close_hook(dbsv_session_link_closed);
  QORRPC_svctcp_set_keep_hook(dbsv_session_link_holds);
  agent_link_sweep_hook = dbsv_session_sweep;
}

}  // extern "C"
