#include "wic/stream_source.h"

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
  LARGE_INTEGER start{};
  HRESULT hr = stream->Seek(start, STREAM_SEEK_SET, nullptr);
  if (FAILED(hr)) return hr;
  STATSTG stat{};
  // A stream without a length is still read, to its end.
  if (SUCCEEDED(stream->Stat(&stat, STATFLAG_NONAME))) {
    length_ = stat.cbSize.QuadPart;
    knownLength_ = true;
  }
  stream->AddRef();
  if (stream_ != nullptr) stream_->Release();
  stream_ = stream;
  return S_OK;
}

ResultCode StreamSource::Read(std::span<std::uint8_t> out, std::size_t& got) {
  got = 0;
  if (stream_ == nullptr) return ResultCode::kFileReadError;
  const ULONG want = static_cast<ULONG>(out.size() < kLargestRead ? out.size() : kLargestRead);
  ULONG read = 0;
  const HRESULT hr = stream_->Read(out.data(), want, &read);
  // S_FALSE is a short read at the end; more than was asked for is a lie.
  if (FAILED(hr) || read > want) {
    failure_ = FAILED(hr) ? hr : E_UNEXPECTED;
    return ResultCode::kFileReadError;
  }
  got = read;
  return ResultCode::kSuccess;
}

bool StreamSource::KnownLength(std::uint64_t& length) {
  length = length_;
  return knownLength_;
}

}  // namespace oxlun::wic
