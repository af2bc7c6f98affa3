// What tattlo-cli takes as a message: a regular file (or stdin) of at most MaxMessageBytes.
// Devices, FIFOs, folders, unreadable system files, files over the limit and files with NUL
// bytes are refused at once in words, never waited on, read whole or kept; a bulk run passes
// such a file over, names it and reports the others.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "../report/report_fixture.h"
#include "support/aiosmtpd_peer.h"
#include "support/run_process.h"
#include "text/file_utils.h"

namespace tattlo {
namespace {

using testing::AiosmtpdServer;
using testing::FixtureText;
using testing::kFixtureRelay;
using testing::ProcessResult;
using testing::ReportFixture;
using testing::RunCliIn;
using testing::TempDir;

constexpr char kNoWhois[] = "127.0.10.252";
constexpr char kNoSmtp[] = "127.0.32.9";  // nothing listens there
constexpr char kSmtpHost[] = "127.0.32.25";

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(MessageInputTest, WhatIsNoMessageFileIsRefusedAtOnceInWords) {
  ReportFixture f(kNoSmtp, "Security=none", kNoWhois);
  TempDir files;
  ASSERT_EQ(::mkfifo(files.File("fifo.eml").c_str(), 0600), 0);
  files.MakeDir("folder.eml");
  files.Write("sparse.eml", "");
  ASSERT_EQ(::truncate(files.File("sparse.eml").c_str(), 60 * 1024 * 1024), 0);
  files.Write("nul.eml", std::string("Subject: a picture\r\n\r\n\x89PNG\0\0\0\rIHDR", 33));
  files.Write("good.eml", FixtureText("relay/isp-chain.eml"));

  const struct {
    std::vector<std::string> args;
    std::string said;  // on stderr
    bool keeps = false;
  } cases[] = {
      {{"relay", "/dev/zero"}, "/dev/zero is not a message file: it is a special file"},
      {{"relay", "/dev/null"}, "/dev/null is not a message file: it is a special file"},
      {{"relay", files.File("fifo.eml")}, "fifo.eml is not a message file: it is a special file"},
      {{"relay", "/proc/self/mem"},
       "Cannot read the message file /proc/self/mem: Input/output error."},
      {{"relay", files.File("folder.eml")}, "folder.eml is not a message file: it is a folder."},
      {{"relay", files.File("sparse.eml")},
       "sparse.eml is not a message file: it is larger than 50 MB."},
      {{"relay", files.File("nul.eml")}, "nul.eml is not a message file: it holds NUL bytes"},
      {{"find", files.File("fifo.eml")}, "fifo.eml is not a message file: it is a special file"},
      {{"harvest", files.File("fifo.eml")}, "it is a special file"},
      {{"report", "/dev/zero"}, "Not sent: /dev/zero is not a message file: it is a special file"},
      {{"report", files.File("fifo.eml")}, "Not sent: " + files.File("fifo.eml") + " is not"},
      {{"report", files.File("sparse.eml")}, "it is larger than 50 MB."},
      {{"report", files.File("nul.eml")}, "holds no message: it holds NUL bytes"},
      {{"send", "--to", "abuse@isp.example", files.File("folder.eml")}, "it is a folder."},
      {{"mail", "--to", "abuse@isp.example", "--attach", files.File("fifo.eml"),
        files.File("good.eml")},
       "Cannot attach " + files.File("fifo.eml") + ": it is a special file"},
      {{"mail", "--to", "abuse@isp.example", "/dev/zero"}, "/dev/zero is not a message file"},
      // The message is one, but its file stays where it is: no copy is kept of it.
      {{"send", "--to", "abuse@isp.example", "--attach", files.File("fifo.eml"),
        files.File("good.eml")},
       "the attachment " + files.File("fifo.eml") + " is not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    const ProcessResult result = RunCliIn(f, c.args);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_TRUE(Has(result.err, c.said)) << result.err;
    EXPECT_FALSE(Has(result.err, "basic_filebuf")) << result.err;
    EXPECT_EQ(Has(result.out, "Kept: "), c.keeps) << result.out;
    // Nothing that is no message is kept as a copy.
    EXPECT_EQ(FindFiles(f.KeptFolder(), "*.*").size(), c.keeps ? 1u : 0u);
  }
  // The FIFO and the sparse file are where they were, untouched.
  struct stat info {};
  ASSERT_EQ(::stat(files.File("fifo.eml").c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  ASSERT_EQ(::stat(files.File("sparse.eml").c_str(), &info), 0);
  EXPECT_EQ(info.st_size, 60 * 1024 * 1024);
}

// The limit is a setting; stdin is read no further than one byte past it.
TEST(MessageInputTest, TheSettingSetsTheLimitForFilesAndStdin) {
  ReportFixture f(kNoSmtp, "Security=none", kNoWhois, "MaxMessageBytes=4096\n");
  const std::string head = "Subject: padded\r\n\r\n";
  TempDir files;
  files.Write("at-limit.eml", head + std::string(4096 - head.size(), 'x'));
  files.Write("over-limit.eml", head + std::string(4097 - head.size(), 'x'));

  ProcessResult result = RunCliIn(f, {"relay", files.File("at-limit.eml")});
  EXPECT_EQ(result.exit_code, 1);  // a message, without a relay
  EXPECT_EQ(result.err, "");
  result = RunCliIn(f, {"relay", files.File("over-limit.eml")});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err,
            files.File("over-limit.eml") + " is not a message file: it is larger than 4 KB.\n");

  f.current.Write("over-limit.eml", files.Read("over-limit.eml"));
  result = testing::RunProcess("/bin/sh",
                               {"-c", std::string(TATTLO_CLI_PATH) + " --app-dir " +
                                          f.program.Path() + " relay - < over-limit.eml"},
                               "", f.current.Path());
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err, "The message on stdin is larger than 4 KB; it is not read further.\n");
  // An endless stdin ends at the limit too.
  result = testing::RunProcess("/bin/sh",
                               {"-c", std::string(TATTLO_CLI_PATH) + " --app-dir " +
                                          f.program.Path() + " report - < /dev/zero"},
                               "", f.current.Path());
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_TRUE(Has(result.err, "The message on stdin is larger than 4 KB")) << result.err;
}

// A sparse 2 GB file in a bulk folder is passed over, named and left as it was; the other
// messages are reported.
TEST(MessageInputTest, ABulkRunPassesOverAFileOverTheLimitAndReportsTheOthers) {
  AiosmtpdServer server(kSmtpHost, 25);
  if (!server.Running()) GTEST_SKIP() << server.Error();
  ReportFixture f(kSmtpHost, "Security=none", kNoWhois);
  f.CacheRow(kFixtureRelay, "abuse@bulk.example");
  TempDir folder;
  folder.Write("huge.eml", "");
  constexpr off_t kTwoGigabytes = off_t{2} * 1024 * 1024 * 1024;
  ASSERT_EQ(::truncate(folder.File("huge.eml").c_str(), kTwoGigabytes), 0);
  for (const char* name : {"a.eml", "b.eml"}) {
    folder.Write(name,
                 std::string("X-Copy: ") + name + "\r\n" + FixtureText("relay/isp-chain.eml"));
  }

  const ProcessResult run = RunCliIn(f, {"bulk", folder.Path()});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_TRUE(Has(run.out,
                  "2 of 3 files dealt with: 2 sent, 0 kept, 1 skipped (huge.eml: "
                  "larger than 50 MB), 0 left\n"))
      << run.out;
  EXPECT_EQ(server.Messages().size(), 2u);
  EXPECT_EQ(FindFiles(folder.Path(), "*.*"), Lines{"huge.eml"});
  struct stat info {};
  ASSERT_EQ(::stat(folder.File("huge.eml").c_str(), &info), 0);
  EXPECT_EQ(info.st_size, kTwoGigabytes);
  EXPECT_EQ(info.st_blocks, 0);
  EXPECT_EQ(FindFiles(f.KeptFolder(), "*.*"), Lines{});
}

}  // namespace
}  // namespace tattlo
