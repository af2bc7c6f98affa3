// tattlo-cli whois as a whole process against loopback whois servers.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "support/loopback_server.h"
#include "support/temp_dir.h"

namespace tattlo {
namespace {

using testing::LoopbackPeer;
using testing::LoopbackServer;
using testing::ReadFile;
using testing::TempDir;

// One run's exit status, -1 when the process did not exit normally, with its standard output and
// error.
struct CliRun {
  int status;
  std::string out;
  std::string err;
};

// Runs tattlo-cli with the arguments (already quoted for the shell).
CliRun RunCli(const std::string& args) {
  // A fresh temporary folder per run serves as the app folder and holds the captured output.
  TempDir dir;
  // Paths are single-quoted for the shell. Standard input comes from /dev/null so the program
  // cannot wait on the terminal.
  const std::string command = std::string("'") + TATTLO_CLI_PATH + "' --app-dir '" + dir.Path() +
                              "' " + args + " >'" + dir.File("out") + "' 2>'" + dir.File("err") +
                              "' </dev/null";
  const int status = system(command.c_str());
  // The output files are read only after system() returns, when the process has ended.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(dir.File("out")),
          ReadFile(dir.File("err"))};
}

class WhoisCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipped, not failed, when the built program is missing or not executable.
    if (access(TATTLO_CLI_PATH, X_OK) != 0) GTEST_SKIP() << "tattlo-cli is not built";
  }
};

TEST_F(WhoisCommand, PrintsTheAnswerAsReceivedAndStatusOnStderr) {
  // The explicit length takes in the bytes past the embedded NUL as well.
  const std::string answer = std::string("% answer\r\nLF only\nbyte \xff\0 end", 30);
  // The handler writes question, and the test reads it after the run, so both take the lock.
  std::mutex lock;
  std::string question;
  LoopbackServer server("127.0.3.50", 0, [&](LoopbackPeer& peer) {
    std::string line = peer.ReadLine();
    {
      std::lock_guard<std::mutex> hold(lock);
      question = line;
    }
    peer.Send(answer);
  });
  const CliRun run =
      RunCli("whois -h 127.0.3.50 -p " + std::to_string(server.Port()) + " -B '192.0.2.1'");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, answer);
  // Status lines go to standard error, one per line, so standard output holds the answer alone.
  EXPECT_EQ(run.err, "Connecting to 127.0.3.50.\nConnected.\nDisconnected.\n");
  std::lock_guard<std::mutex> hold(lock);
  EXPECT_EQ(question, "-B 192.0.2.1\r\n");
}

TEST_F(WhoisCommand, DoubleDashEndsTheOptions) {
  std::mutex lock;
  std::string question;
  // This server records the question and sends nothing, so standard output stays empty.
  LoopbackServer server("127.0.3.51", 0, [&](LoopbackPeer& peer) {
    std::string line = peer.ReadLine();
    std::lock_guard<std::mutex> hold(lock);
    question = line;
  });
  // The options before -- are taken, and the -h x after it becomes the question.
  const CliRun run = RunCli("whois -p " + std::to_string(server.Port()) + " -h 127.0.3.51 -- -h x");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  std::lock_guard<std::mutex> hold(lock);
  EXPECT_EQ(question, "-h x\r\n");
}

TEST_F(WhoisCommand, NetworkErrorsFailWithTheirTexts) {
  std::uint16_t port = 0;
  close(testing::loopback_detail::Listen("127.0.3.52", port, 1));
  const CliRun refused = RunCli("whois -h 127.0.3.52 -p " + std::to_string(port) + " x");
  // Network failures exit with 1, and usage errors with 2.
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "Connecting to 127.0.3.52.\n127.0.3.52:" + std::to_string(port) +
                             " refused the connection.\n");

  // For a host name, the first status line is the lookup, and the error names the host.
  const CliRun unknown = RunCli("whois -h no-such-host.invalid x");
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err,
            "Resolving hostname no-such-host.invalid.\nCannot find the address of "
            "no-such-host.invalid: no such host is known.\n");
}

TEST_F(WhoisCommand, BadUsage) {
  // Covers a missing question, a missing host value, port 0, a port past 16 bits, and a port with
  // a trailing letter.
  for (const char* args : {"whois", "whois -h", "whois -h 127.0.0.1", "whois -p 0 x",
                           "whois -p 65536 x", "whois -p 4x x"}) {
    SCOPED_TRACE(args);
    const CliRun run = RunCli(args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err, "");
  }
  // Help goes to standard output, with exit status 0.
  const CliRun help = RunCli("whois --help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("whois [-h HOST] [-p PORT]"), std::string::npos);
}

}  // namespace
}  // namespace tattlo
