// tattlo-cli find for a cached address, as a whole process: start, settings, relay
// discovery, cache lookup with its statistics row, exit.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "contacts_bench_files.h"

// tattlo-cli inherits this process's environment through `environ`, and each spawn below passes it
// on unchanged.
extern char** environ;

namespace tattlo {
namespace {

// Expects tattlo-cli in the same folder as this benchmark's own executable, which it finds through
// the /proc/self/exe link.
std::string CliPath() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return (self.parent_path() / "tattlo-cli").string();
}

// Runs tattlo-cli in `cwd` with stdout and stderr discarded; returns its exit status.
int RunFind(const std::string& cli, const std::string& app_dir, const std::string& cwd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  // The path is joined by plain concatenation, so `cwd` must already end with a separator, as the
  // scratch folders' paths do.
  const std::string message = cwd + "message.eml";
  const char* argv[] = {cli.c_str(), "--app-dir",     app_dir.c_str(),
                        "find",      message.c_str(), nullptr};
  pid_t pid = 0;
  // posix_spawn takes `cli` as a path and does no PATH search, so the CliPath result must point at
  // the file itself.
  const int rc =
      posix_spawn(&pid, cli.c_str(), &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Exit statuses run from 0 to 255, so -1 can never be mistaken for one; it means the process was
  // never started.
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal also gives -1, so the callers treat it as a failure.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BM_CliFindCached(benchmark::State& state) {
  const std::string cli = CliPath();
  bench::ScratchDir work;
  bench::ScratchDir app;
  // The cache goes in the working folder, where tattlo-cli runs. Row 77 is among the 10,000 rows,
  // so the find is answered from the cache.
  bench::FillCache(work.Path() + kCacheFileName, 10000);
  std::ofstream(work.Path() + "message.eml")
      << "Received: from cached.example (cached.example [" << bench::RowAddress(77) << "])\r\n"
      << "\tby mx.own.example with SMTP\r\n\r\nbody\r\n";
  std::ofstream(app.Path() + "Tattlo.ini") << "[Options]\r\nDefaultWhoisHost=127.0.0.1\r\n";
  // One untimed run first: a broken setup is reported before any timing, and the costs of a first
  // run stay out of the figures.
  if (RunFind(cli, app.Path(), work.Path()) != 0) {
    state.SkipWithError("tattlo-cli find failed");
    return;
  }
  for (auto _ : state) {
    if (RunFind(cli, app.Path(), work.Path()) != 0) {
      state.SkipWithError("tattlo-cli find failed");
      break;
    }
  }
}
// Real time is used because the work happens in the child; this process's CPU time would count
// only the spawn and the wait.
BENCHMARK(BM_CliFindCached)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tattlo
