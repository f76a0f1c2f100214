// The GIF writer: file layout and the LZW compressor with its open-addressed code table.
#include "logvane/chart/gif.h"

#include <stdlib.h>
#include <string.h>

namespace {

// Turns a palette image into GIF89a bytes on a stdio stream. ImgToGif lays out the header, colour
// table, optional transparency block and image descriptor through a Writer, then feeds the pixels
// row by row to a Compressor, which packs variable-width codes into sub-blocks and hands those to
// the same Writer. The Writer remembers its first failure and ignores later output, so errors are
// checked once at the end. A Compressor must get Start, then First with one pixel, then Next for
// the others, then Finish.
constexpr int kHashSize = 5003;  // prime, about 120 % of the 4096 codes
constexpr int kHashShift = 4;    // 8 minus the doublings of 5003 that reach 65536
constexpr int kMaxBits = 12;
constexpr int kMaxMaxCode = 1 << kMaxBits;

class Writer {
 public:
  explicit Writer(FILE* stream) : stream_(stream) {}
  bool failed() const { return failed_; }

  void Byte(int b) {
    if (failed_) return;
    if (putc(b, stream_) == EOF) failed_ = true;
  }
  void Word(int w) {
    Byte(w & 0xff);
    Byte((w >> 8) & 0xff);
  }
  void Bytes(const void* data, size_t n) {
    if (failed_ || n == 0) return;
    if (fwrite(data, 1, n, stream_) != n) failed_ = true;
  }

 private:
  FILE* stream_;
  bool failed_ = false;
};

class Compressor {
 public:
  Compressor(Writer* out, int init_bits, int32_t* hash, uint16_t* codes)
      : out_(out), hash_(hash), codes_(codes), init_bits_(init_bits) {
    n_bits_ = init_bits;
    maxcode_ = (1 << n_bits_) - 1;
    clear_code_ = 1 << (init_bits - 1);
    eof_code_ = clear_code_ + 1;
    free_ent_ = clear_code_ + 2;
  }

  void Start() {
    ClearHash();
    Output(clear_code_);
  }

  // The first pixel opens the prefix; every further one extends it or emits it.
  void First(int c) { ent_ = c; }

  // Looks up the string made of the prefix ent_ plus pixel c. As ent_ is below 4096, shifting c up
  // by 12 bits gives each pair its own key: c = 3 with ent_ = 5 has key 12293 and tries slot 48 ^
  // 5 = 53 first.
  void Next(int c) {
    const int32_t fcode = (static_cast<int32_t>(c) << kMaxBits) + ent_;
    int i = (c << kHashShift) ^ ent_;
    if (hash_[i] == fcode) {
      ent_ = codes_[i];
      return;
    }
    if (hash_[i] >= 0) {
      // Subtracting kHashSize - i and wrapping amounts to stepping forward by i, so a start at 10
      // probes 20, 30 and so on. The prime table size lets the walk reach every slot, and fewer
      // than 4096 entries in 5003 slots leave a free one to stop at.
      int disp = i == 0 ? 1 : kHashSize - i;
      for (;;) {
        i -= disp;
        if (i < 0) i += kHashSize;
        if (hash_[i] == fcode) {
          ent_ = codes_[i];
          return;
        }
        if (hash_[i] <= 0) break;
      }
    }
    Output(ent_);
    ent_ = c;
    if (free_ent_ < kMaxMaxCode) {
      codes_[i] = static_cast<uint16_t>(free_ent_++);
      hash_[i] = fcode;
    } else {
      // All 4096 codes are taken, so the string table starts over. The clear code still goes out
      // at the old width, and ent_ already holds c, which opens the next string.
      ClearHash();
      free_ent_ = clear_code_ + 2;
      clear_flag_ = true;
      Output(clear_code_);
    }
  }

  void Finish() {
    Output(ent_);
    Output(eof_code_);
  }

 private:
  void ClearHash() {
    memset(hash_, 0xff, sizeof(int32_t) * kHashSize);
    memset(codes_, 0, sizeof(uint16_t) * kHashSize);
  }

  void Output(int code) {
    accum_ |= static_cast<uint32_t>(code) << bits_;
    bits_ += n_bits_;
    while (bits_ >= 8) {
      Pack(accum_ & 0xff);
      accum_ >>= 8;
      bits_ -= 8;
    }
    if (clear_flag_) {
      n_bits_ = init_bits_;
      maxcode_ = (1 << n_bits_) - 1;
      clear_flag_ = false;
    } else if (free_ent_ > maxcode_) {
      // The decoder adds each entry one code later than this side, so the width grows only once
      // free_ent_ has passed maxcode_: from 3 bits to 4 when it is 8. At 12 bits the limit becomes
      // 4096, which free_ent_ cannot exceed, so the width stops there.
      ++n_bits_;
      maxcode_ = n_bits_ == kMaxBits ? kMaxMaxCode : (1 << n_bits_) - 1;
    }
    if (code == eof_code_) {
      // At most seven bits remain here; they go out as one last byte padded with zeros.
      while (bits_ > 0) {
        Pack(accum_ & 0xff);
        accum_ >>= 8;
        bits_ = bits_ > 8 ? bits_ - 8 : 0;
      }
      FlushPacket();
    }
  }

