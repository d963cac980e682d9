// What the codec's pixel sources do that needs nothing of Windows: checking a
// CopyPixels request, 24bppBGR rows of the codec's own, and the frame's
// choice between painting into the caller's buffer and keeping a composite.
// Built natively too, so the fuzzer drives exactly this code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "document/face.h"
#include "hosts/picture_service.h"

namespace oxlun::wic {

// A rectangle as a client states it (WICRect's fields).
struct RequestRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// A rectangle that lies inside the picture, top-down.
struct CheckedRect {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

enum class RequestCheck : std::uint8_t { kFits, kInvalid, kBufferTooSmall };

// Checks a request for `rect` (null: the whole picture) of a width × height
// picture into `bufferSize` bytes at `stride` before anything is written.
RequestCheck CheckCopyRequest(std::uint32_t width, std::uint32_t height, const RequestRect* rect,
                              std::uint32_t stride, std::uint32_t bufferSize,
                              const std::uint8_t* buffer, CheckedRect& checked);

// Packed top-down BGR rows the codec owns.
class BgrRows {
 public:
  BgrRows() = default;
  ~BgrRows();
  BgrRows(const BgrRows&) = delete;
  BgrRows& operator=(const BgrRows&) = delete;
  BgrRows(BgrRows&& other) noexcept { *this = static_cast<BgrRows&&>(other); }
  BgrRows& operator=(BgrRows&& other) noexcept;

  // False when the rows can't be had; a picture without pixels has none.
  bool Allocate(std::uint32_t width, std::uint32_t height);
  void Release();
  PixelRows rows() const;
  // Copies a checked rectangle to the caller's rows, `stride` apart.
  void Copy(CheckedRect rect, std::uint8_t* buffer, std::size_t stride) const;

 private:
  std::uint8_t* data_ = nullptr;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
};

// The frame's pixels. The first request for the whole picture is composited
// straight into the caller's buffer; any other (the whole picture again among
// them) is answered from a composite kept in the frame's own rows, made once.
// A refusal is kept too (the document won't change), except running out of
// memory, which a later call may not.
//
// Calls are serialised by the caller, and use the service alone; once
// kept() is true, CopyKept may run on any number of threads at once.
class FramePixels {
 public:
  FramePixels(std::uint32_t width, std::uint32_t height) : width_(width), height_(height) {}

  ResultCode Copy(PictureService& service, CheckedRect rect, std::uint8_t* buffer,
                  std::size_t stride);
  bool kept() const { return kept_; }
  void CopyKept(CheckedRect rect, std::uint8_t* buffer, std::size_t stride) const {
    rows_.Copy(rect, buffer, stride);
  }

 private:
  // Composites for a request while nothing is kept.
  ResultCode Paint(PictureService& service, CheckedRect rect, std::uint8_t* buffer,
                   std::size_t stride);

  std::uint32_t width_;
  std::uint32_t height_;
  BgrRows rows_;
  bool kept_ = false;
  bool paintedOnce_ = false;
  ResultCode failure_ = ResultCode::kSuccess;
};

}  // namespace oxlun::wic
