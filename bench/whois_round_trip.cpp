// Whois round trip in process on loopback (connect through the watchdog with the pump
// present, question, 2 KiB answer, close), and the whole tattlo-cli process against
// Debian's whois program on the same server.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

void RunProcess(benchmark::State& state, bool ours) {
  LoopbackServer server("127.0.3.201", 0, Answers(Answer2KiB()));
  const std::string port = std::to_string(server.Port());
  std::vector<std::string> args;
  if (ours) {
    args = {ProgramFolder() + "tattlo-cli",
            "--app-dir",
            ProgramFolder(),
            "whois",
            "-h",
            server.Address(),
            "-p",
            port,
            "192.0.2.1"};
  } else {
    args = {"/usr/bin/whois", "-h", server.Address(), "-p", port, "192.0.2.1"};
  }
  if (access(args[0].c_str(), X_OK) != 0) {
    state.SkipWithError((args[0] + " is missing").c_str());
    return;
  }
  for (auto _ : state) {
    if (Spawn(args) != 0) state.SkipWithError("the program failed");
  }
}

void BM_ProcessTattloCliWhois(benchmark::State& state) { RunProcess(state, true); }
void BM_ProcessDebianWhois(benchmark::State& state) { RunProcess(state, false); }
BENCHMARK(BM_ProcessTattloCliWhois)
    ->Iterations(100)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ProcessDebianWhois)
    ->Iterations(100)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
