// The library's codes as the HRESULTs a WIC client expects; the one place the
// codec translates them.
#pragma once

#include <windows.h>
#include <wincodec.h>

#include "document/result_code.h"
#include "wic/frame_pixels.h"

namespace oxlun::wic {

// `readFailure` is the stream's own HRESULT behind a failed read, handed on
// as it is.
constexpr HRESULT ToHresult(ResultCode code, HRESULT readFailure = S_OK) {
  switch (code) {
    case ResultCode::kSuccess: return S_OK;
    case ResultCode::kNotSupported: return WINCODEC_ERR_UNKNOWNIMAGEFORMAT;
    case ResultCode::kCorruptData: return WINCODEC_ERR_BADIMAGE;
    case ResultCode::kOutOfMemory: return E_OUTOFMEMORY;
    case ResultCode::kFileReadError:
      return FAILED(readFailure) ? readFailure : WINCODEC_ERR_STREAMREAD;
    case ResultCode::kPictureTooLarge: return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
    case ResultCode::kDocumentTooLarge: return E_OUTOFMEMORY;
    case ResultCode::kInvalidArgument: return E_INVALIDARG;
  }
  return E_FAIL;
}

// A document without a stored preview has no thumbnail, so the shell scales
// the frame itself.
constexpr HRESULT PreviewToHresult(ResultCode code, HRESULT readFailure = S_OK) {
  return code == ResultCode::kNotSupported ? WINCODEC_ERR_CODECNOTHUMBNAIL
                                           : ToHresult(code, readFailure);
}

constexpr HRESULT ToHresult(RequestCheck check) {
  switch (check) {
    case RequestCheck::kFits: return S_OK;
    case RequestCheck::kInvalid: return E_INVALIDARG;
    case RequestCheck::kBufferTooSmall: return WINCODEC_ERR_INSUFFICIENTBUFFER;
  }
  return E_FAIL;
}

}  // namespace oxlun::wic
