// The JDBC agent program: its start-up, transports and the build-url mode.
#ifndef AGENTS_JDBC_JDBC_AGENT_H
#define AGENTS_JDBC_JDBC_AGENT_H

#include "rpc/svc.h"

extern "C" {
// Creates the transports of f_internal and registers program 300273 version 1 and program
// 300272 version 2 on each, without the port-mapper; 1, or 0 after logging the failed entry.
int svc_install(void);
// The dbsv dispatcher of this program: procedures 4 to 7 log and answer success.
void dbsvprog_2(struct svc_req *request, SVCXPRT *transport);
}

// Prints "jdbc:corvane://ADDRESS:PORT/SOURCE" for the broker named by f_build_url; the status.
int build_url(void);
// The program's steps; returns only if the loop ends.
int jdbc_agent_main(int argc, char **argv);

#endif
