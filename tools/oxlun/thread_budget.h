// How the converter shares the machine: -j N is the number of threads that
// work at once. Each file being converted holds one of them; an archive
// borrows the idle ones to encode its layers, and gives each back as soon
// as no layer is left for it. So one archive alone gets every core, and a
// batch of files gets one core a file, as before.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace oxlun::tool {

class ThreadBudget {
 public:
  explicit ThreadBudget(unsigned idle) : idle_(idle) {}
  ThreadBudget(const ThreadBudget&) = delete;
  ThreadBudget& operator=(const ThreadBudget&) = delete;

  // One thread more, when one is idle; never waits.
  bool TryTake();
  void Give();

 private:
  std::atomic<unsigned> idle_;
};

// Tasks 0 to count − 1, run on the calling thread and on threads the budget
// lends while some are still waiting. Each runs once, on one thread; which
// thread it runs on, and when, is not fixed, so a task writes only what is
// its own. `worker` is 0 on the calling thread and 1 to count on the
// borrowed ones, for state kept per thread.
class SharedTasks {
 public:
  using Task = std::function<void(std::size_t task, std::size_t worker)>;

  SharedTasks(ThreadBudget& budget, std::size_t count, Task task);
  ~SharedTasks();  // Finish(), if not done yet
  SharedTasks(const SharedTasks&) = delete;
  SharedTasks& operator=(const SharedTasks&) = delete;

  // Borrows a thread for each waiting task, as far as the budget lends;
  // the caller goes on with its own work meanwhile.
  void Start();
  // Runs whatever is still waiting on the calling thread, then waits for
  // every borrowed one.
  void Finish();

  // How many workers there can be, the calling thread's included.
  std::size_t workers() const { return count_ + 1; }

 private:
  bool Claim(std::size_t& task);
  void Borrow();
  void Help(std::size_t worker);

  ThreadBudget& budget_;
  const std::size_t count_;
  const Task task_;
  std::atomic<std::size_t> next_{0};
  std::mutex mutex_;              // guards what follows
  std::vector<std::thread> threads_;
  std::size_t borrowed_ = 0;      // helpers started, ever
  std::size_t arriving_ = 0;      // helpers started that haven't claimed yet
};

}  // namespace oxlun::tool
