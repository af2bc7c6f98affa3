// The mail hand-over against a stand-in program that records its arguments: availability,
// recipient lists, attachments, the subject's cut and every way a hand-over can end.
#include "mail/mail_handover.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "text/file_utils.h"

namespace tattlo {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using Args = std::vector<std::string>;

// The hand-over runs whatever program kHandoverVariable names. Here that is a shell script that
// writes each argument it receives to the file named by HANDOVER_RECORD, then exits with
// HANDOVER_EXIT, or 0 when that is empty or unset.
class MailHandoverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each argument is followed by a "--" line, so an argument holding line breaks, such as a
    // body, can still be told apart when read back.
    WriteProgram("handover",
                 "#!/bin/sh\n"
                 "for a in \"$@\"; do printf '%s\\n--\\n' \"$a\"; done > \"$HANDOVER_RECORD\"\n"
                 "exit ${HANDOVER_EXIT:-0}\n");
  }
  void WriteProgram(const std::string& name, const std::string& text) {
    dir_.Write(name, text);
    // 0755 makes the script executable. Without it the hand-over counts the program as missing, as
    // the not-executable case shows.
    chmod(dir_.File(name).c_str(), 0755);
  }
  // The arguments of the last run, or nothing when the program did not run.
  std::optional<Args> Recorded() {
    // The record file appears only once the script has run, and dir_ is new for each test, so no
    // file means no run.
    if (!FileExists(dir_.File("record"))) return std::nullopt;
    Args args;
    std::string text = dir_.Read("record");
    // Each argument is followed by the four-byte "\n--\n", which is cut off with it. For example,
    // "a\n--\nb\n--\n" gives {"a", "b"}.
    for (size_t end; (end = text.find("\n--\n")) != std::string::npos;) {
      args.push_back(text.substr(0, end));
      text.erase(0, end + 4);
    }
    return args;
  }

  TempDir dir_;
  ScopedEnv program_{kHandoverVariable, dir_.File("handover")};
  // Both variables point into dir_, which is declared first and so exists already. ScopedEnv puts
  // them back when the fixture ends.
  ScopedEnv record_{"HANDOVER_RECORD", dir_.File("record")};
};

TEST_F(MailHandoverTest, UnavailableWithoutTheProgram) {
  // This inner ScopedEnv overrides program_ until the end of the test.
  ScopedEnv missing(kHandoverVariable, dir_.File("no-such-program"));
  const MailHandover handover;
  EXPECT_FALSE(handover.Available());
  // A missing program gives a status and a text instead of an exception.
  const HandoverResult result = handover.Send({.to = "abuse@one.example"});
  EXPECT_EQ(result.status, HandoverStatus::kNoMailProgram);
  EXPECT_EQ(result.text, "The mail program " + dir_.File("no-such-program") +
                             " was not found or cannot be run.");
  // An empty optional means the script never ran.
  EXPECT_FALSE(Recorded());
  // A file that cannot be run is no program either.
  dir_.Write("not-executable", "#!/bin/sh\n");
  ScopedEnv plain(kHandoverVariable, dir_.File("not-executable"));
  EXPECT_FALSE(MailHandover().Available());
  // A program found on PATH by name is available.
  ScopedEnv by_name(kHandoverVariable, "handover");
  // A bare name is looked up in PATH, which here holds only the temp directory where the script
  // is.
  ScopedEnv path("PATH", dir_.Path());
  EXPECT_TRUE(MailHandover().Available());
}

