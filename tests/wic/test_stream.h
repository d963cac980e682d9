// A COM stream over bytes of the caller's, as a client's own stream is one:
// it reports a size of its choosing, may fail every read from some byte on,
// and counts what it hands out. Its references are counted, never freed.
#pragma once

#include <windows.h>
#include <objidl.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace oxlun::wic_test {

// Reads, seeks and the size report share one position and two lengths: Read stops at the real end
// of the bytes, while Stat and seeks from the end go by the claimed size. When the two differ, a
// client that trusts the size runs into short reads. Writing and resizing are refused, and the
// counters and reference count stay readable afterwards.
class TestStream final : public IStream {
 public:
  explicit TestStream(const std::vector<std::uint8_t>& bytes)
      : bytes_(bytes), claimed_(bytes.size()) {}
  TestStream(const std::vector<std::uint8_t>& bytes, std::uint64_t claimed)
      : bytes_(bytes), claimed_(claimed) {}
  HRESULT statResult = S_OK;
  // Compared with the position, not with the number of bytes read; the default lies beyond the end
  // of the bytes, so no read within them fails.
  std::size_t failReadsAfter = SIZE_MAX;

  // Bytes handed out by every read, and the furthest one.
  std::uint64_t bytesRead = 0;
  std::size_t furthest = 0;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (riid == IID_IUnknown || riid == IID_IStream || riid == IID_ISequentialStream) {
      AddRef();
      *out = this;
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
  // Reaching zero destroys nothing, so the object's lifetime stays with whoever declared it.
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(InterlockedDecrement(&refs_)); }
  LONG References() const { return refs_; }

  HRESULT STDMETHODCALLTYPE Read(void* out, ULONG want, ULONG* got) override {
    if (position_ >= failReadsAfter) return STG_E_READFAULT;
    // A read that crosses the failure point is cut short there, and the next one fails. With 10
    // bytes, failReadsAfter 6 and the position at 4, asking for 4 gives 2 and S_FALSE; the
    // following read gives STG_E_READFAULT.
    const std::size_t end = std::min(failReadsAfter, bytes_.size());
    const std::size_t left = position_ < end ? end - position_ : 0;
    const ULONG n = want < left ? want : static_cast<ULONG>(left);
    if (n != 0) std::memcpy(out, bytes_.data() + position_, n);
    position_ += n;
    bytesRead += n;
    furthest = std::max(furthest, position_);
    if (got != nullptr) *got = n;
    return n == want ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG*) override { return STG_E_ACCESSDENIED; }
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* now) override {
    const std::int64_t base = origin == STREAM_SEEK_SET   ? 0
                              : origin == STREAM_SEEK_CUR ? static_cast<std::int64_t>(position_)
                                                          : static_cast<std::int64_t>(claimed_);
    const std::int64_t to = base + move.QuadPart;
    // A refused move leaves the position as it was. There is no upper bound: past the real end,
    // Read hands out 0 bytes.
    if (to < 0) return STG_E_INVALIDFUNCTION;
    position_ = static_cast<std::size_t>(to);
    if (now != nullptr) now->QuadPart = static_cast<ULONGLONG>(to);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return STG_E_ACCESSDENIED; }
  HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Revert() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD) override {
    if (statResult != S_OK) return statResult;
    // Zeroing leaves the name pointer null, so the caller has no string to free.
    std::memset(stat, 0, sizeof *stat);
    stat->type = STGTY_STREAM;
    stat->cbSize.QuadPart = claimed_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

 private:
  // A reference, not a copy: the vector must outlive the stream.
  const std::vector<std::uint8_t>& bytes_;
  std::uint64_t claimed_;
  std::size_t position_ = 0;
  // Starts at the creator's own reference, so a client that balances its calls brings References()
  // back to 1.
  LONG refs_ = 1;
};

}  // namespace oxlun::wic_test