  void Pack(uint32_t byte) {
    packet_[packet_count_++] = static_cast<uint8_t>(byte);
    if (packet_count_ == 255) FlushPacket();
  }

  void FlushPacket() {
    if (packet_count_ == 0) return;
    out_->Byte(packet_count_);
    out_->Bytes(packet_, packet_count_);
    packet_count_ = 0;
  }

  Writer* out_;
  int32_t* hash_;
  uint16_t* codes_;
  int init_bits_;
  int n_bits_;
  int maxcode_;
  int clear_code_, eof_code_, free_ent_;
  bool clear_flag_ = false;
  int ent_ = 0;
  uint32_t accum_ = 0;
  int bits_ = 0;
  uint8_t packet_[256];
  int packet_count_ = 0;
};

}  // namespace

extern "C" {

int GifBitsPerPixel(int colorCount) {
  int bpp = 1;
  while (bpp < 8 && colorCount > (1 << bpp)) ++bpp;
  return bpp;
}

void ImgToGif(GImage* image, int interlaced, FILE* stream) {
  if (image == nullptr || stream == nullptr || ferror(stream)) return;
  if (!SetImage(image)) return;
  const GColorTable* table = image->colors;
  const int bpp = GifBitsPerPixel(table->count);
  const int max_value = (1 << bpp) - 1;
  // GIF's LZW needs a code size of at least 2, so a two-colour image has a two-entry table but
  // still compresses with size 2.
  const int code_size = bpp < 2 ? 2 : bpp;
  const int width = image->width, height = image->height;
  if (width > 0xffff || height > 0xffff) {
    SetGraphError(GRAPH_WRITE_FAILED);
    return;
  }
  if (height < 5) interlaced = 0;

  int32_t* hash = static_cast<int32_t*>(malloc(sizeof(int32_t) * kHashSize));
  uint16_t* codes = static_cast<uint16_t*>(malloc(sizeof(uint16_t) * kHashSize));
  if (hash == nullptr || codes == nullptr) {
    free(hash);
    free(codes);
    SetGraphError(GRAPH_NO_MEMORY);
    return;
  }
  // GIF pixel value of each palette index; above max_value means not in the table.
  int value_of[256];
  for (int i = 0; i < 256; ++i) value_of[i] = table->position[i] >= 0 ? table->position[i] : 256;

  Writer out(stream);
  out.Bytes("GIF89a", 6);
  out.Word(width);
  out.Word(height);
  out.Byte(0x80 | ((bpp - 1) << 4) | (bpp - 1));
  out.Byte(table->background >= 0 && table->background < table->count ? table->background : 0);
  out.Byte(0);
  uint8_t colour_table[256 * 3];
  for (int i = 0; i < (1 << bpp); ++i) {
    const uint8_t* rgb = i < table->count ? aRGB[table->used[i]] : aRGB[0];
    memcpy(colour_table + 3 * i, rgb, 3);
  }
  out.Bytes(colour_table, static_cast<size_t>(3) << bpp);
  if (table->hasTransparent) {
    const uint8_t extension[8] = {0x21, 0xF9, 4, 0x01, 0, 0,
                                  static_cast<uint8_t>(table->position[table->transparent & 0xff]), 0};
    out.Bytes(extension, sizeof extension);
  }
  out.Byte(0x2C);
  out.Word(0);
  out.Word(0);
  out.Word(width);
  out.Word(height);
  out.Byte(interlaced ? 0x40 : 0);
  out.Byte(code_size);

  bool bad_pixel = false;
  if (width > 0 && height > 0 && !out.failed()) {
    Compressor lzw(&out, code_size + 1, hash, codes);
    lzw.Start();
    bool first = true;
    auto row = [&](int y) {
      const uint8_t* p = image->pixels + static_cast<size_t>(y) * width;
      for (int x = 0; x < width; ++x) {
        int v = value_of[p[x]];
        // Writing 0 instead keeps the code stream decodable; the error is raised once the file is
        // complete.
        if (v > max_value) {
          bad_pixel = true;
          v = 0;
        }
        if (first) {
          lzw.First(v);
          first = false;
        } else {
          lzw.Next(v);
        }
      }
    };
    if (interlaced) {
      static const int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass) {
        for (int y = kStart[pass]; y < height && !out.failed(); y += kStep[pass]) row(y);
      }
    } else {
      for (int y = 0; y < height && !out.failed(); ++y) row(y);
    }
    lzw.Finish();
  }
  out.Byte(0);
  out.Byte(0x3B);
  // stdio may hold the bytes back until now, so a full device can first show up in this flush.
  const bool flush_failed = fflush(stream) != 0;
  free(hash);
  free(codes);
  if (out.failed() || flush_failed || bad_pixel || ferror(stream)) SetGraphError(GRAPH_WRITE_FAILED);
}

}  // extern "C"
