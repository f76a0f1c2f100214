// A request broker for the driver's tests on the platform's RPC library: map and unmap over TCP
// with rpcgen's records, getport over a plain datagram socket so that it can also keep quiet or
// be spoofed, and a record file of every request.
#include "mapsv_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <rpc/rpc.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "reference.h"

namespace mapsv_peer {
namespace {

// Runs a small RPC server in a forked child and lets the parent find out what it was asked. Start
// binds the sockets and forks; the child stays in Serve, which passes TCP requests to Dispatch
// through the RPC library and answers UDP ones in ServeDatagram. The two processes share no memory
// after the fork: the child appends tab-separated lines to the record file, and Maps, Unmaps and
// Getports parse them back. The globals here are set and used in the child only, apart from their
// initial values.
const Options *g_options = nullptr;
size_t g_next_reply = 0;
FILE *g_record = nullptr;
volatile sig_atomic_t g_drop = 0;  // asked to close every client link

// Only sets a flag, since shutting sockets and writing the record are not fit for a signal
// handler; the loop in Serve does that work.
void OnDrop(int) { g_drop = 1; }

// Binds to port 0 on loopback, so the system picks a free port, which getsockname then reads back.
// On failure the socket is closed, -1 is returned and *port is left alone.
int BoundSocket(int type, uint16_t *port) {
  int fd = socket(AF_INET, type, 0);
  if (fd < 0) return -1;
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof sin;
  if (bind(fd, reinterpret_cast<sockaddr *>(&sin), sizeof sin) != 0 ||
      (type == SOCK_STREAM && listen(fd, 8) != 0) ||
      getsockname(fd, reinterpret_cast<sockaddr *>(&sin), &length) != 0) {
    close(fd);
    return -1;
  }
  *port = ntohs(sin.sin_port);
  return fd;
}

// Keeps one request on one line with a fixed number of fields: a null text becomes \N, which Text
// turns back into an empty optional, and tabs and newlines become spaces, so "a<tab>b" is recorded
// as "a b".
std::string Field(const char *text) {
  if (text == nullptr) return "\\N";
  std::string out;
  for (const char *p = text; *p != '\0'; ++p) out += (*p == '\t' || *p == '\n') ? ' ' : *p;
  return out;
}

void Record(const std::string &line) {
  fprintf(g_record, "%s\n", line.c_str());
  // Flushing each line lets the parent read it while the server still runs, and means the SIGKILL
  // in Stop loses no finished line.
  fflush(g_record);
}

bool_t NoData(XDR *, void *) { return TRUE; }

void Dispatch(struct svc_req *request, SVCXPRT *xprt) {
  switch (request->rq_proc) {
    case 0:
      svc_sendreply(xprt, reinterpret_cast<xdrproc_t>(NoData), nullptr);
      return;
    case 1: {
      ref_MapCall call{};
      if (!svc_getargs(xprt, reinterpret_cast<xdrproc_t>(xdr_ref_MapCall),
                       reinterpret_cast<char *>(&call))) {
        svcerr_decode(xprt);
        return;
      }
      std::ostringstream line;
      line << "map\t" << Field(call.server_type) << '\t' << Field(call.database) << '\t'
           << Field(call.options) << '\t' << Field(call.server_options) << '\t'
           << Field(call.user) << '\t' << Field(call.password) << '\t' << call.read_only << '\t'
           << call.login_timeout << '\t' << Field(call.system) << '\t' << Field(call.spare1)
           << '\t' << Field(call.spare2) << '\t' << call.pid;
      Record(line.str());
      Reply wanted;
      if (!g_options->replies.empty()) {
        // With two replies, the first map takes index 0, the second index 1, and the third min(2,
        // 1) = 1 again. An empty list leaves the default Reply.
        size_t index = std::min(g_next_reply, g_options->replies.size() - 1);
        wanted = g_options->replies[index];
        ++g_next_reply;
      }
      ref_MapReply answer{};
      answer.status = wanted.status;
      std::string message = wanted.message.value_or("");
      // The answer only points into the local string, which must therefore live until
      // svc_sendreply has encoded it. An unset message goes out as a null pointer, not as an empty
      // text.
      answer.message = wanted.message ? const_cast<char *>(message.c_str()) : nullptr;
      answer.port = wanted.port;
      answer.connection = wanted.connection;
      answer.mapping = wanted.mapping;
      svc_sendreply(xprt, reinterpret_cast<xdrproc_t>(xdr_ref_MapReply),
                    reinterpret_cast<char *>(&answer));
      // Releases the texts svc_getargs allocated while decoding; call must not be read after this.
      svc_freeargs(xprt, reinterpret_cast<xdrproc_t>(xdr_ref_MapCall),
                   reinterpret_cast<char *>(&call));
      return;
    }
    case 2: {
      u_int mapping = 0;
      if (!svc_getargs(xprt, reinterpret_cast<xdrproc_t>(xdr_u_int),
                       reinterpret_cast<char *>(&mapping))) {
        svcerr_decode(xprt);
        return;
      }
      char text[32];
      // Written in hexadecimal, so Unmaps has to parse with base 16: 255 becomes 000000ff and
      // reads back as 255.
      snprintf(text, sizeof text, "unmap\t%08x", mapping);
      Record(text);
      int answer = g_options->unmap_answer;
      svc_sendreply(xprt, reinterpret_cast<xdrproc_t>(xdr_int), reinterpret_cast<char *>(&answer));
      return;
    }
    default:
      svcerr_noproc(xprt);
  }
}

// Reads a big-endian word, the byte order of XDR: 00 04 94 f0 gives 300272.
uint32_t Load(const unsigned char *p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

void Store(unsigned char *p, uint32_t value) {
  p[0] = static_cast<unsigned char>(value >> 24);
  p[1] = static_cast<unsigned char>(value >> 16);
  p[2] = static_cast<unsigned char>(value >> 8);
  p[3] = static_cast<unsigned char>(value);
}

// One getport datagram, answered by hand: xid, reply, accepted, null verifier, success, port.
void ServeDatagram(int udp, int spoof, uint16_t tcp_port) {
  unsigned char in[512];
  sockaddr_in from{};
  socklen_t from_length = sizeof from;
  ssize_t n = recvfrom(udp, in, sizeof in, 0, reinterpret_cast<sockaddr *>(&from), &from_length);
  // Six words of four bytes make the 24 needed here. The words tested are the message type (0 is a
  // call), program, version and procedure; anything else is dropped without a record.
  if (n < 24 || Load(in + 4) != 0 || Load(in + 12) != 300272 || Load(in + 16) != 1 ||
      Load(in + 20) != 5) {
    return;
  }
  Record("getport");
  // The request is already recorded, so Getports counts it even when no answer is sent.
  if (g_options->getport == Getport::kSilent) return;
  unsigned char out[28];
  // The transaction id is copied back untouched, as the client matches replies to calls by it.
  memcpy(out, in, 4);
  Store(out + 4, 1);
  Store(out + 8, 0);
  Store(out + 12, 0);
  Store(out + 16, 0);
  Store(out + 20, 0);
  if (g_options->getport == Getport::kSpoofFirst) {
    Store(out + 24, 1);
    // Sent from the second socket, so its source port differs from the one the client asked; the
    // real answer follows from udp.
    sendto(spoof, out, sizeof out, 0, reinterpret_cast<sockaddr *>(&from), from_length);
  }
  Store(out + 24, tcp_port);
  sendto(udp, out, sizeof out, 0, reinterpret_cast<sockaddr *>(&from), from_length);
}

[[noreturn]] void Serve(int tcp, int udp, uint16_t tcp_port) {
  uint16_t spoof_port = 0;
  int spoof = BoundSocket(SOCK_DGRAM, &spoof_port);
  SVCXPRT *stream = svctcp_create(tcp, 0, 0);
  // Protocol 0: served on this socket without asking the port-mapper.
  if (spoof < 0 || stream == nullptr ||
      !svc_register(stream, 300272, 1, Dispatch, 0)) {
    // Leaves without the exit handlers and stream flushing the child inherited from the parent.
    _exit(2);
  }
  alarm(300);  // never outlive a test run that forgot it
  signal(SIGUSR1, OnDrop);
  // A client may close its link before the answer to its last request is written, as brokers
  // must allow.
  signal(SIGPIPE, SIG_IGN);
  for (;;) {
    if (g_drop) {
      // Between two requests: every connection but the listener is shut; the library notices
      // the end of each and lets it go.
      g_drop = 0;
      for (int i = 0; i < svc_max_pollfd; ++i) {
        // Uses shutdown, not close, because the library still owns these descriptors. Negative
        // entries are unused slots, and sparing tcp keeps new clients able to connect.
        if (svc_pollfd[i].fd >= 0 && svc_pollfd[i].fd != tcp) shutdown(svc_pollfd[i].fd, SHUT_RDWR);
      }
      Record("dropped");
    }
    // Polls a copy, because the library changes its own array as links open and close. The UDP
    // socket goes last so that it can be checked with back() and removed before the library sees
    // the list.
    std::vector<pollfd> fds(svc_pollfd, svc_pollfd + svc_max_pollfd);
    fds.push_back(pollfd{udp, POLLIN, 0});
    // The 50 ms limit bounds how long a drop request can go unnoticed if the signal lands just
    // before poll. An interrupted poll returns -1 and also goes back to the flag.
    int ready = poll(fds.data(), fds.size(), 50);
    if (ready <= 0) continue;
    if (fds.back().revents != 0) {
      ServeDatagram(udp, spoof, tcp_port);
      // The library is told how many of its own descriptors are ready, so the UDP one is taken off
      // the count.
      --ready;
    }
    fds.pop_back();
    if (ready > 0) svc_getreq_poll(fds.data(), ready);
  }
}

std::vector<std::string> Lines(const Peer &peer, const std::string &kind) {
  std::ifstream in(peer.record_path);
  std::vector<std::string> out;
  std::string line;
  while (std::getline(in, line)) {
    // The kind must be the whole first field: "getport" matches a bare line, and "map" matches
    // only when a tab or the line's end follows it.
    if (line.compare(0, kind.size(), kind) == 0 &&
        (line.size() == kind.size() || line[kind.size()] == '\t')) {
      out.push_back(line);
    }
  }
  return out;
}

// Empty fields between tabs are kept, but getline yields none after a final tab. Map lines end in
// the pid, so their count is unaffected.
std::vector<std::string> Split(const std::string &line) {
  std::vector<std::string> fields;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, '\t')) fields.push_back(field);
  return fields;
}

std::optional<std::string> Text(const std::string &field) {
  if (field == "\\N") return std::nullopt;
  return field;
}

}  // namespace

