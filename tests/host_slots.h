// The two slots a native host hands a picture export. They start out holding
// values no allocation returns, so a test can tell which ones were written;
// whatever was stored in them is freed as a native host frees it.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "plugin/exports.h"

namespace oxlun::testing {

struct HostSlots {
  static inline OxlunHandle const kInfoBefore = reinterpret_cast<OxlunHandle>(std::uintptr_t{0x1F0});
  static inline OxlunHandle const kBitsBefore = reinterpret_cast<OxlunHandle>(std::uintptr_t{0x2F0});

  OxlunHandle info = kInfoBefore;
  OxlunHandle bits = kBitsBefore;

  HostSlots() = default;
  HostSlots(const HostSlots&) = delete;
  HostSlots& operator=(const HostSlots&) = delete;
  ~HostSlots() {
    if (info != kInfoBefore) std::free(info);
    if (bits != kBitsBefore) std::free(bits);
  }
  bool Untouched() const { return info == kInfoBefore && bits == kBitsBefore; }
};

}  // namespace oxlun::testing
