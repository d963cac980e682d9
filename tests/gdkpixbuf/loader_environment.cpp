/*
 * Runs command-line tools with captured output, and uses two of them to build a loader cache and a
 * MIME database in a temporary folder. The process's environment is pointed at both only once
 * every step has succeeded, so a failed preparation leaves it as it was. A separate counter takes
 * the process's read total from /proc.
 */
#include "tests/gdkpixbuf/loader_environment.h"

#include <glib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace oxlun::testing {

ToolRun RunTool(const std::vector<std::string>& args) {
  // These pointers borrow from args, which outlives the blocking spawn; the trailing null ends the
  // list.
  std::vector<gchar*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<gchar*>(a.c_str()));
  argv.push_back(nullptr);
  gchar** env = g_get_environ();
#ifdef OXLUN_TOOL_PRELOAD
  const gchar* preload = g_environ_getenv(env, "LD_PRELOAD");
  const std::string preloads = preload != nullptr ? std::string(OXLUN_TOOL_PRELOAD " ") + preload
                                                  : std::string(OXLUN_TOOL_PRELOAD);
  env = g_environ_setenv(env, "LD_PRELOAD", preloads.c_str(), TRUE);
  env = g_environ_setenv(env, "ASAN_OPTIONS", "detect_leaks=0", TRUE);
#endif
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint status = 0;
  GError* error = nullptr;
  ToolRun run;
  // Without G_SPAWN_SEARCH_PATH, PATH isn't searched, so args[0] has to be the program's path. If
  // the spawn itself fails, out and err stay null and the GError's text becomes run.err.
  if (g_spawn_sync(nullptr, argv.data(), env, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err,
                   &status, &error)) {
    run.exited = g_spawn_check_wait_status(status, nullptr);
    run.out = out;
    run.err = err;
  } else {
    run.err = error->message;
    g_error_free(error);
  }
  g_free(out);
  g_free(err);
  g_strfreev(env);
  return run;
}

std::string LoaderEnvironment::Prepare(const std::string& module) {
  dir_ = std::make_unique<TempDir>();
  const std::string dir = dir_->path();
  const ToolRun query = RunTool({OXLUN_QUERY_LOADERS, module});
  // A zero exit status isn't enough: the output must also name the qln format.
  if (!query.exited || query.out.find("\"qln\"") == std::string::npos) {
    return "gdk-pixbuf-query-loaders: " + query.out + query.err;
  }
  const std::string cache = dir + "/loaders.cache";
  if (!g_file_set_contents(cache.c_str(), query.out.c_str(), -1, nullptr)) {
    return "cannot write " + cache;
  }

  const std::filesystem::path packages = dir + "/share/mime/packages";
  std::error_code failed;
  std::filesystem::create_directories(packages, failed);
  std::filesystem::copy_file(OXLUN_MIME_ENTRY, packages / "oxlun-qln.xml", failed);
  // One check covers both calls: copy_file can't succeed if the folder wasn't created.
  if (failed) return "cannot copy the MIME entry: " + failed.message();
  const ToolRun mime = RunTool({OXLUN_UPDATE_MIME_DATABASE, dir + "/share/mime"});
  if (!mime.exited) return "update-mime-database: " + mime.err;

  setenv("GDK_PIXBUF_MODULE_FILE", cache.c_str(), 1);
  setenv("XDG_DATA_DIRS", (dir + "/share").c_str(), 1);
  setenv("XDG_DATA_HOME", (dir + "/home").c_str(), 1);
  return {};
}

std::uint64_t BytesReadSoFar() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  // Each line is a key and a number, so the loop takes them in pairs until the wanted key.
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  std::abort();  // every Linux since 2.6.20 has it
}

}  // namespace oxlun::testing
