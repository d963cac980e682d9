// Lets tests make the platform's allocations and mappings fail on demand.
// Only test builds (OXLUN_FAULT_SEAM) carry the counters; the product has no
// state of its own, and there the check folds away.
#pragma once

namespace oxlun::platform {

// kLayerStream: a layer's decompressor can't be allocated.
enum class Fault { kHostBlock, kScratchBuffer, kFileView, kLayerStream, kCount };

#if defined(OXLUN_FAULT_SEAM)
// The nth request (1 = the next) of that kind fails; 0 disarms it.
void ArmFault(Fault fault, int nth);
void DisarmFaults();
bool ShouldFail(Fault fault);
#else
inline bool ShouldFail(Fault) { return false; }
#endif

}  // namespace oxlun::platform
