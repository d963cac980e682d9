// How the converter shares its threads: every task runs once, no more
// threads work at once than the budget lends, and every thread lent comes
// back.
#include "tools/oxlun/thread_budget.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace oxlun::tool {
namespace {

unsigned Idle(ThreadBudget& budget) {
  unsigned taken = 0;
  while (budget.TryTake()) ++taken;
  for (unsigned i = 0; i < taken; ++i) budget.Give();
  return taken;
}

TEST(SharedTasks, EachTaskRunsOnceWithinTheBudgetAndTheThreadsComeBack) {
  for (unsigned idle : {0u, 1u, 3u, 16u}) {
    for (std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{60}}) {
      SCOPED_TRACE(std::to_string(idle) + " idle, " + std::to_string(count) + " tasks");
      ThreadBudget budget(idle);
      std::vector<std::atomic<int>> runs(count);
      std::atomic<int> working{0};
      std::atomic<int> mostAtOnce{0};
      std::mutex mutex;
      std::set<std::size_t> workers;
      bool workerInRange = true;
      SharedTasks tasks(budget, count, [&](std::size_t task, std::size_t worker) {
        const int now = ++working;
        int most = mostAtOnce.load();
        while (now > most && !mostAtOnce.compare_exchange_weak(most, now)) {
        }
        ++runs[task];
        {
          std::lock_guard<std::mutex> lock(mutex);
          workers.insert(worker);
          workerInRange = workerInRange && worker <= count;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        --working;
      });
      tasks.Start();
      tasks.Finish();
      for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(runs[i].load(), 1) << "task " << i;
      EXPECT_LE(mostAtOnce.load(), static_cast<int>(idle) + 1);
      EXPECT_TRUE(workerInRange);
      EXPECT_EQ(Idle(budget), idle);
      // With something to lend and more than one task, the work is shared.
      if (idle > 0 && count >= 7) EXPECT_GT(workers.size(), 1u);
    }
  }
}

// A thread given back while an archive works is borrowed for what is left.
TEST(SharedTasks, AThreadFreedLaterIsBorrowed) {
  ThreadBudget budget(0);
  std::atomic<bool> helped{false};
  SharedTasks tasks(budget, 20, [&](std::size_t task, std::size_t worker) {
    if (task == 0) budget.Give();  // another file's thread, done
    if (worker != 0) helped = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  tasks.Start();
  tasks.Finish();
  EXPECT_TRUE(helped);
  EXPECT_EQ(Idle(budget), 1u);
}

}  // namespace
}  // namespace oxlun::tool
