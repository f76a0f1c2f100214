// Test peer: libtirpc and rpcgen output encoding the protocol's records independently of our XDR
// layer, reached through types that never include either XDR header.
#ifndef SHARE_TIRPC_REFERENCE_H
#define SHARE_TIRPC_REFERENCE_H

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

#include "share/dataset.h"

namespace tirpc_ref {

using Bytes = std::vector<unsigned char>;
using Text = std::optional<std::string>; // a protocol String; nullopt is the NULL text

// ---- Scalars and String ----
enum class Scalar { Sgn8, Uns8, Sgn16, Uns16, Sgn32, Uns32, Flt32, Flt64 };
// value holds the host value of the scalar's own width (int8_t for Sgn8, float for Flt32, ...).
bool encode_scalar(Scalar kind, const void *value, Bytes *out);
bool decode_scalar(Scalar kind, const Bytes &in, void *value);
bool encode_string(const Text &text, Bytes *out);
bool decode_string(const Bytes &in, Text *text);

// ---- Data sets, as they look on the wire ----
struct WireValue {
  uint64_t bits = 0;           // scalars: the value's bits (double as IEEE bits)
  std::vector<int64_t> parts;  // date, time, timestamp fields in wire order
  Bytes bytes;                 // fixed-length, long and prefixed values
};
struct WireColumn {
  int32_t ctype = 0;           // as sent
  uint32_t element_length = 0; // as sent
  std::vector<int16_t> indicators;
  std::vector<WireValue> values; // one per row; meaningful where the indicator is 0
};
struct WireDataset {
  uint16_t columns = 0;
  uint16_t rows = 0;
  std::vector<WireColumn> cols;
};
struct WireRowSet {
  int32_t count = 0;
  WireDataset data;
  std::vector<uint16_t> statuses;
};

bool encode_dataset(const WireDataset &set, Bytes *out);
bool decode_dataset(const Bytes &in, WireDataset *set);
bool encode_rowset(const WireRowSet &rowset, Bytes *out);
bool decode_rowset(const Bytes &in, WireRowSet *rowset);

// ---- Descriptions (rpcgen) ----
bool encode_coldesc(const Coldesc &coldesc, Bytes *out);
bool decode_coldesc(const Bytes &in, Coldesc *coldesc); // aux texts: malloc'd, caller frees
bool encode_bindesc(const Bindesc &bindesc, Bytes *out);
bool decode_bindesc(const Bytes &in, Bindesc *bindesc);

// ---- dbsv records (rpcgen) ----
bool encode_call_prepare(uint32_t cursor, const std::string &text, Bytes *out);
bool decode_call_prepare(const Bytes &in, uint32_t *cursor, std::string *text);
bool encode_call_parameters(uint32_t cursor, const WireDataset *values, Bytes *out);
bool decode_call_parameters(const Bytes &in, uint32_t *cursor, std::optional<WireDataset> *values);
bool encode_call_fetch(uint32_t cursor, uint16_t rows, Bytes *out);
bool encode_datasetres(int32_t result, const WireDataset &data, Bytes *out);
bool decode_datasetres(const Bytes &in, int32_t *result, WireDataset *data);
bool encode_call_extendedfetch(uint32_t cursor, int32_t first_row, Bytes *out);
bool encode_xfetchres(int32_t result, const WireRowSet *rowset, uint32_t rows, int32_t total,
                      Bytes *out);
bool decode_xfetchres(const Bytes &in, int32_t *result, std::optional<WireRowSet> *rowset,
                      uint32_t *rows, int32_t *total);
bool encode_call_tables(uint32_t cursor, const std::vector<Text> *args, Bytes *out);
bool decode_call_tables(const Bytes &in, uint32_t *cursor, std::optional<std::vector<Text>> *args);
bool encode_call_bind(uint32_t cursor, const std::vector<Bindesc> &binds, Bytes *out);
bool encode_coldescres(int32_t result, const std::vector<Coldesc> &columns, Bytes *out);
bool encode_errinfores(int32_t result, int32_t native_error, const std::vector<Text> &texts,
                       Bytes *out);
bool decode_errinfores(const Bytes &in, int32_t *result, int32_t *native_error,
                       std::vector<Text> *texts);
struct ConnectFields {
  Text host, server_options, server_type, database, dsn, options;
  bool read_only = false;
  Text user, password;
  uint16_t login_timeout = 0;
  Text protocol;
  uint16_t unused = 0;
};
bool encode_call_connect(uint32_t server, const ConnectFields *connect, Bytes *out);
bool decode_call_connect(const Bytes &in, uint32_t *server, std::optional<ConnectFields> *connect);
bool encode_setposres(int32_t result, const std::vector<uint16_t> &statuses, Bytes *out);

// ---- mapsv records (rpcgen) ----
struct MapCallFields {
  Text server_type, database, options, server_options, user, password;
  bool read_only = false;
  uint32_t login_timeout = 0;
  Text system, spare1, spare2;
  uint32_t pid = 0;
};
struct MapReplyFields {
  int32_t status = 0;
  Text message;
  uint16_t port = 0;
  uint32_t connection = 0;
  uint32_t mapping = 0;
  bool spare = false;
};
bool encode_mapcall(const MapCallFields &call, Bytes *out);
bool decode_mapcall(const Bytes &in, MapCallFields *call);
bool encode_mapreply(const MapReplyFields &reply, Bytes *out);
bool decode_mapreply(const Bytes &in, MapReplyFields *reply);

}  // namespace tirpc_ref



namespace tirpc_ref {

// The same data set work as QORXDR_Dataset, done value by value with libtirpc's primitives over
// its memory stream: the reference the benchmark measures against. Encode answers the bytes
// written (0 on failure); decode fills a zeroed set (release with Dataset_Done).
unsigned direct_encode_dataset(const Dataset &set, char *buffer, unsigned size);
bool direct_decode_dataset(const char *buffer, unsigned size, Dataset *set);

}  // namespace tirpc_ref
namespace tirpc_ref {

// A broker stand-in for the stub tests: a child process serving program 300272 version 1 with
// libtirpc's server runtime and rpcgen's routines, on loopback TCP and UDP ports of its own.
// map answers status 0 only for user "scott" with password "tiger" (else 53), port 40000 plus
// the login time-out marker, connection 0x0DBDBBBB, the caller's pid as the mapping handle and
// a message naming the database; unmap answers 0 for mapping 4242, else 21; getport answers the
// TCP port; control answers getinfo with one agent of one connection, shutdown with the
// requester as message and the mode as status, other types with their 512 characters reversed.
struct BrokerPeer {
  int pid = -1;
  uint16_t tcp_port = 0;
  uint16_t udp_port = 0;
};
bool start_broker_peer(BrokerPeer *peer);
void stop_broker_peer(BrokerPeer *peer);

}  // namespace tirpc_ref

#endif
