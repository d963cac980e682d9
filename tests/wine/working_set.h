// The process's peak working set, which shows whether a call touched memory.
#pragma once

#include <windows.h>
#include <psapi.h>

#include <cstddef>

namespace oxlun::host {

// The peak working set, and the working set now.
struct WorkingSet {
  std::size_t peak = 0;
  std::size_t now = 0;
  // How far the peak stands above the working set.
  std::size_t headroom() const { return peak > now ? peak - now : 0; }
};

inline WorkingSet MeasureWorkingSet() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  WorkingSet ws;
  if (GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) {
    ws.peak = counters.PeakWorkingSetSize;
    ws.now = counters.WorkingSetSize;
  }
  return ws;
}

inline constexpr std::size_t kMiB = std::size_t{1} << 20;

// The peak after touching `beyond` bytes more than the peak `after` stood
// above the working set: the measure is live when it rises by about that
// much. Zero when the memory can't be had.
inline std::size_t PeakAfterTouching(const WorkingSet& after, std::size_t beyond) {
  const std::size_t touch = after.headroom() + beyond;
  auto* memory = static_cast<char*>(VirtualAlloc(nullptr, touch, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  if (memory == nullptr) return 0;
  for (std::size_t i = 0; i < touch; i += 4096) memory[i] = 1;
  const WorkingSet touched = MeasureWorkingSet();
  VirtualFree(memory, 0, MEM_RELEASE);
  return touched.peak;
}

}  // namespace oxlun::host
