// Saved message files: what is loaded, and every kind of file that is refused with a reason.
#include "report/message_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_dir.h"

namespace tattlo {
namespace {

using testing::TempDir;

TEST(MessageFile, LoadsTheTextWithLineEndsAsPasted) {
  TempDir dir;
  const struct {
    const char* content;
    const char* text;
  } cases[] = {
      {"Received: from a\r\nSubject: x\r\n\r\nbody\r\n", "Received: from a\nSubject: x\n\nbody\n"},
      {"Subject: LF only\n\nbody", "Subject: LF only\n\nbody"},
      // A lone CR is the message's own byte.
      {"Subject: a\rb\r\n", "Subject: a\rb\n"},
      {"Subject: ends in CR\r", "Subject: ends in CR\r"},
      {"Subject: 8-bit \xe9t\xe9\r\n", "Subject: 8-bit \xe9t\xe9\n"},
      // A message saved from an mbox file: its separator line is the mailbox's, not the
      // message's, and the copy in a report begins with the header block.
      {"From spammer@example.net Mon Dec 14 01:00:00 2026\r\nReceived: from a\r\n\r\nb\r\n",
       "Received: from a\n\nb\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    dir.Write("m.eml", c.content);
    EXPECT_EQ(ReadMessageFile(dir.File("m.eml")), c.text);
  }
}

TEST(MessageFile, RefusesWhatIsNoTextMessageAndSaysWhy) {
  TempDir dir;
  dir.Write("nul.eml", std::string("Subject: x\r\n\r\nbin\0ary", 21));
  dir.Write("empty.eml", "");
  dir.Write("notes.txt", "Buy milk\r\nCall the bank: tomorrow\r\n");
  dir.MakeDir("folder.eml");
  ASSERT_EQ(::mkfifo(dir.File("fifo.eml").c_str(), 0600), 0);  // would block a plain open
  {
    // Sparse, so the test writes nothing: the size alone refuses it.
    dir.Write("large.eml", "");
    ASSERT_EQ(::truncate(dir.File("large.eml").c_str(), kMessageFileLimit + 1), 0);
  }
  const struct {
    const char* name;
    const char* says;
  } cases[] = {
      {"nul.eml", "is not a message file: it holds NUL bytes, so it is not text."},
      {"empty.eml", "is not a message file: it is empty."},
      {"notes.txt", "is not a message file: it does not begin with header fields"},
      {"folder.eml", "is not a message file: it is a folder."},
      {"fifo.eml", "is not a message file: it is a special file, not a saved message."},
      {"large.eml", "is not a message file: it is larger than 50 MB."},
      {"missing.eml", "Cannot open the message file "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      ReadMessageFile(dir.File(c.name));
      ADD_FAILURE() << "loaded";
    } catch (const EMessageFileError& e) {
      const std::string text = e.what();
      EXPECT_NE(text.find(c.says), std::string::npos) << text;
      EXPECT_NE(text.find(dir.File(c.name)), std::string::npos) << text;
    }
  }
}

// The test that Send and a bulk run share with Open message: a message begins with its
// header block.
TEST(MessageFile, TheReasonSaysWhyATextIsNoMessage) {
  const struct {
    std::string text;
    const char* fault;  // the start of the reason; null: a message
  } cases[] = {
      {"Received: from a\nSubject: x\n\nbody", nullptr},
      {"\r\n\nReturn-Path: <a@b>\r\n\r\nbody", nullptr},  // blank lines a paste brings along
      {"From spammer@example.net Mon Dec 14 01:00:00 2026\nReceived: from a\n\nbody", nullptr},
      {"X-Spam-Status: Yes\n", nullptr},
      {"", "it is empty."},
      {" \t\r\n\n", "it is empty."},
      {"Hello, I got this spam today.\nReceived: from a\n", "it does not begin with header"},
      {"  Received: from a\n", "it does not begin with header"},
      {"From spammer@example.net Mon Dec 14\nFrom spammer@example.net\n",
       "it does not begin with header"},
      {": no name\n", "it does not begin with header"},
      {std::string("Subject: x\n\n\0", 14), "it holds NUL bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<std::string> fault = MessageTextFault(c.text);
    if (c.fault == nullptr) {
      EXPECT_EQ(fault, std::nullopt);
    } else {
      ASSERT_TRUE(fault.has_value());
      EXPECT_TRUE(fault->starts_with(c.fault)) << *fault;
    }
  }
}

// A message begins with a header field; what a folder of saved mail also holds does not.
TEST(MessageFile, AMessageBeginsWithItsHeaderBlock) {
  const struct {
    std::string text;
    MessageFault fault;
  } cases[] = {
      {"Received: from a\r\n\r\nbody", MessageFault::kNone},
      {"X-Spam-Flag:YES\n", MessageFault::kNone},
      {"Subject : old style, a blank before the colon\n", MessageFault::kNone},
      {"From spammer@example.com Sat Jan  3 01:05:34 1996\nSubject: mbox\n", MessageFault::kNone},
      {"\xEF\xBB\xBFSubject: saved with a byte order mark\n", MessageFault::kNone},
      {"Buy milk\nCall the bank: tomorrow\n", MessageFault::kNoHeaderBlock},
      {"\r\nSubject: after an empty line a paste brings along\r\n", MessageFault::kNone},
      {": no name\n", MessageFault::kNoHeaderBlock},
      {"From spammer@example.com Sat Jan  3 01:05:34 1996\n", MessageFault::kNoHeaderBlock},
      {"\x89PNG\r\n\x1a\n", MessageFault::kNoHeaderBlock},
      {std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), MessageFault::kNulBytes},
      {"", MessageFault::kEmpty},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(CheckMessageText(c.text), c.fault);
  }
}

TEST(MessageFile, TakesAMessageOfExactlyTheLimit) {
  TempDir dir;
  std::string text = "Subject: long\n\n";
  text.resize(kMessageFileLimit, 'x');
  dir.Write("limit.eml", text);
  EXPECT_EQ(ReadMessageFile(dir.File("limit.eml")).size(), kMessageFileLimit);
}

}  // namespace
}  // namespace tattlo
