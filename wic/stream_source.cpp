#include "wic/stream_source.h"

#include <algorithm>
#include <cstring>

namespace oxlun::wic {
namespace {

// One IStream::Read takes a 32-bit count.
constexpr std::size_t kLargestRead = 1u << 30;

}  // namespace

StreamSource::~StreamSource() { Close(); }

void StreamSource::Close() {
  if (stream_ != nullptr) stream_->Release();
  stream_ = nullptr;
}

HRESULT StreamSource::Open(IStream* stream) {
  if (stream == nullptr) return E_INVALIDARG;
  STATSTG stat{};
  const HRESULT hr = stream->Stat(&stat, STATFLAG_NONAME);
  if (FAILED(hr)) return hr;
  stream->AddRef();
  Close();
  stream_ = stream;
  length_ = stat.cbSize.QuadPart;
  position_ = 0;
  firstCount_ = 0;
  return S_OK;
}

ResultCode StreamSource::Read(std::span<std::uint8_t> out, std::size_t& got) {
  got = 0;
  // Closed once the end was read: nothing more comes.
  if (stream_ == nullptr || position_ >= length_) return ResultCode::kSuccess;
  const std::uint64_t left = length_ - position_;
  const ULONG want = static_cast<ULONG>(std::min<std::uint64_t>({out.size(), kLargestRead, left}));
  if (want == 0) return ResultCode::kSuccess;
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(position_);
  HRESULT hr = stream_->Seek(at, STREAM_SEEK_SET, nullptr);
  ULONG read = 0;
  if (SUCCEEDED(hr)) hr = stream_->Read(out.data(), want, &read);
  if (FAILED(hr)) {
    failure_ = hr;
    return ResultCode::kFileReadError;
  }
  // S_FALSE is a short read; none at all before the length is a lie.
  if (read > want || read == 0) return ResultCode::kCorruptData;
  if (firstCount_ < sizeof first_) {
    const std::size_t take = std::min<std::size_t>(sizeof first_ - firstCount_, read);
    std::memcpy(first_ + firstCount_, out.data(), take);
    firstCount_ += take;
  }
  position_ += read;
  got = read;
  if (position_ == length_) {
    // One byte more would say the length was short of the truth.
    std::uint8_t beyond = 0;
    ULONG more = 0;
    if (SUCCEEDED(stream_->Read(&beyond, 1, &more)) && more != 0) return ResultCode::kCorruptData;
    Close();
  }
  return ResultCode::kSuccess;
}

bool StreamSource::KnownLength(std::uint64_t& length) {
  length = length_;
  return true;
}

}  // namespace oxlun::wic
