#include "tools/oxlun/image_writers.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstring>

#include "document/little_endian.h"

namespace oxlun::tool {
namespace {

struct PngErrors {
  std::jmp_buf jump;
  char message[256];
};

[[noreturn]] void OnPngError(png_structp png, png_const_charp message) {
  auto* errors = static_cast<PngErrors*>(png_get_error_ptr(png));
  std::snprintf(errors->message, sizeof errors->message, "%s", message);
  std::longjmp(errors->jump, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

constexpr std::size_t kBmpFileHeader = 14;
constexpr std::size_t kBmpInfoHeader = 40;

}  // namespace

bool WritePngRows(std::FILE* file, std::uint32_t width, std::uint32_t height, bool alpha,
                  const PngRowSource& row, std::string& error) {
  PngErrors errors{};
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, &errors, OnPngError, OnPngWarning);
  png_infop info = png == nullptr ? nullptr : png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    error = "out of memory";
    return false;
  }
  // Nothing below until the end is a C++ object, so a longjmp skips no destructor.
  if (setjmp(errors.jump) != 0) {
    png_destroy_write_struct(&png, &info);
    error = std::string("PNG: ") + errors.message;
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, width, height, 8, alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Encoding is most of a conversion's time: level 3 writes the sample
  // painting three times faster than zlib's default 6, for 8% more bytes.
  png_set_compression_level(png, 3);
  png_write_info(png, info);
  // libpng swaps blue and red itself, so the library's rows go in untouched.
  png_set_bgr(png);
  for (std::uint32_t y = 0; y < height; ++y) png_write_row(png, row(y));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

bool WritePng(std::FILE* file, const BitmapRef& bitmap, std::string& error) {
  // The bitmap is stored bottom-up: the last stored row is the top one.
  return WritePngRows(file, bitmap.width, bitmap.height, false, [&](std::uint32_t y) {
    return bitmap.rows + static_cast<std::size_t>(bitmap.height - 1 - y) * bitmap.rowStride;
  }, error);
}

bool WriteBmp(std::FILE* file, const BitmapRef& bitmap, std::string& error) {
  const std::uint64_t rowBytes = static_cast<std::uint64_t>(bitmap.rowStride) * bitmap.height;
  const std::uint64_t fileSize = kBmpFileHeader + kBmpInfoHeader + rowBytes;
  if (fileSize > UINT32_MAX) {
    error = "the picture is too large for a BMP file";
    return false;
  }
  std::uint8_t fileHeader[kBmpFileHeader] = {'B', 'M'};
  PutU32(fileHeader + 2, static_cast<std::uint32_t>(fileSize));
  PutU32(fileHeader + 10, kBmpFileHeader + kBmpInfoHeader);  // where the rows begin
  const std::size_t rowSize = static_cast<std::size_t>(rowBytes);
  if (std::fwrite(fileHeader, 1, sizeof fileHeader, file) != sizeof fileHeader ||
      std::fwrite(bitmap.header, 1, kBmpInfoHeader, file) != kBmpInfoHeader ||
      (rowSize != 0 && std::fwrite(bitmap.rows, 1, rowSize, file) != rowSize)) {
    error = std::string("write failed: ") + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace oxlun::tool
