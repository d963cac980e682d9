/*
 * Keeps a count of finished files and redraws one bar line on stderr, with a mutex around every
 * public call so that lines from different workers don't mix. Messages clear the bar, print, and
 * draw it again below.
 */
#include "tools/oxlun/progress.h"

#include <cstdio>

namespace oxlun::tool {
namespace {
constexpr std::size_t kBarWidth = 40;
}

Progress::Progress(std::size_t total, bool showBar) : total_(total), showBar_(showBar) {
  std::lock_guard<std::mutex> lock(mutex_);
  DrawBar();
}

void Progress::FileDone() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++done_;
  DrawBar();
}

void Progress::FileFailed(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A failed file counts as done, so the bar still reaches the total; Note leaves the count alone.
  ++done_;
  ClearBar();
  std::fprintf(stderr, "%s\n", line.c_str());
  DrawBar();
}

void Progress::Note(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  ClearBar();
  std::fprintf(stderr, "%s\n", line.c_str());
  DrawBar();
}

void Progress::Finish() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (drawn_) std::fputc('\n', stderr);
  drawn_ = false;
}

void Progress::DrawBar() {
  if (!showBar_) return;
  // Multiplied before dividing: 3 of 8 files gives 120 / 8 = 15 marks. An empty run shows a full
  // bar.
  const std::size_t filled = total_ == 0 ? kBarWidth : done_ * kBarWidth / total_;
  char bar[kBarWidth + 1];
  for (std::size_t i = 0; i < kBarWidth; ++i) bar[i] = i < filled ? '#' : '.';
  bar[kBarWidth] = '\0';
  std::fprintf(stderr, "\r[%s] %zu/%zu files", bar, done_, total_);
  std::fflush(stderr);
  drawn_ = true;
}

void Progress::ClearBar() {
  if (!drawn_) return;
  std::fputs("\r\033[K", stderr);
  drawn_ = false;
}

}  // namespace oxlun::tool
