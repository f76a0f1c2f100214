// Tests of the GIF writer against giflib, Pillow and giftext.
#include "logvane/chart/gif.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <random>
#include <string>
#include <vector>

#include "logvane/chart/chart_test_util.h"
#include "logvane/common/test_support.h"

namespace {

// Encodes small images and checks the result with independent decoders, as well as the header
// bytes and the error code. The fixture sets up the graphics state and a temporary folder for each
// test and owns one image, which TearDown frees. Most tests build an image with RandomImage or the
// pen calls, write it with WriteGif and compare the decoded pixels with the image. Since the pen
// calls act on the current image, NewImage has to come before them.
class GifTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitGraph();
    folder_ = lvtest::MakeTempFolder();
  }
  void TearDown() override {
    KillImage(image_);
    ClearGraphError();
    lvtest::RemoveTree(folder_);
  }
  // An image whose pixels take `colors` palette indices (registered in a shuffled order) at
  // random, or in long runs when `runs` is set.
  GImage* RandomImage(int w, int h, int colors, unsigned seed, bool runs = false) {
    GRect r;
    SetRectangle(&r, 0, 0, w, h);
    image_ = NewImage(&r, 256);
    std::mt19937 random(seed);
    std::vector<int> indices(256);
    for (int i = 0; i < 256; ++i) indices[i] = i;
    std::shuffle(indices.begin(), indices.end(), random);
    indices.resize(colors);
    // Registration order decides each colour's position in the GIF table, so the shuffle makes
    // positions differ from palette indices. All the colours count as used even if no pixel
    // happens to take one.
    for (int c : indices) SetPenColor(c);
    int current = indices[0];
    for (int i = 0; i < w * h; ++i) {
      // With runs set, a new colour is drawn for about one pixel in 50, which gives the compressor
      // long repeated strings.
      if (!runs || random() % 50 == 0) current = indices[random() % colors];
      image_->pixels[i] = static_cast<uint8_t>(current);
    }
    return image_;
  }
  std::string Path(const std::string& name) const { return folder_ + "/" + name; }

  std::string folder_;
  GImage* image_ = nullptr;
};

TEST_F(GifTest, BitsPerPixelTable) {
  struct Case {
    int colors, bpp;
  } cases[] = {{0, 1}, {1, 1}, {2, 1}, {3, 2}, {4, 2}, {5, 3}, {8, 3}, {9, 4}, {16, 4}, {17, 5},
               {32, 5}, {33, 6}, {64, 6}, {65, 7}, {128, 7}, {129, 8}, {256, 8}};
  // The cases sit on both sides of each power of two, where the result changes: 16 colours fit in
  // 4 bits, 17 need 5.
  for (const Case& c : cases) EXPECT_EQ(GifBitsPerPixel(c.colors), c.bpp) << c.colors;
}

TEST_F(GifTest, RandomImagesDecodeEqualInGiflib) {
  struct Case {
    int w, h, colors;
    bool runs;
  } cases[] = {{1, 1, 1, false},    {1, 1, 2, false},     {2, 3, 3, false},    {7, 5, 5, false},
               {16, 16, 16, false}, {33, 17, 17, false},  {64, 64, 64, true},  {100, 37, 100, false},
               {300, 300, 256, false}, {300, 300, 2, false}, {257, 129, 200, true}, {300, 1, 130, false},
               {1, 300, 9, false}};
  unsigned seed = 1;
  for (const Case& c : cases) {
    for (int interlaced = 0; interlaced < 2; ++interlaced) {
      RandomImage(c.w, c.h, c.colors, seed++, c.runs);
      std::string bytes = charttest::WriteGif(image_, interlaced, Path("r.gif"));
      ASSERT_EQ(GetGraphError(), GRAPH_OK);
      charttest::DecodedGif gif = charttest::DecodeGifBytes(bytes);
      ASSERT_TRUE(gif.ok) << gif.error << " " << c.w << "x" << c.h;
      const int bpp = GifBitsPerPixel(c.colors);
      EXPECT_EQ(gif.colorCount, 1 << bpp);
      EXPECT_EQ(gif.codeSize, bpp < 2 ? 2 : bpp);
      // Images lower than 5 rows drop the interlace request, so the flag is expected only from 5
      // rows up.
      EXPECT_EQ(gif.interlaced, interlaced && c.h >= 5);
      EXPECT_FALSE(gif.hasGraphicControl);
      // Entries past the used colours are white.
      for (int i = c.colors; i < gif.colorCount; ++i) {
        EXPECT_EQ(gif.colors[i * 3], 255);
        EXPECT_EQ(gif.colors[i * 3 + 2], 255);
      }
      EXPECT_EQ(charttest::CompareWithImage(gif, image_), "") << c.w << "x" << c.h << " colours " << c.colors;
      // RandomImage overwrites image_, so each image is freed here; the null keeps TearDown from
      // freeing the last one twice.
      KillImage(image_);
      image_ = nullptr;
    }
  }
}

