// Which client link each server and connection opened through the dispatcher belongs to, and the
// end of those whose link has gone and that no other link takes over.
#ifndef DBSV_SESSIONS_H
#define DBSV_SESSIONS_H

#include "dbsv/driver_api.h"
#include "rpc/svc.h"

#ifdef __cplusplus
extern "C" {
#endif

// A server (is_server 1) or a connection of `server` opened by the call; it belongs to the call's
// TCP link. Opened over UDP it belongs to no link and lives until ended or the agent ends.
void dbsv_session_opened(handle_t handle, int is_server, handle_t server, struct svc_req *request);
// Ended by its own call or by the agent: forgotten, with the cursors of a connection.
void dbsv_session_ended(handle_t handle);
void dbsv_cursor_opened(handle_t cursor, handle_t connection);
void dbsv_cursor_ended(handle_t cursor);
// Every decoded call, with the handle it names (0: none). A link that names a server, a
// connection or a cursor of one takes that connection (and its server) over.
void dbsv_session_call(struct svc_req *request, handle_t named);

// The close hook of the links. The sessions of a closed link are ended once the grace period
// (agent_grace_period; never when negative) has passed unless a link takes them over. A link
// that only opened servers and connections (as the broker's does) hands them to the next link
// that opens after it and has made no call yet: the application's own.
void dbsv_session_link_closed(SVCXPRT *transport);
// The keep hook: 1 for a link that holds a session it opened or used, so that the idle time-out
// leaves it alone. A link handed sessions it has not used yet is still closed when silent.
int dbsv_session_link_holds(SVCXPRT *transport);
// Hands over and ends what is due; answers the number of sessions some link holds (handed ones
// counted) and sets *wait_ms to the time until the next session falls due (-1: none).
int dbsv_session_sweep(int *wait_ms);
// Installs the two hooks above in the runtime and the sweep in the agent's loop.
void dbsv_sessions_install(void);

#ifdef __cplusplus
}
#endif

#endif