bool Start(const Options &options, Peer *peer) {
  peer->record_path = options.record_path;
  FILE *record = fopen(options.record_path.c_str(), "w");
  if (record == nullptr) return false;
  int tcp = BoundSocket(SOCK_STREAM, &peer->tcp_port);
  int udp = BoundSocket(SOCK_DGRAM, &peer->udp_port);
  if (tcp < 0 || udp < 0) {
    if (tcp >= 0) close(tcp);
    if (udp >= 0) close(udp);
    fclose(record);
    return false;
  }
  // Output still buffered at the fork would exist in both processes and could be written twice.
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    g_options = &options;
    g_record = record;
    // Never returns, so the child does not reach the parent's code below.
    Serve(tcp, udp, peer->tcp_port);
  }
  // The parent drops its copies. The listener was set up before the fork, so clients can connect
  // as soon as Start returns, even if the child is not yet polling.
  close(tcp);
  close(udp);
  fclose(record);
  if (pid < 0) return false;
  peer->pid = pid;
  return true;
}

void Stop(Peer *peer) {
  if (peer->pid <= 0) return;
  kill(peer->pid, SIGKILL);
  waitpid(peer->pid, nullptr, 0);
  // Makes a second Stop harmless, and keeps a reaped pid, which the system may reuse, from being
  // signalled. The record file stays readable.
  peer->pid = -1;
}