TEST_F(GifTest, NoiseForcesClearCodes) {
  // 256 colours of noise fill the 4096-code table many times over.
  RandomImage(300, 300, 256, 99);
  std::string bytes = charttest::WriteGif(image_, 0, Path("noise.gif"));
  charttest::DecodedGif gif = charttest::DecodeGifBytes(bytes);
  ASSERT_TRUE(gif.ok) << gif.error;
  EXPECT_EQ(charttest::CompareWithImage(gif, image_), "");
  // Random 8-bit pixels hardly compress: the output must exceed 72000 bytes for 90000 pixels,
  // which shows that the noise really kept filling the table.
  EXPECT_GT(bytes.size(), 300u * 300u * 8 / 10);
}

TEST_F(GifTest, SingleColourImage) {
  GRect r;
  SetRectangle(&r, 0, 0, 10, 6);
  image_ = NewImage(&r, 256);
  // FillImage does nothing while the colour table is empty, so the colour has to be set first.
  SetPenColor(9);
  FillImage();
  std::string bytes = charttest::WriteGif(image_, 0, Path("one.gif"));
  charttest::DecodedGif gif = charttest::DecodeGifBytes(bytes);
  ASSERT_TRUE(gif.ok);
  EXPECT_EQ(gif.colorCount, 2);
  EXPECT_EQ(gif.codeSize, 2);
  // Index 9 is 0 * 36 + 1 * 6 + 3, that is full red, green one level down and blue three levels
  // down: FF CC 66. The second entry is the white padding.
  EXPECT_EQ(gif.colors, (std::vector<uint8_t>{0xFF, 0xCC, 0x66, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(bytes.substr(0, 6), "GIF89a");
  EXPECT_EQ(static_cast<uint8_t>(bytes[10]), 0x80);  // table present, 1 bit, not sorted
  EXPECT_EQ(static_cast<uint8_t>(bytes.back()), 0x3B);
}

TEST_F(GifTest, ThreeColoursGetAFourEntryTableEndingWhite) {
  RandomImage(5, 5, 3, 7);
  charttest::DecodedGif gif = charttest::DecodeGifBytes(charttest::WriteGif(image_, 0, Path("three.gif")));
  ASSERT_TRUE(gif.ok);
  EXPECT_EQ(gif.colorCount, 4);
  // Bytes 9 to 11 are the fourth entry, the one past the three colours in use.
  EXPECT_EQ(gif.colors[9], 255);
  EXPECT_EQ(gif.colors[10], 255);
  EXPECT_EQ(gif.colors[11], 255);
}

TEST_F(GifTest, SeventeenColoursAtTwoHundredSquare) {
  RandomImage(200, 200, 17, 3);
  std::string bytes = charttest::WriteGif(image_, 0, Path("17.gif"));
  charttest::DecodedGif gif = charttest::DecodeGifBytes(bytes);
  ASSERT_TRUE(gif.ok);
  EXPECT_EQ(gif.bitsPerPixel, 5);
  EXPECT_EQ(gif.codeSize, 5);
  // The first code is the clear code (32) in 6 bits: the low 6 bits of the first data byte.
  const size_t data = 13 + 32 * 3 + 10 + 1 + 1;
  // The offset adds 13 bytes of signature and screen descriptor, 96 of colour table, 10 of image
  // descriptor, the code size and the first sub-block's length, giving 121. It holds only without
  // a transparent colour, whose extension would sit in between.
  EXPECT_EQ(static_cast<uint8_t>(bytes[data]) & 0x3F, 32);
}

TEST_F(GifTest, FourRowsAreNeverInterlaced) {
  RandomImage(9, 4, 4, 5);
  std::string bytes = charttest::WriteGif(image_, 1, Path("4.gif"));
  charttest::DecodedGif gif = charttest::DecodeGifBytes(bytes);
  ASSERT_TRUE(gif.ok);
  EXPECT_FALSE(gif.interlaced);
  EXPECT_EQ(charttest::CompareWithImage(gif, image_), "");
}

TEST_F(GifTest, TransparentColourWritesTheControlExtension) {
  GRect r;
  SetRectangle(&r, 0, 0, 8, 8);
  image_ = NewImage(&r, 256);
  SetPenColor(30);
  // SetThruColor registers the colour itself, so 0 takes position 1 here, after 30 at position 0.
  SetThruColor(0);
  SetPenColor(0);
  FillImage();
  SetPenColor(30);
  MovePenTo(1, 1);
  DrawLineTo(6, 6);
  std::string bytes = charttest::WriteGif(image_, 0, Path("t.gif"));
  charttest::DecodedGif gif = charttest::DecodeGifBytes(bytes);
  ASSERT_TRUE(gif.ok);
  EXPECT_TRUE(gif.hasGraphicControl);
  EXPECT_EQ(gif.transparentIndex, 1);  // colour 0 was registered second
  EXPECT_EQ(charttest::CompareWithImage(gif, image_), "");
}

TEST_F(GifTest, NullArgumentsAndStreamsInErrorWriteNothing) {
  RandomImage(4, 4, 2, 1);
  ImgToGif(nullptr, 0, stdout);
  ImgToGif(image_, 0, nullptr);
  // ImgToGif returns on a null image before it reaches SetImage, which would have set an error.
  EXPECT_EQ(GetGraphError(), GRAPH_OK);
  char buffer[16];
  FILE* tiny = fmemopen(buffer, sizeof buffer, "w");
  ImgToGif(image_, 0, tiny);  // larger than 16 bytes
  EXPECT_EQ(GetGraphError(), GRAPH_WRITE_FAILED);
  fclose(tiny);
  // The error code stays set until cleared, so without this the next check would pass on the old
  // failure.
  ClearGraphError();
  // Writes to this device fail for lack of space, which buffered output may notice only when it is
  // flushed.
  FILE* full = fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  ImgToGif(image_, 0, full);
  EXPECT_EQ(GetGraphError(), GRAPH_WRITE_FAILED);
  fclose(full);
}

TEST_F(GifTest, PixelOutsideTheColourTableIsAWriteError) {
  RandomImage(4, 4, 2, 1);
  // Writing the pixel directly goes round SetPenColor, so the index gets no table position.
  image_->pixels[5] = 77;  // never registered
  charttest::WriteGif(image_, 0, Path("bad.gif"));
  EXPECT_EQ(GetGraphError(), GRAPH_WRITE_FAILED);
}

TEST_F(GifTest, PillowAgreesWithGiflib) {
  for (int colors : {2, 17, 256}) {
    RandomImage(31, 23, colors, static_cast<unsigned>(colors));
    const std::string path = Path("p" + std::to_string(colors) + ".gif");
    // Only the 17-colour image is interlaced, so Pillow reads both row orders.
    charttest::DecodedGif gif = charttest::DecodeGifBytes(charttest::WriteGif(image_, colors == 17, path));
    ASSERT_TRUE(gif.ok);
    std::vector<std::string> rows;
    std::string size;
    ASSERT_TRUE(charttest::PillowPixels(path, &rows, &size));
    EXPECT_EQ(size, "31 23");
    ASSERT_EQ(rows.size(), 23u);
    for (int y = 0; y < 23; ++y) {
      std::string want;
      for (int x = 0; x < 31; ++x) {
        const uint8_t* rgb = aRGB[image_->pixels[y * 31 + x]];
        char hex[8];
        snprintf(hex, sizeof hex, "%02x%02x%02x", rgb[0], rgb[1], rgb[2]);
        want += hex;
      }
      EXPECT_EQ(rows[y], want) << "row " << y << " colours " << colors;
    }
    KillImage(image_);
    image_ = nullptr;
  }
}

TEST_F(GifTest, GiftextShowsTheHeaders) {
  RandomImage(40, 30, 17, 11);
  // Picking a colour already in use adds the control extension without an 18th colour, so the bit
  // depth stays 5.
  SetThruColor(image_->colors->used[3]);
  const std::string path = Path("g.gif");
  charttest::WriteGif(image_, 0, path);
  // Merging stderr into the pipe puts giftext's own messages into the failure text.
  std::string command = "giftext '" + path + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  // pclose waits for the command and returns its status; zero means that giftext read the file
  // through to the end.
  ASSERT_EQ(pclose(pipe), 0) << text;
  EXPECT_NE(text.find("Width = 40, Height = 30"), std::string::npos) << text;
  EXPECT_NE(text.find("BitsPerPixel = 5"), std::string::npos) << text;
  EXPECT_NE(text.find("Image is Non Interlaced"), std::string::npos) << text;
  EXPECT_NE(text.find("GIF file terminated normally"), std::string::npos) << text;
}

}  // namespace
