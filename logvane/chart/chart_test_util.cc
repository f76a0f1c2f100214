// Helpers of the chart tests.
#include "logvane/chart/chart_test_util.h"

#include <fcntl.h>
#include <gif_lib.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "logvane/chart/gif.h"

namespace charttest {

// Runs code that may end the process in a forked child, and turns GIF files back into sizes,
// colours and pixel indices that tests can check. WriteGif encodes a GImage to disk and answers
// the bytes, DecodeGif and DecodeGifBytes read such bytes through giflib, and CompareWithImage
// matches the result with the raster. PillowPixels gives a second decoding that does not depend on
// giflib. Failures come back in the results, as a status of -1, an error text, an empty string or
// false, so the caller has to check them.
ChildResult RunInChild(const std::function<void()>& body, const char* standAlone) {
  ChildResult result;
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return result;
  // Text still waiting in stdio buffers would be copied into the child by fork and flushed there
  // too, ending up in the captured output.
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    close(pipe_fds[0]);
    dup2(pipe_fds[1], 1);
    close(pipe_fds[1]);
    if (standAlone != nullptr) setenv("STAND_ALONE", standAlone, 1);
    else unsetenv("STAND_ALONE");
    body();
    // _exit skips the stdio flush and the exit handlers inherited from the parent, so buffered
    // output has to be pushed into the pipe by hand first.
    fflush(nullptr);
    _exit(0);
  }
  // While the parent holds a write end, read never reports end of file and the loop below would
  // not finish. The pipe is drained before waitpid because a child that fills it blocks until
  // someone reads.
  close(pipe_fds[1]);
  char buffer[4096];
  ssize_t n;
  while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) result.output.append(buffer, static_cast<size_t>(n));
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // An exit code of 3 gives 3; death by a signal gives -1, the same value as when no pipe could be
  // made.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string StandAlonePage(const std::string& message) {
  return "Logvane Charting Error\n\n" + message + "\nLogvane 3.0\n";
}

namespace {

// Read position for the giflib callback. It borrows the string, which must outlive the open GIF
// handle.
struct Memory {
  const std::string* bytes;
  size_t offset;
};

int ReadMemory(GifFileType* gif, GifByteType* out, int n) {
  Memory* m = static_cast<Memory*>(gif->UserData);
  // offset never passes the size, so this subtraction cannot wrap. With 10 bytes left and 13 asked
  // for, 10 are copied and returned, and giflib treats the short count as a read error.
  size_t left = m->bytes->size() - m->offset;
  size_t take = std::min(left, static_cast<size_t>(n));
  memcpy(out, m->bytes->data() + m->offset, take);
  m->offset += take;
  return static_cast<int>(take);
}

}  // namespace

DecodedGif DecodeGifBytes(const std::string& bytes) {
  DecodedGif out;
  Memory memory{&bytes, 0};
  int error = 0;
  GifFileType* gif = DGifOpen(&memory, ReadMemory, &error);
  if (gif == nullptr) {
    out.error = GifErrorString(error);
    return out;
  }
  if (DGifSlurp(gif) != GIF_OK) {
    out.error = GifErrorString(gif->Error);
    DGifCloseFile(gif, &error);
    return out;
  }
  out.width = gif->SWidth;
  out.height = gif->SHeight;
  out.backgroundIndex = gif->SBackGroundColor;
  if (gif->SColorMap != nullptr) {
    out.colorCount = gif->SColorMap->ColorCount;
    out.bitsPerPixel = gif->SColorMap->BitsPerPixel;
    for (int i = 0; i < out.colorCount; ++i) {
      out.colors.push_back(gif->SColorMap->Colors[i].Red);
      out.colors.push_back(gif->SColorMap->Colors[i].Green);
      out.colors.push_back(gif->SColorMap->Colors[i].Blue);
    }
  }
  if (gif->ImageCount >= 1) {
    SavedImage& image = gif->SavedImages[0];
    out.interlaced = image.ImageDesc.Interlace;
    const int w = image.ImageDesc.Width, h = image.ImageDesc.Height;
    // giflib keeps one byte per pixel whatever the colour depth. The copy is needed because
    // DGifCloseFile frees the raster.
    out.pixels.assign(image.RasterBits, image.RasterBits + static_cast<size_t>(w) * h);
    // DGifSlurp puts interlaced rows back in place itself.
    for (int i = 0; i < image.ExtensionBlockCount; ++i) {
      if (image.ExtensionBlocks[i].Function == GRAPHICS_EXT_FUNC_CODE) {
        out.hasGraphicControl = true;
        GraphicsControlBlock block;
        DGifExtensionToGCB(image.ExtensionBlocks[i].ByteCount, image.ExtensionBlocks[i].Bytes, &block);
        out.transparentIndex = block.TransparentColor;
      }
    }
  }
  // The LZW minimum code size follows the image descriptor: 10 bytes after 0x2C.
  const size_t descriptor = 13 + static_cast<size_t>(out.colorCount) * 3 + (out.hasGraphicControl ? 8 : 0);
  // The offset adds the 6-byte signature, the 7-byte screen descriptor, 3 bytes per colour and 8
  // for a graphic control block. With 4 colours and that block it is 13 + 12 + 8 = 33, so the code
  // size is read at 43. If another block stands there, codeSize stays 0.
  if (descriptor + 10 < bytes.size() && static_cast<uint8_t>(bytes[descriptor]) == 0x2C) {
    out.codeSize = static_cast<uint8_t>(bytes[descriptor + 10]);
  }
  DGifCloseFile(gif, &error);
  out.ok = true;
  return out;
}

