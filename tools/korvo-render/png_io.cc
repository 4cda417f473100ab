// PNG pictures read and written through libpng.

#include "tools/korvo-render/png_io.h"

#include <png.h>

#include <cstring>
#include <memory>

#include "tools/korvo-render/output_file.h"

namespace korvo {

// Moves RGBA pictures to and from PNG files through libpng's simplified API, in which one
// png_image struct carries the size, the format and the error text from call to call. ReadPng
// decodes into a local picture and moves it out at the end, so a failed read leaves the caller's
// image untouched. Of the two writers, the one taking a path creates the OutputFile, lets the
// other encode and close it, and then publishes it.
bool ReadPng(const std::string& path, RgbaImage* image, std::string* error) {
  png_image info;
  memset(&info, 0, sizeof(info));
  info.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&info, path.c_str()) == 0) {
    *error = path + ": not a readable PNG (" + info.message + ")";
    return false;
  }
  info.format = PNG_FORMAT_RGBA;
  RgbaImage result(static_cast<int>(info.width), static_cast<int>(info.height));
  if (png_image_finish_read(&info, nullptr, result.pixels.data(), 0, nullptr) == 0) {
    *error = path + ": cannot decode PNG (" + info.message + ")";
    png_image_free(&info);
    return false;
  }
  *image = std::move(result);
  return true;
}

bool WritePng(const std::string& path, const RgbaImage& image, bool keep_alpha,
              std::string* error) {
  std::unique_ptr<OutputFile> file = OutputFile::Create(path, error);
  // The order matters: && stops at the first failure, so a file that was not fully encoded and
  // closed is never published.
  return file != nullptr && WritePng(file.get(), image, keep_alpha, error) && file->Publish(error);
}

bool WritePng(OutputFile* file, const RgbaImage& image, bool keep_alpha, std::string* error) {
  const std::string& path = file->path();
  png_image info;
  memset(&info, 0, sizeof(info));
  info.version = PNG_IMAGE_VERSION;
  info.width = static_cast<png_uint_32>(image.width);
  info.height = static_cast<png_uint_32>(image.height);
  info.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> rgb;
  const void* pixels = image.pixels.data();
  if (!keep_alpha) {
    info.format = PNG_FORMAT_RGB;
    rgb.resize(static_cast<size_t>(image.width) * image.height * 3);
    // Copies three of every four bytes: two pixels, 8 bytes in, become 6 bytes out.
    for (size_t i = 0, n = rgb.size() / 3; i < n; ++i) memcpy(&rgb[i * 3], &image.pixels[i * 4], 3);
    pixels = rgb.data();
  }
  if (png_image_write_to_stdio(&info, file->stream(), 0, pixels, 0, nullptr) == 0) {
    *error = "cannot encode " + path + " (" + info.message + ")";
    return false;
  }
  return file->Close(error);
}

}  // namespace korvo