TEST_F(MailHandoverTest, SendsEveryPartAsItsOwnArgument) {
  dir_.Write("spam.eml", "x");
  dir_.Write("a-very-long-file-name.txt", "y");
  const MailHandover handover;
  ASSERT_TRUE(handover.Available());
  // The body holds a line that looks like an option and shell syntax. The record shows it arriving
  // byte for byte as the single argument after --body, with nothing run or split.
  const HandoverResult result = handover.Send(
      {.to = "abuse@one.example,abuse@two.example",
       .bcc = "hidden@four.example",
       .subject = "Abuse from %IP%",
       .body = "Template line\r\n--subject 'quoted' $(rm -rf /)\r\n",
       .attachments = {dir_.File("spam.eml"), dir_.File("a-very-long-file-name.txt")}});
  EXPECT_TRUE(result.HandedOver());
  EXPECT_EQ(result.text, "");
  // The order is --bcc, --subject, --body, one --attach per file, then the To addresses as plain
  // trailing arguments. "%IP%" in the subject stays as it is.
  EXPECT_EQ(*Recorded(),
            (Args{"--bcc", "hidden@four.example", "--subject", "Abuse from %IP%", "--body",
                  "Template line\r\n--subject 'quoted' $(rm -rf /)\r\n", "--attach",
                  dir_.File("spam.eml"), "--attach", dir_.File("a-very-long-file-name.txt"),
                  "abuse@one.example", "abuse@two.example"}));
}

