#include "tools/oxlun/thread_budget.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace oxlun::tool {

bool ThreadBudget::TryTake() {
  unsigned idle = idle_.load();
  while (idle > 0) {
    if (idle_.compare_exchange_weak(idle, idle - 1)) return true;
  }
  return false;
}

void ThreadBudget::Give() { idle_.fetch_add(1); }

SharedTasks::SharedTasks(ThreadBudget& budget, std::size_t count, Task task)
    : budget_(budget), count_(count), task_(std::move(task)) {}

SharedTasks::~SharedTasks() { Finish(); }

void SharedTasks::Start() { Borrow(); }

// A thread for each task nobody has claimed and no arriving helper will.
void SharedTasks::Borrow() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (;;) {
    const std::size_t claimed = std::min(next_.load(), count_);
    if (count_ - claimed <= arriving_ || borrowed_ >= count_ || !budget_.TryTake()) return;
    const std::size_t worker = ++borrowed_;
    try {
      threads_.emplace_back([this, worker] { Help(worker); });
    } catch (const std::system_error&) {
      --borrowed_;
      budget_.Give();
      return;  // fewer threads, the same work
    }
    ++arriving_;
  }
}

bool SharedTasks::Claim(std::size_t& task) {
  task = next_.fetch_add(1);
  if (task >= count_) return false;
  Borrow();  // for the tasks still behind this one
  return true;
}

void SharedTasks::Help(std::size_t worker) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    --arriving_;
  }
  for (std::size_t task = 0; Claim(task);) task_(task, worker);
  budget_.Give();
}

void SharedTasks::Finish() {
  for (std::size_t task = 0; Claim(task);) task_(task, 0);
  // Every task is claimed now, so no thread is borrowed after these.
  for (;;) {
    std::vector<std::thread> threads;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      threads.swap(threads_);
    }
    if (threads.empty()) return;
    for (std::thread& thread : threads) thread.join();
  }
}

}  // namespace oxlun::tool
