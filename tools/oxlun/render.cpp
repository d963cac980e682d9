/*
 * Converts a list of documents to image files on several threads and reports on each. PlanJobs
 * settles the output names and refusals on one thread; the workers in RunRender then take jobs by
 * index and run Convert, which opens the document, checks its size, paints it and commits the
 * output. OpenRaster output branches off to ConvertToOra before the painting. The workers share
 * the job counter, the failure flag, the progress display and the thread budget, from which an
 * archive borrows threads.
 */
#include "tools/oxlun/render.h"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <filesystem>
#include <map>
#include <new>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "tools/oxlun/document_file.h"
#include "tools/oxlun/image_writers.h"
#include "tools/oxlun/ora_writer.h"
#include "tools/oxlun/output_file.h"
#include "tools/oxlun/picture.h"
#include "tools/oxlun/progress.h"
#include "tools/oxlun/thread_budget.h"

namespace oxlun::tool {
namespace {

namespace fs = std::filesystem;

struct Job {
  std::string input;
  std::string output;
  std::string refusal;  // set when the file is refused before any work
};

// "dir/name.qln" -> "name"; a leading dot alone is no extension.
std::string Stem(const std::string& path) {
  std::size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // Only the last extension goes: "a.tar.gz" -> "a.tar".
  name.resize(name.size() - ExtensionOfPath(name).size());
  return name;
}

std::string Folder(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// A given output is used as it stands. Otherwise "in/a.qln" with the directory "out" and a PNG
// preview gives "out/a.preview.png"; without a directory the picture lands beside its input.
std::string OutputPath(const RenderOptions& options, const std::string& input) {
  if (options.output) return *options.output;
  std::string folder = options.directory ? *options.directory : Folder(input);
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder + Stem(input) + (options.preview ? ".preview" : "") + ExtensionOf(options.format);
}

// One spelling per file, so that two inputs can't race for one output.
std::string Canonical(const std::string& path) {
  std::error_code error;
  // The output usually doesn't exist yet, so links are resolved in the part of the path that does
  // and the rest is only normalised.
  fs::path canonical = fs::weakly_canonical(path, error);
  if (error) return fs::absolute(path, error).lexically_normal().string();
  return canonical.string();
}

using FileId = std::pair<dev_t, ino_t>;

// Decides every output before any is written. Refused jobs stay in the list, so that they are
// counted and reported as failures.
std::vector<Job> PlanJobs(const RenderOptions& options) {
  std::set<FileId> inputs;
  for (const std::string& input : options.inputs) {
    struct stat st;
    // All inputs are gathered before the first output is checked, so one that comes later in the
    // list is protected too. Device and inode identify a file through links and other spellings.
    // An input that can't be read is left for Convert to report.
    if (stat(input.c_str(), &st) == 0) inputs.insert({st.st_dev, st.st_ino});
  }
  std::vector<Job> jobs;
  std::map<std::string, std::string> claimed;  // output -> the input writing it
  for (const std::string& input : options.inputs) {
    Job job{input, OutputPath(options, input), ""};
    if (job.output == kStandardOutput) {
      jobs.push_back(std::move(job));
      continue;
    }
    struct stat st;
    if (stat(job.output.c_str(), &st) == 0) {
      if (inputs.count({st.st_dev, st.st_ino}) != 0) {
        job.refusal = "the output " + job.output + " is one of the inputs; not overwritten";
      } else if (!S_ISREG(st.st_mode)) {
        // The commit renames over its destination, which would put a plain file in place of a
        // device or pipe.
        job.refusal = "the output " + job.output + " exists and is not a regular file";
      }
    }
    if (job.refusal.empty()) {
      // The first input to claim an output keeps it: "a/x.qln" and "b/x.qln" sent to one directory
      // both want "x.png", and the second is refused. A job refused above claims nothing.
      auto [it, fresh] = claimed.emplace(Canonical(job.output), input);
      if (!fresh) job.refusal = "the output " + job.output + " is already written for " + it->second;
    }
    jobs.push_back(std::move(job));
  }
  return jobs;
}

std::string PixelLimitLine(PictureService& document, std::uint64_t maxPixels) {
  DocumentHeader header;
  document.ReadHeader(header);  // read already, to be refused
  // Widened first, so that the product below is computed in 64 bits.
  const std::uint64_t width = header.width;
  const std::uint64_t height = header.height;
  return std::to_string(width) + " x " + std::to_string(height) + " is " +
         std::to_string(width * height) + " pixels, more than the limit of " +
         std::to_string(maxPixels) + " pixels (--max-pixels)";
}

// Adds the output's name to a writer's problem. Errors from OutputFile name the destination
// themselves and are passed on without this.
std::string CannotWrite(const Job& job, const std::string& problem) {
  return "cannot write " + (job.output == kStandardOutput ? "to standard output" : job.output) +
         ": " + problem;
}

// Entries carry the document's modification time, so that one document
// always gives the same archive.
std::time_t DocumentTime(const std::string& input) {
  struct stat st;
  return stat(input.c_str(), &st) == 0 ? st.st_mtime : 0;
}

// "dir/a.ora" -> "dir/"; a name alone is in the working directory.
std::string SpillFolder(const std::string& output) {
  std::size_t slash = output.rfind('/');
  return slash == std::string::npos ? "." : output.substr(0, slash + 1);
}

bool ConvertToOra(const RenderOptions& options, const Job& job, PictureService& document,
                  ThreadBudget& budget, std::vector<std::string>& notes, std::string& error) {
  // Declared outside the callback because the stream must outlive it. If WriteOra fails, or Commit
  // is never reached, the destructor removes whatever was opened.
  OutputFile out;
  // For standard output, "-" has no slash, so the encoded parts wait in the working directory.
  const OraSettings settings{job.output, SpillFolder(job.output), DocumentTime(job.input),
                             options.compression, &budget};
  // The output is made only once the archive's parts are all encoded.
  const OpenOutput open = [&](std::string& problem) -> std::FILE* {
    return out.Open(job.output, problem) ? out.stream() : nullptr;
  };
  return WriteOra(document, settings, open, notes, error) && out.Commit(error);
}

bool Convert(const RenderOptions& options, const Job& job, ThreadBudget& budget,
             std::vector<std::string>& notes, std::string& error) {
  DocumentFile file;
  ResultCode code = file.Open(job.input, Limits{options.maxPixels, kNoLimit});
  if (code != ResultCode::kSuccess) {
    error = ResultText(code);
    return false;
  }
  PictureService& document = file.service();
  // The picture's size is read first, so an oversized one is never composited.
  PictureChoice choice;
  if (options.preview) {
    PictureSize size;
    code = document.ReadPreviewSize(size);
    choice = {PictureKind::kPreview, size.width, size.height};
  } else {
    code = document.Choose({0, 0}, choice);
  }
  if (code != ResultCode::kSuccess) {
    // The one failure that gets its own line, with the document's size and the limit worked out.
    error = code == ResultCode::kPictureTooLarge ? PixelLimitLine(document, options.maxPixels)
                                                 : ResultText(code);
    return false;
  }
  // The choice has served only as the size check here; WriteOra takes the document itself.
  if (options.format == OutputFormat::kOra) {
    return ConvertToOra(options, job, document, budget, notes, error);
  }
  const bool bmp = options.format == OutputFormat::kBmp;
  Picture picture;
  code = PaintPicture(document, choice, bmp ? RowLayout::kBottomUpBgr : RowLayout::kTopDownRgb,
                      picture);
  if (code != ResultCode::kSuccess) {
    error = ResultText(code);
    return false;
  }
  file.Close();  // the document's pages, before the encoding
  // PNG requires both sides to be at least 1. The BMP path is not stopped here.
  if (!bmp && (picture.width() == 0 || picture.height() == 0)) {
    error = "the picture is " + std::to_string(picture.width()) + " x " +
            std::to_string(picture.height()) + " pixels, which a PNG file can't hold";
    return false;
  }
  OutputFile out;
  // Opened only after painting has succeeded, so a document that fails earlier creates no
  // temporary file.
  if (!out.Open(job.output, error)) return false;
  std::string problem;
  const bool written =
      bmp ? WriteBmp(out.stream(), picture.width(), picture.height(), picture.data(), problem)
          : WritePng(out.stream(), picture.png(), options.compression, problem);
  if (!written) {
    // Returning without a commit lets the destructor of `out` delete the partial file.
    error = CannotWrite(job, problem);
    return false;
  }
  return out.Commit(error);
}

// The cores this process may run on (taskset, a container's share), which
// may be fewer than the machine has.
unsigned CoresToRunOn() {
  cpu_set_t cores;
  // Fails where the machine has more processors than cpu_set_t can hold; the count then comes from
  // the library, which may answer 0 when it doesn't know.
  if (sched_getaffinity(0, sizeof cores, &cores) == 0) {
    return static_cast<unsigned>(std::max(1, CPU_COUNT(&cores)));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

std::string FailureLine(const Job& job, const std::string& error) {
  return "oxlun: " + job.input + ": " + error;
}

}  // namespace

int RunRender(const RenderOptions& options) {
  // Checked before anything is created, and reported with a status of its own, 2.
  if (options.output && *options.output == kStandardOutput && isatty(STDOUT_FILENO) == 1) {
    std::fputs("oxlun: not writing an image to a terminal; redirect standard output, or name a file with -o\n",
               stderr);
    return 2;
  }
  if (options.directory) {
    std::error_code error;
    fs::create_directories(*options.directory, error);
    // A directory that is already there is no error; the second test catches a path that exists as
    // something else.
    if (error || !fs::is_directory(*options.directory)) {
      std::fprintf(stderr, "oxlun: cannot make the directory %s: %s\n", options.directory->c_str(),
                   error ? error.message().c_str() : "a file of that name is in the way");
      return 1;
    }
  }
  const std::vector<Job> jobs = PlanJobs(options);
  Progress progress(jobs.size(), isatty(STDERR_FILENO) == 1);
  std::atomic<bool> anyFailed{false};
  std::atomic<std::size_t> next{0};

  // -j N threads work at once: up to N files at a time, each holding one,
  // and an archive's layers on the ones the files leave idle.
  const unsigned threads = options.jobs != 0 ? options.jobs : CoresToRunOn();
  // With 8 threads and 3 files, 3 threads take files and the budget starts with 5 to lend. As each
  // file worker runs out of jobs it gives itself back.
  const unsigned fileWorkers = static_cast<unsigned>(std::min<std::size_t>(threads, jobs.size()));
  ThreadBudget budget(threads - fileWorkers);

  auto work = [&] {
    // fetch_add hands each index to one worker. Those that find the list used up get an index past
    // the end and stop.
    for (std::size_t i; (i = next.fetch_add(1)) < jobs.size();) {
      const Job& job = jobs[i];
      std::string error = job.refusal;
      std::vector<std::string> notes;
      bool ok = false;
      if (error.empty()) {
        // An exception leaving a thread's function would end the whole process, so running out of
        // memory fails just this file and the worker goes on.
        try {
          ok = Convert(options, job, budget, notes, error);
        } catch (const std::bad_alloc&) {
          error = ResultText(ResultCode::kOutOfMemory);
        }
      }
      if (ok) {
        // Notes are printed only for a converted file; after a failure the error line stands
        // alone.
        for (const std::string& note : notes) progress.Note(FailureLine(job, note));
        progress.FileDone();
      } else {
        anyFailed = true;
        progress.FileFailed(FailureLine(job, error));
      }
    }
    budget.Give();  // no file left for this thread: an archive may borrow it
  };

  std::vector<std::thread> workers;
  for (unsigned k = 1; k < fileWorkers; ++k) {
    try {
      workers.emplace_back(work);
    } catch (const std::system_error&) {
      // Counts the thread that failed to start and those not tried: with 4 workers and a failure
      // at k = 2, two are given back. It also runs k to the end, which stops the outer loop.
      for (; k < fileWorkers; ++k) budget.Give();  // fewer threads, same work
    }
  }
  // The calling thread is the first file worker, so the jobs get done even if no other thread
  // starts.
  work();
  // The workers use this function's locals by reference, so all must end before it returns.
  for (std::thread& worker : workers) worker.join();
  progress.Finish();
  return anyFailed ? 1 : 0;
}

}  // namespace oxlun::tool
