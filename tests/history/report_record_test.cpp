// The marks that recognise a reported message: one digest whatever its line ends, its own
// Message-ID and Date read from its header block only.
#include "history/report_record.h"

#include <gtest/gtest.h>

namespace tattlo {
namespace {

// CRLF, LF and lone CR line ends all give the same digest, and so does any run of trailing empty
// lines. A trailing blank on a line or a leading empty line still counts as text and changes it.
TEST(MessageMarksTest, TheDigestIgnoresLineEndsAndTrailingEmptyLines) {
  const std::string crlf = "Subject: x\r\n\r\nbody line\r\n";
  const std::string digest = MarksOf(crlf).sha256;
  // The digest is always 64 characters, so these tests compare whole digests.
  ASSERT_EQ(digest.size(), 64u);
  for (const std::string& same :
       {std::string("Subject: x\n\nbody line\n"), std::string("Subject: x\r\rbody line"),
        std::string("Subject: x\r\n\r\nbody line\r\n\r\n\n")}) {
    EXPECT_EQ(MarksOf(same).sha256, digest) << same;
  }
  EXPECT_NE(MarksOf("Subject: x\n\nbody line \n").sha256, digest) << "a blank is text";
  EXPECT_NE(MarksOf("\nSubject: x\n\nbody line\n").sha256, digest) << "a leading line is text";
  // A message that is empty, or holds only line ends, gets no digest at all: an empty string, not
  // the hash of nothing.
  EXPECT_EQ(MarksOf("").sha256, "");
  EXPECT_EQ(MarksOf("\r\n\r\n").sha256, "");
}

TEST(MessageMarksTest, MessageIdAndDateComeFromTheHeaderBlock) {
  const struct {
    const char* label;
    const char* message;
    const char* id;
    const char* date;
  } cases[] = {
      {"plain", "Message-ID: <a@b>\r\nDate: Sat, 12 Dec 2026 10:00:00 +0100\r\n\r\nx", "<a@b>",
       "Sat, 12 Dec 2026 10:00:00 +0100"},
      {"folded, other case", "message-id:\r\n <folded@b>\r\nDATE: Sat,\r\n\t12 Dec 2026\r\n\r\n",
       "<folded@b>", "Sat,\t12 Dec 2026"},
      {"the first of two", "Message-ID: <1@b>\nMessage-ID: <2@b>\n\n", "<1@b>", ""},
      {"only in the body", "Subject: s\n\nMessage-ID: <body@b>\nDate: today\n", "", ""},
      {"none", "Subject: s\n\nx\n", "", ""},
  };
  // Header names match in any letter case. A folded line is joined with its fold's leading blank
  // or tab kept inside the value, as in "Sat,\t12 Dec 2026". The first of two Message-IDs wins,
  // and fields after the blank line are body, so they give nothing.
  for (const auto& c : cases) {
    const MessageMarks marks = MarksOf(c.message);
    EXPECT_EQ(marks.message_id, c.id) << c.label;
    EXPECT_EQ(marks.date, c.date) << c.label;
  }
}

}  // namespace
}  // namespace tattlo
