// Whois round trip in process on loopback (connect through the watchdog with the pump
// present, question, 2 KiB answer, close), and the whole tattlo-cli process against
// Debian's whois program on the same server.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <string>
#include <vector>

#include "net/anti_freeze.h"
#include "net/whois_client.h"
#include "support/loopback_server.h"

namespace {

using tattlo::testing::LoopbackPeer;
using tattlo::testing::LoopbackServer;

std::string Answer2KiB() {
  std::string answer;
  while (answer.size() < 2048)
    answer += "remarks:        a line of a whois answer, about 64 bytes\n";
  answer.resize(2048);
  return answer;
}

LoopbackServer::Script Answers(const std::string& answer) {
  return [answer](LoopbackPeer& peer) {
    peer.ReadLine();
    peer.Send(answer);
  };
}

void BM_WhoisRoundTripWithPump(benchmark::State& state) {
  LoopbackServer server("127.0.3.200", 0, Answers(Answer2KiB()));
  long pumps = 0;
  tattlo::AntiFreeze::SetDispatcher([&pumps](tattlo::PumpAmount) { ++pumps; });
  tattlo::AntiFreeze pump;
  pump.OnlyWhenIdle = false;
  tattlo::WhoisClient client;
  client.Host = server.Address();
  client.Port = server.Port();
  for (auto _ : state) {
    const std::string answer = client.Query("192.0.2.1");
    if (answer.size() != 2048) state.SkipWithError("short answer");
  }
  tattlo::AntiFreeze::SetDispatcher(nullptr);
  state.counters["pumps_per_query"] =
      benchmark::Counter(static_cast<double>(pumps) / static_cast<double>(state.iterations()));
}
// Fixed, modest iteration counts: every connect leaves a port in TIME_WAIT for a minute,
// and the machine's other tests need ports too.
BENCHMARK(BM_WhoisRoundTripWithPump)
    ->Iterations(300)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

std::string ProgramFolder() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  std::string self(path, static_cast<std::size_t>(n));
  return self.substr(0, self.rfind('/') + 1);
}

// Runs a program with stdout and stderr on /dev/null; its exit status, or -1.
int Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// Both programs in turn against the same server, so that both see the same load; the
// counters give each one's median and the ratio of the medians.
void BM_ProcessTattloCliVersusDebianWhois(benchmark::State& state) {
  LoopbackServer server("127.0.3.201", 0, Answers(Answer2KiB()));
  const std::string port = std::to_string(server.Port());
  const std::vector<std::string> ours = {ProgramFolder() + "tattlo-cli",
                                         "--app-dir",
                                         ProgramFolder(),
                                         "whois",
                                         "-h",
                                         server.Address(),
                                         "-p",
                                         port,
                                         "192.0.2.1"};
  const std::vector<std::string> theirs = {"/usr/bin/whois", "-h", server.Address(), "-p", port,
                                           "192.0.2.1"};
  for (const auto* program : {&ours, &theirs}) {
    if (access(program->front().c_str(), X_OK) != 0) {
      state.SkipWithError((program->front() + " is missing").c_str());
      return;
    }
  }
  using Clock = std::chrono::steady_clock;
  std::vector<double> ours_us, theirs_us;
  for (auto _ : state) {
    for (const auto* program : {&ours, &theirs}) {
      const auto start = Clock::now();
      if (Spawn(*program) != 0) state.SkipWithError("a program failed");
      const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
      (program == &ours ? ours_us : theirs_us).push_back(us);
    }
  }
  const double ours_median = Median(ours_us), theirs_median = Median(theirs_us);
  state.counters["tattlo_cli_us"] = ours_median;
  state.counters["debian_whois_us"] = theirs_median;
  state.counters["ratio"] = theirs_median > 0 ? ours_median / theirs_median : 0;
}
BENCHMARK(BM_ProcessTattloCliVersusDebianWhois)->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace
