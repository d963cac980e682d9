// The one error vocabulary of the picture entry points.
#pragma once

#include <cstdint>

namespace oxlun {

enum class ResultCode : std::int32_t {
  kSuccess = 0,
  kNotSupported = 2,   // not a document of this format, or no preview stored
  kCorruptData = 3,
  kOutOfMemory = 4,
  kFileReadError = 6,  // unsupported mode, or the file can't be opened, is too small, or can't be mapped
};

constexpr const char* ResultText(ResultCode code) {
  switch (code) {
    case ResultCode::kSuccess: return "success";
    case ResultCode::kNotSupported: return "not a QLN document";
    case ResultCode::kCorruptData: return "corrupt data";
    case ResultCode::kOutOfMemory: return "out of memory";
    case ResultCode::kFileReadError: return "cannot read file";
  }
  return "unknown error";
}

constexpr std::int32_t ToInt(ResultCode code) { return static_cast<std::int32_t>(code); }

}  // namespace oxlun
