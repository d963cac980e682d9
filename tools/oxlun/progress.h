// What a run tells the user while it works: one line per failing file and,
// when stderr is a terminal, a bar of files done out of the total.
#pragma once

#include <mutex>
#include <string>

namespace oxlun::tool {

class Progress {
 public:
  Progress(std::size_t total, bool showBar);

  // Safe from any worker thread.
  void FileDone();
  void FileFailed(const std::string& line);
  // A line about a file that is still converted.
  void Note(const std::string& line);
  // Ends the bar's line; call once all workers are done.
  void Finish();

 private:
  void DrawBar();  // with the mutex held
  void ClearBar();

  std::mutex mutex_;
  const std::size_t total_;
  const bool showBar_;
  std::size_t done_ = 0;
  bool drawn_ = false;
};

}  // namespace oxlun::tool
