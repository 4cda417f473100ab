#ifndef KORVO_TOOLS_KORVO_RENDER_PNG_IO_H_
#define KORVO_TOOLS_KORVO_RENDER_PNG_IO_H_

// RGBA pictures and PNG files.

#include <cstdint>
#include <string>
#include <vector>

namespace korvo {

// An 8-bit RGBA picture, top row first, rows tightly packed.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;

  RgbaImage() = default;
  RgbaImage(int w, int h) : width(w), height(h), pixels(static_cast<size_t>(w) * h * 4, 0) {}
  uint8_t* At(int x, int y) { return pixels.data() + (static_cast<size_t>(y) * width + x) * 4; }
  const uint8_t* At(int x, int y) const {
    return pixels.data() + (static_cast<size_t>(y) * width + x) * 4;
  }
};

// Reads any PNG that libpng understands, converted to 8-bit RGBA (sRGB as stored).
bool ReadPng(const std::string& path, RgbaImage* image, std::string* error);

// Writes under a temporary name and renames on success. With `keep_alpha` false the file is
// RGB and the alpha channel is dropped (not composited).
bool WritePng(const std::string& path, const RgbaImage& image, bool keep_alpha, std::string* error);

class OutputFile;
// Writes into `file` and closes it; the caller publishes it.
bool WritePng(OutputFile* file, const RgbaImage& image, bool keep_alpha, std::string* error);

}  // namespace korvo

#endif  // KORVO_TOOLS_KORVO_RENDER_PNG_IO_H_
