/*
 * Writes each output beside its destination under a temporary name and renames it into place on
 * Commit. Open picks the name, records it in a global slot and creates the file; the caller then
 * writes through stream(), and Commit or the destructor ends it. The slots are shared by the
 * OutputFile objects and the signal handler, which unlinks whatever is armed. Standard output uses
 * neither slot nor temporary name and goes through a memory stream instead.
 */
#include "tools/oxlun/output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace oxlun::tool {
namespace {

// Temporary names a signal handler can reach: plain arrays and lock-free
// flags, since the handler may take nothing else.
constexpr int kSlots = 512;
constexpr std::size_t kSlotPath = 4096;

struct Slot {
  std::atomic<bool> taken{false};
  // Separate from `taken`, which only claims the slot: this one says that `path` is complete, so
  // the handler never reads a name still being copied.
  std::atomic<bool> armed{false};
  char path[kSlotPath];
};

Slot gSlots[kSlots];
std::atomic<unsigned> gCounter{0};

int TakeSlot(const std::string& path) {
  // The terminating null must fit too, so the longest path a slot holds is 4095 bytes.
  if (path.size() >= kSlotPath) return -1;
  for (int i = 0; i < kSlots; ++i) {
    bool expected = false;
    if (gSlots[i].taken.compare_exchange_strong(expected, true)) {
      std::memcpy(gSlots[i].path, path.c_str(), path.size() + 1);
      gSlots[i].armed.store(true);
      return i;
    }
  }
  return -1;  // more files in flight than slots: cleaned up on failure only
}

void ReleaseSlot(int slot) {
  if (slot < 0) return;
  // Disarmed before it is given up, or a new owner could be copying its path while the handler
  // still sees the slot armed.
  gSlots[slot].armed.store(false);
  gSlots[slot].taken.store(false);
}

void RemoveTemporaries(int signal) {
  for (Slot& slot : gSlots) {
    if (slot.armed.load()) unlink(slot.path);
  }
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  // The signal is blocked while its own handler runs, so the one raised below waits until the
  // return and then meets the default action.
  sigaction(signal, &action, nullptr);
  raise(signal);
}

std::string Folder(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  return path.substr(0, slash + 1);
}

std::string BaseName(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string SystemError(const char* what, const std::string& path) {
  return std::string(what) + " " + path + ": " + std::strerror(errno);
}

}  // namespace

OutputFile::~OutputFile() { Discard(); }

bool OutputFile::Open(const std::string& destination, std::string& error) {
  if (destination == kStandardOutput) return OpenInMemory(error);
  destination_ = destination;
  const std::string prefix = Folder(destination) + "." + BaseName(destination) + ".";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = prefix + std::to_string(getpid()) + "-" +
                       std::to_string(gCounter.fetch_add(1)) + ".tmp";
    // Armed before it exists, so no moment has the file without its cleanup.
    int slot = TakeSlot(name);
    // O_EXCL fails on a name that exists instead of opening that file; EEXIST then moves on to the
    // next counter value, for up to 100 tries.
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      int saved = errno;
      ReleaseSlot(slot);
      errno = saved;
      if (errno == EEXIST) continue;
      error = SystemError("cannot create a file next to", destination);
      return false;
    }
    temporary_ = name;
    slot_ = slot;
    stream_ = fdopen(fd, "wb");
    if (stream_ == nullptr) {
      // The message is built first, since close and Discard may change errno.
      error = SystemError("cannot write", destination);
      close(fd);
      Discard();
      return false;
    }
    return true;
  }
  error = "cannot find a free temporary name next to " + destination;
  return false;
}

bool OutputFile::OpenInMemory(std::string& error) {
  destination_ = "standard output";
  inMemory_ = true;
  stream_ = open_memstream(&memory_, &memorySize_);
  if (stream_ == nullptr) {
    error = "out of memory";
    return false;
  }
  return true;
}

bool OutputFile::CommitToStandardOutput(std::string& error) {
  // Closing the memory stream makes memory_ and memorySize_ final. If that fails the buffer is
  // incomplete, and nothing is sent.
  const bool held = std::fclose(stream_) == 0;
  stream_ = nullptr;
  const bool written = held && std::fwrite(memory_, 1, memorySize_, stdout) == memorySize_ &&
                       std::fflush(stdout) == 0;
  if (!written) error = held ? SystemError("cannot write to", destination_) : "out of memory";
  Discard();
  return written;
}

bool OutputFile::Commit(std::string& error) {
  if (stream_ == nullptr) {
    error = "nothing was written to " + destination_;
    return false;
  }
  if (inMemory_) return CommitToStandardOutput(error);
  // ferror also catches a write that failed before this flush.
  const bool flushed = std::fflush(stream_) == 0 && !std::ferror(stream_);
  const int flushError = errno;
  const bool closed = std::fclose(stream_) == 0;
  stream_ = nullptr;
  if (!flushed || !closed) {
    if (!flushed) errno = flushError;
    error = SystemError("cannot write", destination_);
    Discard();
    return false;
  }
  // Both names are in one folder, so the rename replaces an earlier file in a single step.
  if (std::rename(temporary_.c_str(), destination_.c_str()) != 0) {
    error = SystemError("cannot replace", destination_);
    Discard();
    return false;
  }
  // Cleared so that the destructor's Discard has nothing to unlink.
  temporary_.clear();
  ReleaseSlot(slot_);
  slot_ = -1;
  return true;
}

// May run in any state and more than once, as each resource is reset when released. The file goes
// before its slot, so a signal in between still finds it armed.
void OutputFile::Discard() {
  if (stream_ != nullptr) {
    std::fclose(stream_);
    stream_ = nullptr;
  }
  if (!temporary_.empty()) {
    unlink(temporary_.c_str());
    temporary_.clear();
  }
  ReleaseSlot(slot_);
  slot_ = -1;
  std::free(memory_);
  memory_ = nullptr;
  memorySize_ = 0;
}

void InstallInterruptCleanup() {
  struct sigaction action {};
  action.sa_handler = RemoveTemporaries;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

}  // namespace oxlun::tool
