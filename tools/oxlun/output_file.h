// An output that appears whole or not at all: the bytes go to a temporary
// file in the destination's folder, which is renamed over the destination
// only once everything was written. A failure, or a signal that ends the
// run, removes the temporary file and leaves any earlier file in place.
// Standard output ("-") gets the bytes held in memory until the commit, so a
// conversion that fails writes nothing there.
#pragma once

#include <cstdio>
#include <string>

namespace oxlun::tool {

inline constexpr char kStandardOutput[] = "-";

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();  // removes the temporary file unless committed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // False with `error` set when the temporary file can't be created.
  // `destination` is a path, or kStandardOutput.
  bool Open(const std::string& destination, std::string& error);
  std::FILE* stream() const { return stream_; }
  // Flushes, closes and renames over the destination, or writes the bytes
  // held to standard output.
  bool Commit(std::string& error);

 private:
  bool OpenInMemory(std::string& error);
  bool CommitToStandardOutput(std::string& error);
  void Discard();

  std::string destination_;
  std::string temporary_;
  std::FILE* stream_ = nullptr;
  int slot_ = -1;
  bool inMemory_ = false;
  char* memory_ = nullptr;  // standard output's bytes, until the commit
  std::size_t memorySize_ = 0;
};

// Removes in-flight temporary files on SIGINT, SIGTERM and SIGHUP, then lets
// the signal end the process as it would have.
void InstallInterruptCleanup();

}  // namespace oxlun::tool