// Each address of a list is one argument, read as the report window's fields are read. A
// list that cannot be read gives none: the mail program opens the mail for the user to
// address. The blank, line-break, address-literal and quoted cases once went out cut or
// glued together.
TEST(HandoverArgumentsTest, RecipientListsBecomeOneArgumentPerAddress) {
  // A group such as "Desks:" gives its members. An empty or blank list, a bare name, or one
  // unreadable entry gives no addresses at all, even when other entries are good.
  const struct {
    const char* list;
    Args addresses;
  } cases[] = {
      {"abuse@one.example, abuse@two.example", {"abuse@one.example", "abuse@two.example"}},
      {"abuse@one.example;abuse@two.example", {"abuse@one.example", "abuse@two.example"}},
      {"abuse@one.example abuse@two.example", {"abuse@one.example", "abuse@two.example"}},
      {"abuse@one.example\r\nabuse@two.example\r\n", {"abuse@one.example", "abuse@two.example"}},
      {"Abuse Desk <abuse@one.example>", {"abuse@one.example"}},
      {"\"Desk [abuse]\" <abuse@one.example>, b@two.example",
       {"abuse@one.example", "b@two.example"}},
      {"abuse@[192.0.2.1]", {"abuse@[192.0.2.1]"}},
      {"\"a,b\"@one.example", {"\"a,b\"@one.example"}},
      {"Desks: a@one.example, b@two.example;", {"a@one.example", "b@two.example"}},
      {"", {}},
      {"  ", {}},
      {"Abuse Desk", {}},
      {"abuse@one.example, nobody at all", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    // HandoverArguments builds the argument list without starting anything. To addresses become
    // bare arguments.
    EXPECT_EQ(HandoverArguments({.to = c.list}), c.addresses);
    Args bcc;
    // The same list given as Bcc puts "--bcc" before each address. For example, two addresses give
    // {"--bcc", a, "--bcc", b}.
    for (const std::string& address : c.addresses) bcc.insert(bcc.end(), {"--bcc", address});
    EXPECT_EQ(HandoverArguments({.bcc = c.list}), bcc);
  }
}

TEST_F(MailHandoverTest, UnreadableRecipientsLeaveTheAddressingToTheUser) {
  const HandoverResult result =
      MailHandover().Send({.to = "Abuse Desk", .bcc = "nobody at all", .subject = "s"});
  EXPECT_TRUE(result.HandedOver());
  // Neither list reads as addresses, so only the subject goes out, and the hand-over still counts
  // as done.
  EXPECT_EQ(*Recorded(), (Args{"--subject", "s"}));
}

TEST_F(MailHandoverTest, AMissingAttachmentStartsNothing) {
  dir_.Write("first.txt", "x");
  dir_.MakeDir("folder");
  // A missing file and a folder are refused alike, and the existing first attachment does not
  // help. The check happens before the program is started.
  for (const char* missing : {"second.txt", "folder"}) {
    SCOPED_TRACE(missing);
    const HandoverResult result = MailHandover().Send(
        {.to = "abuse@one.example", .attachments = {dir_.File("first.txt"), dir_.File(missing)}});
    EXPECT_EQ(result.status, HandoverStatus::kAttachmentNotFound);
    EXPECT_EQ(result.text, "There is no file " + dir_.File(missing) + " to attach.");
    EXPECT_FALSE(Recorded());
  }
}

TEST_F(MailHandoverTest, AProgramThatFailsOrCannotStartIsAFailure) {
  // The script sends itself SIGTERM, so it ends by signal 15 rather than with a status.
  WriteProgram("killed", "#!/bin/sh\nkill -TERM $$\n");
  // The script's first line names an interpreter that does not exist, so starting it fails with
  // ENOENT. That is reported as kNotStarted with the system's error text.
  WriteProgram("no-interpreter", "#!/nonexistent/sh\nexit 0\n");
  const std::string program = dir_.File("handover");
  // Status 3 gets its own explanation and 77 the general one. A body of 200 * 1024 = 204800 bytes
  // is over the 131072-byte limit for one argument, so starting the program fails with E2BIG.
  const struct {
    const char* name;
    std::string program, exit, body;
    HandoverStatus status;
    std::string text;
  } cases[] = {
      {"exit status", program, "3", "", HandoverStatus::kProgramFailed,
       "The mail program " + program + " ended with status 3: a tool it needs was not found."},
      {"unknown status", program, "77", "", HandoverStatus::kProgramFailed,
       "The mail program " + program + " ended with status 77: it failed."},
      {"signal", dir_.File("killed"), "0", "", HandoverStatus::kProgramFailed,
       "The mail program " + dir_.File("killed") + " was ended by signal 15."},
      {"no interpreter", dir_.File("no-interpreter"), "0", "", HandoverStatus::kNotStarted,
       "The mail program " + dir_.File("no-interpreter") +
           " could not be started: No such file or directory"},
      // One argument holds at most 128 KiB on Linux: a long message cannot be handed over.
      {"body too long", program, "0", std::string(200 * 1024, 'x'), HandoverStatus::kNotStarted,
       "The mail program " + program + " could not be started: Argument list too long"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv chosen(kHandoverVariable, c.program);
    // "0" is given where the exit status is not the point of the case.
    ScopedEnv exit("HANDOVER_EXIT", c.exit);
    const HandoverResult result = MailHandover().Send({.to = "abuse@one.example", .body = c.body});
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.text, c.text);
  }
}

TEST(HandoverSubjectTest, CutsAt255BytesBetweenCharacters) {
  const std::string a254(254, 'a');
  // HandoverSubject keeps at most 255 bytes and steps back to the start of a UTF-8 sequence that
  // crosses the limit. For example, 254 + 2 = 256 bytes cuts to 254, and "a" + 252 + a four-byte
  // sequence (257 bytes) cuts to 253. A sequence that starts after byte 255 simply goes. The two
  // Latin-1 bytes are no UTF-8 sequence, so the cut is plain: 254 + 1 = 255.
  const struct {
    std::string subject, expected;
  } cases[] = {
      {"Abuse from %IP%", "Abuse from %IP%"},
      {std::string(255, 'a'), std::string(255, 'a')},
      {std::string(300, 'a'), std::string(255, 'a')},
      // Two, three and four bytes across the limit, and after it.
      {a254 + "\xC3\xA9", a254},
      {"a" + a254 + "\xC3\xA9", "a" + a254},
      {a254 + "b\xE2\x82\xAC", a254 + "b"},
      {"a" + a254.substr(2) + "\xF0\x9F\x93\xA7", "a" + a254.substr(2)},
      // Latin-1 is cut by bytes.
      {a254 + "\xE9\xE9", a254 + "\xE9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subject.size());
    EXPECT_EQ(HandoverSubject(c.subject), c.expected);
  }
}

}  // namespace
}  // namespace tattlo
