/*
 * Encodes one picture of 8-bit pixels into a stream the caller has opened, as PNG through libpng
 * or as BMP with headers laid out by hand. Both writers take rows already in their format's order,
 * so neither converts pixels; both return false with a message on failure and leave the stream
 * open. On the PNG path a libpng error jumps back into the writer, which frees libpng's state
 * before it reports.
 */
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

// libpng requires an error handler that never returns. The message is copied before the jump,
// because it may lie in a stack frame that the jump abandons.
[[noreturn]] void OnPngError(png_structp png, png_const_charp message) {
  auto* errors = static_cast<PngErrors*>(png_get_error_ptr(png));
  std::snprintf(errors->message, sizeof errors->message, "%s", message);
  std::longjmp(errors->jump, 1);
}

// Given no handler, libpng would print its warnings to standard error.
void OnPngWarning(png_structp, png_const_charp) {}

constexpr std::size_t kBmpFileHeader = 14;
constexpr std::size_t kBmpInfoHeader = 40;

}  // namespace

bool WritePng(std::FILE* file, const PngRows& rows, int compression, std::string& error) {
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
  png_set_IHDR(png, info, rows.width, rows.height, 8,
               rows.alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, compression);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < rows.height; ++y) png_write_row(png, rows.top + y * rows.stride);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

bool WriteBmp(std::FILE* file, std::uint32_t width, std::uint32_t height, const std::uint8_t* rows,
              std::string& error) {
  // Computed in 64 bits, so that the size is checked before it is narrowed to the header's 32-bit
  // field. Width 5 and height 2 give rows of 16 bytes, 32 in all, and a file of 86.
  const std::uint64_t rowBytes = std::uint64_t{BmpRowStride(width)} * height;
  const std::uint64_t fileSize = kBmpFileHeader + kBmpInfoHeader + rowBytes;
  if (fileSize > UINT32_MAX) {
    error = "the picture is too large for a BMP file";
    return false;
  }
  std::uint8_t header[kBmpFileHeader + kBmpInfoHeader] = {'B', 'M'};
  PutU32(header + 2, static_cast<std::uint32_t>(fileSize));
  PutU32(header + 10, kBmpFileHeader + kBmpInfoHeader);  // where the rows begin
  // The information header as a viewer gets it with the bitmap: positive
  // height for bottom-up rows, one plane, 24 bits, no compression, the
  // rest 0.
  std::uint8_t* bitmap = header + kBmpFileHeader;
  PutU32(bitmap + 0, kBmpInfoHeader);
  PutU32(bitmap + 4, width);
  PutU32(bitmap + 8, height);
  PutU16(bitmap + 12, 1);
  PutU16(bitmap + 14, 24);
  const std::size_t rowSize = static_cast<std::size_t>(rowBytes);
  if (std::fwrite(header, 1, sizeof header, file) != sizeof header ||
      (rowSize != 0 && std::fwrite(rows, 1, rowSize, file) != rowSize)) {
    error = std::string("write failed: ") + std::strerror(errno);
    return false;
  }
  // Some bytes may still be in stdio's buffer, so a full disk can show only when the caller
  // flushes or closes.
  return true;
}

}  // namespace oxlun::tool
