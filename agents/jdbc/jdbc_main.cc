// Entry point of jdbc_agent.
#include "agents/jdbc/jdbc_agent.h"

int main(int argc, char **argv) { return jdbc_agent_main(argc, argv); }
