// Tests of address records, protocol names and the start-up of the address layer.
#include "qornet/vsa.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "qornet/gv.h"
#include "rpc/xdr_rec.h"

namespace {

// Checks address records, protocol names and the loading of settings through the public functions.
// Records built by the helper below hold the port in network order, so tests convert it before
// comparing it with a plain number. Several tests fill a structure with a non-zero pattern first,
// to tell a call that clears its output from one that leaves it alone. The start-up test changes
// process-wide settings by way of a temporary file.
vsaddr tcp_address(const char *dotted, int port) {
  vsaddr a;
  vsa_init_address(&a, VSA_TCP);
  inet_pton(AF_INET, dotted, &a.vsa_ipaddr);
  a.vsa_port = htons(static_cast<uint16_t>(port));
  return a;
}

TEST(AddressRecords, LayoutAndComparisons) {
  static_assert(sizeof(vsaddr) == 28, "seven 32-bit words");
  vsaddr a = tcp_address("10.1.2.3", 60001);
  vsaddr b = tcp_address("10.1.2.3", 60001);
  vsaddr c = tcp_address("10.1.2.3", 60002);
  EXPECT_EQ(vsa_same_address(&a, &b), 1);
  EXPECT_EQ(vsa_same_address(&a, &c), 0);
  EXPECT_EQ(vsa_same_machine(&a, &c), 1);
  // Only the type differs from a, which is enough to make the addresses unequal.
  vsaddr udp = a;
  udp.vsa_type = VSA_UDP;
  EXPECT_EQ(vsa_same_address(&a, &udp), 0);
  vsaddr spx1, spx2;
  vsa_init_address(&spx1, VSA_SPX);
  vsa_init_address(&spx2, VSA_SPX);
  // Both records hold the same bytes, yet they do not count as equal, because comparison is
  // limited to UDP and TCP.
  EXPECT_EQ(vsa_same_address(&spx1, &spx2), 0);
  EXPECT_EQ(vsa_same_machine(&spx1, &spx2), 0);
}

TEST(AddressRecords, SocketAddressConversions) {
  vsaddr a = tcp_address("10.1.2.3", 60001);
  netaddr n;
  ASSERT_EQ(vsa_vsaddr_to_netaddr(&a, &n), 0);
  EXPECT_EQ(n.sin_family, AF_INET);
  EXPECT_EQ(ntohs(n.sin_port), 60001);
  EXPECT_EQ(ntohl(n.sin_addr.s_addr), 0x0A010203u);
  vsaddr back;
  // The type comes from the argument, so an address that began as TCP can come back as UDP.
  ASSERT_EQ(vsa_netaddr_to_vsaddr(&n, VSA_UDP, &back), 0);
  EXPECT_EQ(back.vsa_type, VSA_UDP);
  EXPECT_EQ(back.vsa_port, a.vsa_port);
  EXPECT_EQ(vsa_netaddr_to_vsaddr(&n, VSA_SPX, &back), -1);
  EXPECT_EQ(back.vsa_type, VSA_SPX);
  EXPECT_EQ(back.vsa_u.words[0], 0u);
  netaddr untouched;
  memset(&untouched, 0x55, sizeof untouched);
  EXPECT_EQ(vsa_vsaddr_to_netaddr(&back, &untouched), -1);
  // The pattern has two equal bytes, so the comparison holds in either byte order and shows that
  // nothing was written.
  EXPECT_EQ(untouched.sin_port, 0x5555);
  EXPECT_EQ(vsa_netaddr_length(VSA_TCP), 16);
  EXPECT_EQ(vsa_netaddr_length(VSA_SPX), 0);
}

TEST(AddressRecords, PrintableFormsAndHostNames) {
  vsaddr a = tcp_address("10.1.2.3", 60001);
  EXPECT_STREQ(vsa_vsaddr_to_print(&a, 1), "10.1.2.3.60001");
  vsaddr spx;
  vsa_init_address(&spx, VSA_SPX);
  EXPECT_STREQ(vsa_vsaddr_to_print(&spx, 0), "unknown");
  EXPECT_STREQ(vsa_vsaddr_to_print(&spx, 1), "unknown");

  vsaddr local = tcp_address("127.0.0.1", 0);
  char name[64];
  ASSERT_EQ(vsa_vsaddr_to_hostname(&local, name, sizeof name), 0);
  std::string full = name;
  ASSERT_FALSE(full.empty());
  char cut[5];
  ASSERT_EQ(vsa_vsaddr_to_hostname(&local, cut, sizeof cut), 0);
  // Five bytes leave room for four characters and the terminator.
  EXPECT_EQ(std::string(cut), full.substr(0, 4));
  EXPECT_EQ(std::string(vsa_vsaddr_to_print(&local, 0)), full);
  EXPECT_EQ(vsa_vsaddr_to_hostname(&spx, name, sizeof name), -1);

  vsaddr looked_up;
  ASSERT_EQ(vsa_hostname_to_vsaddr("192.168.7.9", VSA_UDP, &looked_up), 0);
  EXPECT_EQ(ntohl(looked_up.vsa_ipaddr.s_addr), 0xC0A80709u);
  EXPECT_EQ(looked_up.vsa_port, 0);
  ASSERT_EQ(vsa_hostname_to_vsaddr("localhost", VSA_TCP, &looked_up), 0);
  EXPECT_EQ(ntohl(looked_up.vsa_ipaddr.s_addr), 0x7F000001u);
  vsaddr spx_lookup;
  memset(&spx_lookup, 0x77, sizeof spx_lookup);
  // The type is checked before the text is parsed, so even a valid dotted address is refused for
  // SPX.
  EXPECT_EQ(vsa_hostname_to_vsaddr("127.0.0.1", VSA_SPX, &spx_lookup), -1);
  EXPECT_EQ(spx_lookup.vsa_type, VSA_SPX);
  EXPECT_EQ(spx_lookup.vsa_u.words[0], 0u);
}

TEST(ProtocolNames, LookupListAndDefault) {
  for (const char *name : {"tcp", "TCP", "tcp/ip", "Tcp/Ip"}) EXPECT_EQ(vsa_getprotobyname(name), VSA_TCP) << name;
  EXPECT_EQ(vsa_getprotobyname("spx"), 0);
  EXPECT_EQ(vsa_getprotobyname(nullptr), 0);
  char *list = vsa_getprotolist();
  EXPECT_STREQ(list, "TCP");
  free(list);
  EXPECT_EQ(vsa_getdefaultproto(), VSA_TCP);
}

TEST(AddressLayerStart, LoadsScramblingAndPortRange) {
  char path[] = "/tmp/vsa_test.XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // Only the unique name is needed from mkstemp; the stream below opens the file again by its
  // path.
  close(fd);
  std::ofstream(path) << "[Communications]\nDataEncryption=Yes\n[Protocol TCP]\nPortLow=5000\nPortHigh=0x1400\n";
  gv_init(path);
  EXPECT_EQ(vsa_init(), 0);
  EXPECT_EQ(QORRPC__xdr_crypt, 1);
  EXPECT_EQ(tcp_port_low, 5000);
  // The file gives this limit in hexadecimal: 0x1400 is 5120.
  EXPECT_EQ(tcp_port_high, 5120);
  // The file sets neither the multiplier nor the mask, so these values show what is loaded when a
  // setting is absent from it.
  EXPECT_EQ(QORRPC__xdr_crypt_multiplier, 1103515245u);
  EXPECT_EQ(QORRPC__xdr_crypt_mask, 0x5A3C96E1u);
  gv_done();
  // A second start overwrites the earlier copies, so encryption, switched on by the file, reads as
  // off once the global values are closed.
  EXPECT_EQ(vsa_init(), 0);
  EXPECT_EQ(QORRPC__xdr_crypt, 0);
  EXPECT_EQ(vsa_done(), 0);
  unlink(path);
}

}  // namespace
