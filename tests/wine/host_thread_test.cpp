// The picture exports from many threads at once under Wine, the way a viewer
// that decodes on worker threads calls them: on the same files and on memory
// images, through the plain and the W forms, each call giving exactly what it
// gives on its own.
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/cases/concurrency_cases.h"
#include "tests/cases/picture_info_checks.h"
#include "tests/wine/host_blocks.h"
#include "tests/wine/host_library.h"
#include "tests/wine/run_together.h"

namespace oxlun::host {
namespace {

using builder::Bytes;
using cases::Call;
using cases::Outcome;
using cases::Slot;

// A document as one call reaches it: by file name or as a memory image.
struct Source {
  const cases::ThreadedDocument* document;
  const HostPath* path;  // null in memory mode
};

struct Task {
  std::size_t source;
  Call call;
};

struct Observed {
  std::size_t task;
  Outcome outcome;
};

Slot SlotOf(HLOCAL h, HLOCAL before) {
  return h == before ? Slot::kUntouched : h == nullptr ? Slot::kNull : Slot::kBlock;
}

// Runs in any thread. This host's gtest is built without thread support, so
// nothing is asserted here: the call's outcome is recorded and its blocks freed.
Outcome CallOnce(const Exports& exports, const Source& source, Call call) {
  const Bytes& bytes = source.document->bytes;
  const void* buf = source.path != nullptr ? exports.Name(*source.path) : bytes.data();
  const OxlunLength len = source.path != nullptr ? 0 : static_cast<OxlunLength>(bytes.size());
  const std::uint32_t flag = source.path != nullptr ? 0 : 1;

  Outcome out;
  if (call == Call::kPictureInfo) {
    PictureInfo info = cases::Poisoned();
    out.code = exports.GetPictureInfo(buf, len, flag, &info);
    const auto* p = reinterpret_cast<const std::uint8_t*>(&info);
    out.record.assign(p, p + sizeof info);
    return out;
  }
  HostBitmap bitmap;
  out.code = call == Call::kPicture ? exports.GetPicture(buf, len, flag, &bitmap.info, &bitmap.bits)
                                    : exports.GetPreview(buf, len, flag, &bitmap.info, &bitmap.bits);
  out.info = SlotOf(bitmap.info, HostBitmap::kInfoBefore);
  out.bits = SlotOf(bitmap.bits, HostBitmap::kBitsBefore);
  if (out.info == Slot::kBlock) {
    out.infoSize = LocalSize(bitmap.info);
    out.record = BlockBytes(bitmap.info, 40);
  }
  if (out.bits == Slot::kBlock) {
    out.bitsSize = LocalSize(bitmap.bits);
    if (out.record.size() == 40) out.rows = BlockBytes(bitmap.bits, cases::RowsLength(out.record));
  }
  if (out.info == Slot::kBlock) LocalFree(bitmap.info);
  if (out.bits == Slot::kBlock) LocalFree(bitmap.bits);
  return out;
}

class ThreadTest : public BothFormsTest {
 protected:
  ThreadTest() {
    for (int t = 0; t < cases::kThreads; ++t) own_.push_back(cases::OwnDocument(t));
    // The W form opens its files by names no ANSI code page holds.
    const std::wstring prefix = GetParam() == NameForm::kWide ? L"絵画 документ " : L"";
    for (const cases::ThreadedDocument& d : shared_) {
      paths_.push_back(folder_.File(prefix + std::wstring(d.name.begin(), d.name.end())));
    }
    // Every thread names the same files and reads the same images; each also
    // has an image no other thread reads.
    for (std::size_t i = 0; i < shared_.size(); ++i) sources_.push_back({&shared_[i], &paths_[i]});
    for (const cases::ThreadedDocument& d : shared_) sources_.push_back({&d, nullptr});
    const std::size_t firstOwn = sources_.size();
    for (const cases::ThreadedDocument& d : own_) sources_.push_back({&d, nullptr});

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

  void SetUp() override {
    BothFormsTest::SetUp();
    for (std::size_t i = 0; i < shared_.size(); ++i) {
      ASSERT_TRUE(WriteHostFile(paths_[i], shared_[i].bytes)) << shared_[i].name;
    }
  }

  std::string Describe(std::size_t task) const {
    const Source& source = sources_[tasks_[task].source];
    return source.document->name + (source.path == nullptr ? " in memory, " : " from its file, ") +
           cases::CallName(tasks_[task].call);
  }

  const std::vector<cases::ThreadedDocument> shared_ = cases::SharedDocuments();
  std::vector<cases::ThreadedDocument> own_;
  TempFolder folder_;
  std::vector<HostPath> paths_;
  std::vector<Source> sources_;
  std::vector<Task> tasks_;
  std::vector<std::vector<std::size_t>> tasksOf_;
};
OXLUN_BOTH_FORMS(ThreadTest);

TEST_P(ThreadTest, CallsAtOnceGiveWhatEachGivesAlone) {
  const Exports form = exports();
  // One thread first: the answers, and that the documents fail where they should.
  std::vector<Outcome> alone;
  for (std::size_t i = 0; i < tasks_.size(); ++i) {
    alone.push_back(CallOnce(form, sources_[tasks_[i].source], tasks_[i].call));
    SCOPED_TRACE(Describe(i));
    ASSERT_EQ(alone[i].code, sources_[tasks_[i].source].document->codes[static_cast<int>(tasks_[i].call)]);
    if (tasks_[i].call == Call::kPicture) ASSERT_EQ(alone[i].bits, Slot::kBlock);  // a partial picture too
  }

  std::vector<std::vector<Observed>> observed(cases::kThreads);
  std::vector<std::function<void()>> bodies;
  for (int t = 0; t < cases::kThreads; ++t) {
    bodies.push_back([this, &form, &observed, t] {
      const std::vector<std::size_t>& mine = tasksOf_[t];
      for (std::size_t i : cases::Schedule(mine.size(), t)) {
        const Task& task = tasks_[mine[i]];
        observed[t].push_back({mine[i], CallOnce(form, sources_[task.source], task.call)});
      }
    });
  }
  ASSERT_TRUE(RunTogether(std::move(bodies)));

  for (int t = 0; t < cases::kThreads; ++t) {
    ASSERT_EQ(observed[t].size(), tasksOf_[t].size() * cases::kRounds);
    for (const Observed& o : observed[t]) {
      EXPECT_TRUE(o.outcome == alone[o.task])
          << "thread " << t << ", " << Describe(o.task) << ": " << cases::Difference(o.outcome, alone[o.task]);
    }
  }
}

}  // namespace
}  // namespace oxlun::host
