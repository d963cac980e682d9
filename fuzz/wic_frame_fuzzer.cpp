// The WIC frame's reading and copying, natively: the picture service over a
// source that behaves like a hostile COM stream (short reads, a length that
// lies, a read that fails part way, a count past what was asked), then the
// CopyPixels check and the copies the frame makes, in any order with the
// preview. Every copy is held to a composite of the bytes the service read.
//
// The input is the stream's bytes; its last bytes also steer the source and
// the requests, as bytes past a document's end are read and ignored.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "hosts/picture_service.h"
#include "wic/frame_pixels.h"

namespace {

using oxlun::ByteSpan;
using oxlun::ResultCode;
using oxlun::wic::CheckedRect;
using oxlun::wic::RequestCheck;
using oxlun::wic::RequestRect;

// The fuzzer explores the reading and the copies, not the machine's memory.
constexpr oxlun::Limits kLimits{std::uint64_t{1} << 18, std::uint64_t{1} << 22};
constexpr std::size_t kControlBytes = 24;
constexpr int kSteps = 4;
constexpr std::uint8_t kFill = 0xA5;
constexpr std::int64_t kLargestBuffer = std::int64_t{1} << 22;

void Require(bool holds) {
  if (!holds) std::abort();
}

// Steering bytes, taken from the input's end.
class Controls {
 public:
  Controls(const std::uint8_t* data, std::size_t size) {
    const std::size_t n = size < kControlBytes ? size : kControlBytes;
    std::memcpy(bytes_, data + size - n, n);
  }
  std::uint8_t Next() { return bytes_[at_++ % kControlBytes]; }
  std::uint32_t Next16() { return std::uint32_t{Next()} << 8 | Next(); }

 private:
  std::uint8_t bytes_[kControlBytes] = {};
  std::size_t at_ = 0;
};

enum class Length : std::uint8_t { kTrue, kUnknown, kShorter, kLonger };

class HostileSource final : public oxlun::DocumentSource {
 public:
  HostileSource(ByteSpan bytes, Controls& controls) : bytes_(bytes) {
    const std::uint8_t mode = controls.Next();
    length_ = static_cast<Length>(mode & 3);
    overstates_ = (mode & 0x1C) == 0x1C;
    delta_ = controls.Next16() % 64 + 1;
    chunk_ = controls.Next16() + 1;
    const std::uint32_t fail = controls.Next16();
    failAt_ = fail < 0x2000 ? fail : SIZE_MAX;
  }

  ResultCode Read(std::span<std::uint8_t> out, std::size_t& got) override {
    got = 0;
    if (position_ >= failAt_) return ResultCode::kFileReadError;
    if (overstates_ && position_ > 0) {
      got = out.size() + 1;  // more than there was room for
      return ResultCode::kSuccess;
    }
    const std::size_t left = bytes_.size() - position_;
    got = std::min({out.size(), chunk_, left});
    if (got != 0) std::memcpy(out.data(), bytes_.data() + position_, got);
    position_ += got;
    return ResultCode::kSuccess;
  }

  bool KnownLength(std::uint64_t& length) override {
    switch (length_) {
      case Length::kTrue: length = bytes_.size(); return true;
      case Length::kUnknown: return false;
      case Length::kShorter:
        length = bytes_.size() > delta_ ? bytes_.size() - delta_ : 0;
        return true;
      case Length::kLonger: length = bytes_.size() + delta_; return true;
    }
    return false;
  }

