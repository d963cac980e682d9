/*
 * Keeps one countdown per fault kind and thread, so arming a fault in one thread leaves requests
 * made in others alone.
 */
#include "platform/fault_seam.h"

#if defined(OXLUN_FAULT_SEAM)
namespace oxlun::platform {
namespace {
thread_local int countdown[static_cast<int>(Fault::kCount)] = {};
}

void ArmFault(Fault fault, int nth) { countdown[static_cast<int>(fault)] = nth; }

void DisarmFaults() {
  for (int& c : countdown) c = 0;
}

bool ShouldFail(Fault fault) {
  int& c = countdown[static_cast<int>(fault)];
  if (c == 0) return false;
  // Armed with 2, the first call leaves 1 and passes, the second reaches 0 and fails, and later
  // ones pass.
  return --c == 0;
}

}  // namespace oxlun::platform
#endif
