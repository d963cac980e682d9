// The library's codes as the HRESULTs a WIC client expects; the one place the
// codec translates them.
#pragma once

#include <windows.h>
#include <wincodec.h>

#include <cstdint>

#include "document/result_code.h"

namespace oxlun::wic {

constexpr HRESULT ToHresult(std::int32_t code) {
  switch (static_cast<ResultCode>(code)) {
    case ResultCode::kSuccess: return S_OK;
    case ResultCode::kNotSupported: return WINCODEC_ERR_UNKNOWNIMAGEFORMAT;
    case ResultCode::kCorruptData: return WINCODEC_ERR_BADIMAGE;
    case ResultCode::kOutOfMemory: return E_OUTOFMEMORY;
    case ResultCode::kFileReadError: return WINCODEC_ERR_STREAMREAD;
    case ResultCode::kPictureTooLarge: return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
    case ResultCode::kDocumentTooLarge: return E_OUTOFMEMORY;
    case ResultCode::kInvalidArgument: return E_INVALIDARG;
  }
  return E_FAIL;
}

// GetPreview's 2 on a document means it stores no preview, so the shell
// scales the frame itself.
constexpr HRESULT PreviewToHresult(std::int32_t code) {
  return static_cast<ResultCode>(code) == ResultCode::kNotSupported ? WINCODEC_ERR_CODECNOTHUMBNAIL
                                                                     : ToHresult(code);
}

}  // namespace oxlun::wic
