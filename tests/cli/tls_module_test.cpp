// The TLS module is loaded only by a process that starts TLS: a whois question maps no
// OpenSSL; a mail over TLS loads the module from the program's folder or from an installed
// tree's private library folder, and without the module the send fails with the loader's
// reasons.
// Each loopback server looks into the tattlo-cli process while it waits for the answer.
#include "net/tls_module.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "net/tls_session.h"
#include "support/loopback_server.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace tattlo {
namespace {

using testing::LoopbackPeer;
using testing::LoopbackServer;
using testing::ProcessResult;
using testing::ReadFile;
using testing::TempDir;

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// What a run of tattlo-cli showed to a server that looked into it.
struct WatchedRun {
  ProcessResult result;
  bool reached = false;  // the first bytes arrived
  std::string maps;      // the process's memory map then
};

using Starter = std::function<ProcessResult(std::uint16_t port, std::function<void(pid_t)>)>;

// A server on `address` reads up to `first_bytes`, copies the map of the process (which waits
// for the answer then) and sends `answer`; `start` runs the process against the port.
WatchedRun RunWatched(const std::string& address, const std::string& first_bytes,
                      const std::string& answer, const Starter& start) {
  std::promise<pid_t> started;
  std::shared_future<pid_t> child = started.get_future().share();
  WatchedRun run;
  LoopbackServer server(address, 0, [&](LoopbackPeer& peer) {
    run.reached = peer.ReadUntil(first_bytes).ends_with(first_bytes);
    run.maps = ReadFile("/proc/" + std::to_string(child.get()) + "/maps");
    peer.Send(answer);
  });
  run.result = start(server.Port(), [&started](pid_t pid) { started.set_value(pid); });
  server.Stop();
  return run;
}

class TlsModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(TATTLO_CLI_PATH, X_OK) != 0) GTEST_SKIP() << "tattlo-cli is not built";
  }
  TempDir app_, current_;
  testing::ScopedEnv xdg_{"XDG_CONFIG_HOME", app_.Path()};
};

TEST_F(TlsModuleTest, WhoisQuestionMapsNoOpenSsl) {
  const std::string answer = "inetnum: 192.0.2.0 - 192.0.2.255\n";
  const WatchedRun run = RunWatched("127.0.10.60", "\n", answer, [&](auto port, auto started) {
    return testing::RunProcess(TATTLO_CLI_PATH,
                               {"--app-dir", app_.Path(), "whois", "-h", "127.0.10.60", "-p",
                                std::to_string(port), "192.0.2.7"},
                               "", current_.Path(), started);
  });
  EXPECT_EQ(run.result.exit_code, 0) << run.result.err;
  EXPECT_TRUE(run.reached);
  EXPECT_EQ(run.result.out, answer);
  // The map was read: the C library is in every process.
  ASSERT_TRUE(Has(run.maps, "/libc.so")) << run.maps;
  for (const std::string library : {"/libssl.so", "/libcrypto.so", kTlsModuleFile}) {
    EXPECT_FALSE(Has(run.maps, library)) << library << " is mapped:\n" << run.maps;
  }
}

// Copies of tattlo-cli in a bin/ folder of their own, with the module beside it, in the
// installed place, or nowhere; a mail over implicit TLS either reaches the server's
// handshake with the module mapped from that place, or fails with the loader's reasons.
TEST_F(TlsModuleTest, MailOverTlsLoadsTheModuleWhereTheProgramLooks) {
  namespace fs = std::filesystem;
  const std::string module = std::string(TATTLO_PROGRAM_DIR) + "/" + kTlsModuleFile;
  struct Case {
    std::string label;
    std::string module_folder;  // under the tree; empty: no module
  };
  const std::vector<Case> cases = {
      {"beside the program", "bin/"},
      {"installed", ModulesFolderFromPrefix()},
      {"missing", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir tree;
    fs::create_directories(tree.File("bin"));
    fs::copy_file(TATTLO_CLI_PATH, tree.File("bin/tattlo-cli"));
    chmod(tree.File("bin/tattlo-cli").c_str(), 0755);
    if (!c.module_folder.empty()) {
      fs::create_directories(tree.File(c.module_folder));
      fs::copy_file(module, tree.File(c.module_folder + kTlsModuleFile));
    }
    // The server closes once it has looked: the handshake fails.
    const WatchedRun run = RunWatched("127.0.10.61", "\x16", "", [&](auto port, auto started) {
      app_.Write("Tattlo.ini",
                 "[MailOptions]\nHostAddress=127.0.10.61\nPort=" + std::to_string(port) +
                     "\nSecurity=tls\nDefaultFromEMailAddress=reporter@example.org\n");
      return testing::RunProcess(
          tree.File("bin/tattlo-cli"),
          {"--app-dir", app_.Path(), "mail", "--to", "abuse@one.example", "-"}, "Report.\n",
          current_.Path(), started);
    });
    const ProcessResult& result = run.result;
    EXPECT_EQ(result.exit_code, 1) << result.err;
    if (c.module_folder.empty()) {
      EXPECT_FALSE(run.reached);
      const std::string missing = ": cannot open shared object file: No such file or directory";
      EXPECT_TRUE(Has(result.err, "TLS is not available: the TLS module could not be loaded: " +
                                      tree.File("bin/") + kTlsModuleFile + missing + "; " +
                                      tree.File(ModulesFolderFromPrefix()) + kTlsModuleFile +
                                      missing + ".\n"))
          << result.err;
    } else {
      // 0x16 starts a TLS record: the client's hello.
      EXPECT_TRUE(run.reached);
      EXPECT_TRUE(Has(run.maps, tree.File(c.module_folder) + kTlsModuleFile)) << run.maps;
      EXPECT_TRUE(Has(run.maps, "/libssl.so")) << run.maps;
      EXPECT_TRUE(Has(result.err, "TLS handshake with 127.0.10.61 failed: ")) << result.err;
    }
  }
}

}  // namespace
}  // namespace tattlo
