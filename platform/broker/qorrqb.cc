// Entry point of the request broker stand-in.
#include "broker.h"

int main(int argc, char **argv) { return broker::BrokerMain(argc, argv); }
