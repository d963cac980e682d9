// Many threads calling the three picture entry points at once, on one file and
// on memory images: every call gives exactly what it gives on its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "plugin/exports.h"
#include "tests/cases/concurrency_cases.h"
#include "tests/cases/picture_info_checks.h"
#include "tests/test_files.h"

namespace oxlun {
namespace {

using builder::Bytes;
using cases::Call;
using cases::Outcome;
using cases::Slot;

// A document as one call reaches it: by file name or as a memory image.
struct Source {
  const cases::ThreadedDocument* document;
  std::string path;  // empty in memory mode
};

struct Task {
  std::size_t source;
  Call call;
};

OxlunHandle const kBefore = reinterpret_cast<OxlunHandle>(0x5150);

Slot SlotOf(OxlunHandle h) { return h == kBefore ? Slot::kUntouched : h == nullptr ? Slot::kNull : Slot::kBlock; }

// Runs in any thread: no assertion here, only what the host was left with.
Outcome CallOnce(const Source& source, Call call) {
  const bool file = !source.path.empty();
  const Bytes& bytes = source.document->bytes;
  const char* buf = file ? source.path.c_str() : reinterpret_cast<const char*>(bytes.data());
  const OxlunLength len = file ? 0 : static_cast<OxlunLength>(bytes.size());
  const std::uint32_t flag = file ? 0 : 1;

  Outcome out;
  if (call == Call::kPictureInfo) {
    PictureInfo info = cases::Poisoned();
    out.code = GetPictureInfo(buf, len, flag, &info);
    const auto* p = reinterpret_cast<const std::uint8_t*>(&info);
    out.record.assign(p, p + sizeof info);
    return out;
  }
  OxlunHandle info = kBefore;
  OxlunHandle bits = kBefore;
  out.code = call == Call::kPicture ? GetPicture(buf, len, flag, &info, &bits, nullptr, 0)
                                    : GetPreview(buf, len, flag, &info, &bits, nullptr, 0);
  out.info = SlotOf(info);
  out.bits = SlotOf(bits);
  if (out.info == Slot::kBlock) {
    const auto* header = static_cast<const std::uint8_t*>(info);
    out.record.assign(header, header + 40);
    if (out.bits == Slot::kBlock) {
      const auto* rows = static_cast<const std::uint8_t*>(bits);
      out.rows.assign(rows, rows + cases::RowsLength(out.record));
    }
  }
  if (out.info == Slot::kBlock) std::free(info);
  if (out.bits == Slot::kBlock) std::free(bits);
  return out;
}

struct Observed {
  std::size_t task;
  Outcome outcome;
};

// Which comes first in the process: the single-threaded run, or the threads,
// so that the first calls the library ever gets are made at once and anything
// it sets up on first use is set up by several threads together. ctest runs
// each test in a process of its own.
enum class Order { kThreadsFirst, kAloneFirst };

class Concurrency : public ::testing::TestWithParam<Order> {
 protected:
  Concurrency() {
    for (int t = 0; t < cases::kThreads; ++t) own_.push_back(cases::OwnDocument(t));
    // Every thread names the same files and reads the same images; each also
    // has an image no other thread reads.
    for (const cases::ThreadedDocument& d : shared_) sources_.push_back({&d, dir_.Write(d.name, d.bytes)});
    for (const cases::ThreadedDocument& d : shared_) sources_.push_back({&d, ""});
    const std::size_t firstOwn = sources_.size();
    for (const cases::ThreadedDocument& d : own_) sources_.push_back({&d, ""});

    for (std::size_t s = 0; s < sources_.size(); ++s) {
      for (Call call : cases::kCalls) tasks_.push_back({s, call});
    }
    tasksOf_.resize(cases::kThreads);
    for (int t = 0; t < cases::kThreads; ++t) {
      for (std::size_t i = 0; i < tasks_.size(); ++i) {
        const std::size_t s = tasks_[i].source;
        if (s < firstOwn || s == firstOwn + static_cast<std::size_t>(t)) tasksOf_[t].push_back(i);
      }
    }
  }

  // Every task once, on this thread.
  std::vector<Outcome> RunAlone() const {
    std::vector<Outcome> alone;
    for (const Task& task : tasks_) alone.push_back(CallOnce(sources_[task.source], task.call));
    return alone;
  }

  // Each thread's tasks in its own order, all threads let go together.
  std::vector<std::vector<Observed>> RunThreads() const {
    std::vector<std::vector<Observed>> observed(cases::kThreads);
    std::latch start(cases::kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < cases::kThreads; ++t) {
      threads.emplace_back([&, t] {
        const std::vector<std::size_t>& mine = tasksOf_[t];
        start.arrive_and_wait();
        for (std::size_t i : cases::Schedule(mine.size(), t)) {
          const Task& task = tasks_[mine[i]];
          observed[t].push_back({mine[i], CallOnce(sources_[task.source], task.call)});
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    return observed;
  }

  std::string Describe(std::size_t task) const {
    const Source& source = sources_[tasks_[task].source];
    return source.document->name + (source.path.empty() ? " in memory, " : " from its file, ") +
           cases::CallName(tasks_[task].call);
  }

  const std::vector<cases::ThreadedDocument> shared_ = cases::SharedDocuments();
  std::vector<cases::ThreadedDocument> own_;
  testing::TempDir dir_;
  std::vector<Source> sources_;
  std::vector<Task> tasks_;
  std::vector<std::vector<std::size_t>> tasksOf_;
};

TEST_P(Concurrency, CallsAtOnceGiveWhatEachGivesAlone) {
  std::vector<Outcome> alone;
  std::vector<std::vector<Observed>> observed;
  if (GetParam() == Order::kAloneFirst) {
    alone = RunAlone();
    observed = RunThreads();
  } else {
    observed = RunThreads();
    alone = RunAlone();
  }

  // The documents fail where they should, so the threads met failures too.
  for (std::size_t i = 0; i < tasks_.size(); ++i) {
    SCOPED_TRACE(Describe(i));
    ASSERT_EQ(alone[i].code, sources_[tasks_[i].source].document->codes[static_cast<int>(tasks_[i].call)]);
    if (tasks_[i].call == Call::kPicture) ASSERT_EQ(alone[i].bits, Slot::kBlock);  // a partial picture too
  }

  for (int t = 0; t < cases::kThreads; ++t) {
    ASSERT_EQ(observed[t].size(), tasksOf_[t].size() * cases::kRounds);
    for (const Observed& o : observed[t]) {
      EXPECT_TRUE(o.outcome == alone[o.task])
          << "thread " << t << ", " << Describe(o.task) << ": " << cases::Difference(o.outcome, alone[o.task]);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Order, Concurrency, ::testing::Values(Order::kThreadsFirst, Order::kAloneFirst),
                         [](const ::testing::TestParamInfo<Order>& info) {
                           return info.param == Order::kThreadsFirst ? "ThreadsFirst" : "AloneFirst";
                         });

}  // namespace
}  // namespace oxlun