std::vector<MapRecord> Maps(const Peer &peer) {
  std::vector<MapRecord> out;
  for (const std::string &line : Lines(peer, "map")) {
    std::vector<std::string> f = Split(line);
    // The word "map" plus twelve values; other lines, such as one only partly written, are
    // skipped.
    if (f.size() != 13) continue;
    MapRecord r;
    r.server_type = Text(f[1]);
    r.database = Text(f[2]);
    r.options = Text(f[3]);
    r.server_options = Text(f[4]);
    r.user = Text(f[5]);
    r.password = Text(f[6]);
    r.read_only = f[7] != "0";
    r.login_timeout = static_cast<uint32_t>(std::stoul(f[8]));
    r.system = Text(f[9]);
    r.spare1 = Text(f[10]);
    r.spare2 = Text(f[11]);
    r.pid = static_cast<uint32_t>(std::stoul(f[12]));
    out.push_back(r);
  }
  return out;
}

std::vector<uint32_t> Unmaps(const Peer &peer) {
  std::vector<uint32_t> out;
  for (const std::string &line : Lines(peer, "unmap")) {
    std::vector<std::string> f = Split(line);
    if (f.size() == 2) out.push_back(static_cast<uint32_t>(std::stoul(f[1], nullptr, 16)));
  }
  return out;
}

int Getports(const Peer &peer) { return static_cast<int>(Lines(peer, "getport").size()); }

bool DropLinks(const Peer &peer) {
  // Counted before the signal, so that the record of an earlier drop is not taken for this one.
  // The wait then lasts about five seconds at most, 500 tries of 10 ms.
  size_t before = Lines(peer, "dropped").size();
  if (peer.pid <= 0 || kill(peer.pid, SIGUSR1) != 0) return false;
  for (int i = 0; i < 500; ++i) {
    if (Lines(peer, "dropped").size() > before) {
      usleep(20000);  // the closing handshake reaches the client's socket
      return true;
    }
    usleep(10000);
  }
  return false;
}

}  // namespace mapsv_peer