 private:
  ByteSpan bytes_;
  Length length_ = Length::kTrue;
  bool overstates_ = false;
  std::size_t delta_ = 0;
  std::size_t chunk_ = 0;
  std::size_t failAt_ = SIZE_MAX;
  std::size_t position_ = 0;
};

// A copy that succeeded, to be held to the reference afterwards.
struct Copied {
  CheckedRect rect;
  std::uint32_t stride;
  std::vector<std::uint8_t> buffer;
};

// Somewhere from one before the picture's edge to one past it.
std::int32_t Around(std::uint8_t control, std::uint32_t extent) {
  return static_cast<std::int32_t>(std::uint64_t{control} * (extent + 3) / 256) - 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Controls controls(data, size);
  HostileSource source(ByteSpan(data, size), controls);
  oxlun::PictureService service(source, kLimits);
  oxlun::DocumentHeader header;
  if (service.ReadHeader(header) != ResultCode::kSuccess) return 0;
  const std::uint32_t width = header.width, height = header.height;
  oxlun::wic::FramePixels pixels(width, height);
  std::vector<Copied> copies;
  ResultCode failure = ResultCode::kSuccess;

  for (int step = 0; step < kSteps; ++step) {
    const std::uint8_t op = controls.Next();
    if ((op & 3) == 0) {
      oxlun::PictureSize preview;
      if (service.ReadPreviewSize(preview) != ResultCode::kSuccess) continue;
      oxlun::wic::BgrRows rows;
      if (!rows.Allocate(preview.width, preview.height)) continue;
      service.Paint({oxlun::PictureKind::kPreview, preview.width, preview.height}, rows.rows());
      continue;
    }
    RequestRect asked{Around(controls.Next(), width), Around(controls.Next(), height),
                      Around(controls.Next(), width), Around(controls.Next(), height)};
    const bool whole = (op & 3) == 1;
    const std::uint8_t shape = controls.Next();
    const std::int64_t columns = whole ? width : std::max(asked.width, 0);
    const std::int64_t lines = whole ? height : std::max(asked.height, 0);
    const std::int64_t row = columns * 3;
    // Padding, or a stride or a buffer a byte short.
    const std::int64_t stride64 = row + (shape & 7) - (shape >> 6 & 1);
    const std::int64_t needed = lines == 0 ? 0 : stride64 * (lines - 1) + row;
    const std::int64_t bytes64 = needed + (shape >> 3 & 3) - (shape >> 7);
    if (stride64 < 0 || bytes64 < 0 || bytes64 > kLargestBuffer) continue;
    const auto stride = static_cast<std::uint32_t>(stride64);
    const auto bytes = static_cast<std::uint32_t>(bytes64);
    // An exact-size block, so a write past it is caught.
    std::vector<std::uint8_t> buffer(bytes, kFill);
    std::uint8_t none = kFill;
    std::uint8_t* target = buffer.empty() ? &none : buffer.data();
    CheckedRect rect;
    if (CheckCopyRequest(width, height, whole ? nullptr : &asked, stride, bytes, target, rect) !=
        RequestCheck::kFits) {
      continue;
    }
    const ResultCode code = pixels.Copy(service, rect, target, stride);
    // A refusal is the frame's answer from then on.
    if (failure != ResultCode::kSuccess && failure != ResultCode::kOutOfMemory) {
      Require(code == failure);
    }
    if (code != ResultCode::kSuccess) {
      failure = code;
      continue;
    }
    copies.push_back(Copied{rect, stride, std::move(buffer)});
  }
  Require(service.bytesRead() <= size);
  if (copies.empty()) return 0;

  // The same bytes, composited afresh.
  ByteSpan document;
  Require(service.ReadWhole(document) == ResultCode::kSuccess);
  oxlun::wic::BgrRows reference;
  Require(reference.Allocate(width, height));
  Require(oxlun::Composite(document, kLimits, {}, reference.rows()) == ResultCode::kSuccess);
  const oxlun::PixelRows all = reference.rows();
  for (const Copied& copy : copies) {
    const std::size_t rowBytes = std::size_t{copy.rect.width} * 3;
    for (std::size_t at = 0; at < copy.buffer.size(); ++at) {
      // A stride of 0 comes only with rows of no bytes.
      const std::size_t y = copy.stride == 0 ? SIZE_MAX : at / copy.stride;
      const std::size_t x = copy.stride == 0 ? 0 : at % copy.stride;
      if (x < rowBytes && y < copy.rect.height) {
        const std::size_t from = (copy.rect.y + y) * static_cast<std::size_t>(all.stride) +
                                 std::size_t{copy.rect.x} * 3 + x;
        const std::uint8_t* want = all.top + from;
        Require(copy.buffer[at] == *want);
      } else {
        Require(copy.buffer[at] == kFill);  // padding and the buffer's tail untouched
      }
    }
  }
  return 0;
}
