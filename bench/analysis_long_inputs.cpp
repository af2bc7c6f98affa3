// Long hostile inputs: harvesting whois answers of many distinct contact lines (time per
// answer size; grows as n log^2 n), and the peak memory of tattlo-cli relay and harvest on
// a 9.5 MB message of bare CR line ends (reported as a multiple of the message's size).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "analysis/harvest.h"
#include "contacts_bench_files.h"

extern char** environ;

namespace tattlo {
namespace {

std::string DistinctContacts(std::size_t bytes) {
  std::string answer;
  for (std::size_t i = 0; answer.size() < bytes; ++i) {
    answer += "abuse-mailbox: abuse" + std::to_string(i) + "@net" +
              std::to_string(i * 7919 % 100003) + ".example\n";
  }
  return answer;
}

void BM_HarvestDistinctContacts(benchmark::State& state) {
  const std::string answer = DistinctContacts(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(HarvestEmails("/nonexistent/", "", answer, true, 0));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * answer.size()));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_HarvestDistinctContacts)
    ->RangeMultiplier(4)
    ->Range(64 << 10, 4 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

// The high-water mark of a running process's memory (VmHWM), in bytes; 0 once it is gone.
long HighWaterMark(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6)) * 1024;
  }
  return 0;
}

// Peak resident memory of one tattlo-cli run, in bytes. The child's own figure is sampled
// while it runs: its rusage would count the memory of this process, which it starts as.
long PeakMemory(const std::string& cli, const std::vector<std::string>& args,
                const std::string& cwd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<char*> argv{const_cast<char*>(cli.c_str())};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, cli.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  long peak = 0;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    peak = std::max(peak, HighWaterMark(pid));
    usleep(500);
  }
  return peak;
}

void BM_CliPeakMemoryBareCrMessage(benchmark::State& state) {
  std::error_code ec;
  const std::string cli =
      (std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / "tattlo-cli").string();
  bench::ScratchDir work;
  std::string message = "Received: from a.example (a.example [192.0.2.7]) by mx.example\r\r";
  const bool empty_lines = state.range(0) == 0;
  while (message.size() < 9'500'000) message += empty_lines ? "\r" : "Lorem ipsum dolor sit\r";
  std::ofstream(work.Path() + "message.eml", std::ios::binary) << message;
  std::ofstream(work.Path() + "Tattlo.ini") << "[Options]\r\nDefaultWhoisHost=127.0.0.1\r\n";
  const char* command = state.range(1) == 0 ? "relay" : "harvest";
  long peak = 0;
  for (auto _ : state) {
    peak = PeakMemory(cli, {"--app-dir", work.Path(), command, "message.eml"}, work.Path());
  }
  state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
  state.counters["times_size"] = static_cast<double>(peak) / static_cast<double>(message.size());
}
// {0: empty lines / 1: short lines} x {0: relay / 1: harvest}
BENCHMARK(BM_CliPeakMemoryBareCrMessage)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tattlo
