// Bodies on threads of their own, all let go at once, for the hosts' tests
// of calls made together.
#pragma once

#include <windows.h>

#include <functional>
#include <utility>
#include <vector>

namespace oxlun::host {

struct Job {
  HANDLE gate;
  std::function<void()> body;
};

inline DWORD WINAPI RunJob(void* param) {
  Job& job = *static_cast<Job*>(param);
  WaitForSingleObject(job.gate, INFINITE);
  job.body();
  return 0;
}

// Each body on a thread of its own, all let go at once; false when a thread
// could not be had.
inline bool RunTogether(std::vector<std::function<void()>> bodies) {
  HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (gate == nullptr) return false;
  std::vector<Job> jobs;
  for (auto& body : bodies) jobs.push_back({gate, std::move(body)});
  std::vector<HANDLE> threads;
  for (Job& job : jobs) {
    HANDLE h = CreateThread(nullptr, 0, RunJob, &job, 0, nullptr);
    if (h == nullptr) break;
    threads.push_back(h);
  }
  // Those that did start are let go and waited for either way.
  SetEvent(gate);
  const bool waited = WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE,
                                             INFINITE) == WAIT_OBJECT_0;
  for (HANDLE h : threads) CloseHandle(h);
  CloseHandle(gate);
  return waited && threads.size() == jobs.size();
}

}  // namespace oxlun::host
