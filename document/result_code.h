// The one error vocabulary: the picture entry points' codes, and those only
// in-process callers meet (limits they set, arguments they pass).
#pragma once

#include <cstdint>

namespace oxlun {

enum class ResultCode : std::int32_t {
  kSuccess = 0,
  kNotSupported = 2,   // not a document of this format, or no preview stored
  kCorruptData = 3,
  kOutOfMemory = 4,
  kFileReadError = 6,  // unsupported mode, or the file can't be opened, is too small, or can't be mapped
  // Never returned by an export:
  kPictureTooLarge = 8,   // more pixels than the caller's limit
  kDocumentTooLarge = 9,  // more bytes than the caller's limit
  kInvalidArgument = 10,  // rows or a buffer that don't fit the picture, a layer past the table
};

constexpr const char* ResultText(ResultCode code) {
  switch (code) {
    case ResultCode::kSuccess: return "success";
    case ResultCode::kNotSupported: return "not a QLN document";
    case ResultCode::kCorruptData: return "corrupt data";
    case ResultCode::kOutOfMemory: return "out of memory";
    case ResultCode::kFileReadError: return "cannot read file";
    case ResultCode::kPictureTooLarge: return "picture larger than the limit";
    case ResultCode::kDocumentTooLarge: return "document larger than the limit";
    case ResultCode::kInvalidArgument: return "invalid argument";
  }
  return "unknown error";
}

constexpr std::int32_t ToInt(ResultCode code) { return static_cast<std::int32_t>(code); }

}  // namespace oxlun