// A file that cannot be opened yields an empty string, which giflib rejects, so the result has ok
// false.
DecodedGif DecodeGif(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return DecodeGifBytes(text.str());
}

std::string CompareWithImage(const DecodedGif& gif, const GImage* image) {
  if (!gif.ok) return "not decoded: " + gif.error;
  if (gif.width != image->width || gif.height != image->height) return "size differs";
  for (int y = 0; y < image->height; ++y) {
    for (int x = 0; x < image->width; ++x) {
      const size_t i = static_cast<size_t>(y) * image->width + x;
      // Colours are compared instead of indices, since the file may number its table differently
      // from aRGB. The range check comes first because index 2 reads bytes 6 to 8 of colors.
      const int index = gif.pixels[i];
      if (index >= gif.colorCount) return "index beyond the colour table";
      const uint8_t* want = aRGB[image->pixels[i]];
      const uint8_t* got = &gif.colors[static_cast<size_t>(index) * 3];
      if (memcmp(want, got, 3) != 0) {
        std::ostringstream where;
        where << "pixel (" << x << ", " << y << ") differs";
        return where.str();
      }
    }
  }
  return "";
}

std::string WriteGif(GImage* image, int interlaced, const std::string& path) {
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr) return "";
  ImgToGif(image, interlaced, file);
  // Closing flushes the file; reading it back earlier could miss its last bytes.
  fclose(file);
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool PillowPixels(const std::string& path, std::vector<std::string>* rows, std::string* size) {
  std::string command =
      "/usr/bin/python3 -c \"import sys\nfrom PIL import Image\nim=Image.open(sys.argv[1])\n"
      "print(im.size[0], im.size[1])\nrgb=im.convert('RGB')\nfor y in range(im.size[1]):\n"
      " print(''.join('%02x%02x%02x' % rgb.getpixel((x,y)) for x in range(im.size[0])))\" '" + path + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return false;
  std::string all;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) all.append(buffer, n);
  // A failed script is noticed here, before rows and size are touched. On success the first line
  // goes to size and each later one is a row of six hex digits per pixel, 18 for a width of 3.
  if (pclose(pipe) != 0) return false;
  std::istringstream lines(all);
  std::string line;
  if (!std::getline(lines, *size)) return false;
  rows->clear();
  while (std::getline(lines, line)) rows->push_back(line);
  return true;
}

std::string ArtifactFolder() {
  std::string folder = std::string(LOGVANE_CHART_ARTIFACTS);
  // The result is ignored so that an existing folder is no error. Only the last path component is
  // created.
  mkdir(folder.c_str(), 0755);
  return folder;
}

bool SavePng(const std::string& gif_path, const std::string& png_path) {
  std::string command = "/usr/bin/python3 -c \"import sys\nfrom PIL import Image\n"
                        "Image.open(sys.argv[1]).convert('RGB').save(sys.argv[2])\" '" +
                        gif_path + "' '" + png_path + "'";
  return system(command.c_str()) == 0;
}

}  // namespace charttest
