#include "tools/oxlun/render.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <new>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "plugin/exports.h"
#include "tools/oxlun/host_picture.h"
#include "tools/oxlun/image_writers.h"
#include "tools/oxlun/ora_writer.h"
#include "tools/oxlun/output_file.h"
#include "tools/oxlun/progress.h"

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
  name.resize(name.size() - ExtensionOfPath(name).size());
  return name;
}

std::string Folder(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::string OutputPath(const RenderOptions& options, const std::string& input) {
  if (options.output) return *options.output;
  std::string folder = options.directory ? *options.directory : Folder(input);
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder + Stem(input) + (options.preview ? ".preview" : "") + ExtensionOf(options.format);
}

// One spelling per file, so that two inputs can't race for one output.
std::string Canonical(const std::string& path) {
  std::error_code error;
  fs::path canonical = fs::weakly_canonical(path, error);
  if (error) return fs::absolute(path, error).lexically_normal().string();
  return canonical.string();
}

using FileId = std::pair<dev_t, ino_t>;

std::vector<Job> PlanJobs(const RenderOptions& options) {
  std::set<FileId> inputs;
  for (const std::string& input : options.inputs) {
    struct stat st;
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
        job.refusal = "the output " + job.output + " exists and is not a regular file";
      }
    }
    if (job.refusal.empty()) {
      auto [it, fresh] = claimed.emplace(Canonical(job.output), input);
      if (!fresh) job.refusal = "the output " + job.output + " is already written for " + it->second;
    }
    jobs.push_back(std::move(job));
  }
  return jobs;
}

bool CheckPixelLimit(const std::string& input, std::uint64_t maxPixels, std::string& error) {
  PictureInfo info;
  std::int32_t code = GetPictureInfo(input.c_str(), 0, 0, &info);
  if (code != 0) {
    error = CodeText(code);
    return false;
  }
  const std::uint64_t width = static_cast<std::uint32_t>(info.width);
  const std::uint64_t height = static_cast<std::uint32_t>(info.height);
  if (ExceedsPixelLimit(width, height, maxPixels)) {
    error = std::to_string(width) + " x " + std::to_string(height) + " is " +
            std::to_string(width * height) + " pixels, more than the limit of " +
            std::to_string(maxPixels) + " pixels (--max-pixels)";
    return false;
  }
  return true;
}

bool Convert(const RenderOptions& options, const Job& job, std::vector<std::string>& notes,
             std::string& error) {
  // The picture's size is asked first, so an oversized one is never composited.
  if (!options.preview && !CheckPixelLimit(job.input, options.maxPixels, error)) return false;
  HostPicture picture;
  std::int32_t code = picture.Load(job.input, options.preview);
  if (code != 0) {
    error = CodeText(code);
    return false;
  }
  if (!picture.Check(error)) return false;
  const BitmapRef bitmap = picture.bitmap();
  if (options.format == OutputFormat::kPng && (bitmap.width == 0 || bitmap.height == 0)) {
    error = "the picture is " + std::to_string(bitmap.width) + " x " +
            std::to_string(bitmap.height) + " pixels, which a PNG file can't hold";
    return false;
  }
  OutputFile out;
  if (!out.Open(job.output, error)) return false;
  std::string problem;
  bool written = false;
  switch (options.format) {
    case OutputFormat::kPng: written = WritePng(out.stream(), bitmap, problem); break;
    case OutputFormat::kBmp: written = WriteBmp(out.stream(), bitmap, problem); break;
    case OutputFormat::kOra:
      return WriteOra(job.input, job.output, bitmap, out.stream(), notes, error) && out.Commit(error);
  }
  if (!written) {
    error = "cannot write " + (job.output == kStandardOutput ? "to standard output" : job.output) +
            ": " + problem;
    return false;
  }
  return out.Commit(error);
}

std::string FailureLine(const Job& job, const std::string& error) {
  return "oxlun: " + job.input + ": " + error;
}

}  // namespace

int RunRender(const RenderOptions& options) {
  if (options.output && *options.output == kStandardOutput && isatty(STDOUT_FILENO) == 1) {
    std::fputs("oxlun: not writing an image to a terminal; redirect standard output, or name a file with -o\n",
               stderr);
    return 2;
  }
  if (options.directory) {
    std::error_code error;
    fs::create_directories(*options.directory, error);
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

  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < jobs.size();) {
      const Job& job = jobs[i];
      std::string error = job.refusal;
      std::vector<std::string> notes;
      bool ok = false;
      if (error.empty()) {
        try {
          ok = Convert(options, job, notes, error);
        } catch (const std::bad_alloc&) {
          error = CodeText(4);
        }
      }
      if (ok) {
        for (const std::string& note : notes) progress.Note(FailureLine(job, note));
        progress.FileDone();
      } else {
        anyFailed = true;
        progress.FileFailed(FailureLine(job, error));
      }
    }
  };

  unsigned wanted = options.jobs != 0 ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
  if (wanted > jobs.size()) wanted = static_cast<unsigned>(jobs.size());
  std::vector<std::thread> threads;
  for (unsigned k = 1; k < wanted; ++k) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer threads, same work
    }
  }
  work();
  for (std::thread& thread : threads) thread.join();
  progress.Finish();
  return anyFailed ? 1 : 0;
}

}  // namespace oxlun::tool
