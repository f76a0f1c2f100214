// How a value cut on its way from the database travels to the client without any record changing:
// the agreement between an agent that fills counted cells and the client that reads them.
//
// A result column described with the counted types 20 (text) or 23 (bytes) and transfer length T
// offers an agent that marks its cuts T - kCutTrailer bytes of value room R. A value that fits
// travels with its own count, at most R. A value that was cut (by the driver's room, the size cap
// or the statement's maximum length) travels with the count T: its kept bytes, the rest of the
// room zeroed, then the kept length and the whole length (kCutWholeUnknown when the driver did
// not say) as big-endian words, then the four bytes kCutMark. Agents that do not mark cuts use the
// whole T as room; a value of theirs is taken as cut only when it fills T, ends in the mark (bytes
// no UTF-8 text holds) and its two words agree, and even then the application is told.
#ifndef DRV_RPC_CUT_VALUE_H
#define DRV_RPC_CUT_VALUE_H

#include <stdint.h>

namespace cutvalue {

constexpr uint32_t kCutTrailer = 12;
constexpr uint32_t kCutWholeUnknown = 0xFFFFFFFFu;
constexpr unsigned char kCutMark[4] = {0xFF, 0xFE, 0xFD, 0xFC};

// Value room of a counted column of that transfer length (0 when it has none).
inline uint32_t Room(uint32_t transfer_length) {
  return transfer_length > kCutTrailer ? transfer_length - kCutTrailer : 0;
}

inline void PutWord(unsigned char *to, uint32_t v) {
  to[0] = static_cast<unsigned char>(v >> 24);
  to[1] = static_cast<unsigned char>(v >> 16);
  to[2] = static_cast<unsigned char>(v >> 8);
  to[3] = static_cast<unsigned char>(v);
}

inline uint32_t GetWord(const unsigned char *from) {
  return uint32_t{from[0]} << 24 | uint32_t{from[1]} << 16 | uint32_t{from[2]} << 8 | from[3];
}

// Writes the trailer behind the room of a value area; the count to send is room + kCutTrailer.
inline void WriteTrailer(unsigned char *value, uint32_t room, uint32_t kept, uint32_t whole) {
  PutWord(value + room, kept);
  PutWord(value + room + 4, whole);
  for (int i = 0; i < 4; ++i) value[room + 8 + i] = kCutMark[i];
}

// Reads a received value of count bytes of a column of transfer length T: false when it was not
// cut. When cut, *kept is the length to hand out and *whole the whole length or kCutWholeUnknown.
inline bool ReadCut(const unsigned char *value, uint32_t count, uint32_t transfer_length,
                    uint32_t *kept, uint32_t *whole) {
  uint32_t room = Room(transfer_length);
  if (room == 0 || count != transfer_length) return false;
  for (int i = 0; i < 4; ++i)
    if (value[room + 8 + i] != kCutMark[i]) return false;
  uint32_t said = GetWord(value + room);
  uint32_t total = GetWord(value + room + 4);
  if (said > room || (total != kCutWholeUnknown && total <= said)) return false;
  *kept = said;
  *whole = total;
  return true;
}

// The longest prefix of the first length bytes that ends on a whole UTF-8 character: a cut never
// leaves half a character behind. Bytes that are not UTF-8 are taken as they are.
inline uint32_t WholeCharacters(const unsigned char *text, uint32_t length) {
  uint32_t start = length;
  for (int back = 0; back < 4 && start > 0; ++back) {
    --start;
    unsigned char c = text[start];
    if ((c & 0xC0) != 0x80) {
      uint32_t need = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3
                                   : (c & 0xF8) == 0xF0 ? 4 : 1;
      return length - start >= need ? length : start;
    }
  }
  return length;
}

}  // namespace cutvalue

#endif
