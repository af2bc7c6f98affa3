// The mbox source and its reader: the messages are those Python's mailbox module reads from
// files written as Thunderbird and mutt write them, damaged files included; the file is
// never written; later runs pass over what earlier ones finished; a file written anew during
// a run stops it; runs at once share the messages out.
#include "bulk/mbox_source.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bulk/mbox_reader.h"
#include "bulk/message_claim.h"
#include "mailbox_source_support.h"
#include "support/temp_dir.h"
#include "text/errors.h"

namespace tattlo {
namespace {

using testing::ReadFile;
using testing::ReferenceMessages;
using testing::RunMemory;
using testing::TakeAll;
using testing::Taken;
using testing::TempDir;

// Holds the mbox files as mail programs write them, plus the real messages under "messages/".
const std::string kFixtures = std::string(TATTLO_FIXTURES_DIR) + "/mailbox/";

// Reduces taken messages to their bytes, for comparison with Python's reading.
std::vector<std::string> Bodies(const std::vector<Taken>& taken) {
  std::vector<std::string> bodies;
  for (const Taken& message : taken) bodies.push_back(message.bytes);
  return bodies;
}

// Reduces Python's messages to their bytes, without the names.
std::vector<std::string> Bodies(const std::vector<testing::ReadMessage>& read) {
  std::vector<std::string> bodies;
  for (const testing::ReadMessage& message : read) bodies.push_back(message.bytes);
  return bodies;
}

// Every message of the file as the reader gives it.
std::vector<std::string> ReadAll(const std::string& path, MboxListing* listing = nullptr) {
  // List finds the entries first, then each is read by its entry. A failed Read fails the test
  // with its reason, and its text is still pushed so the positions stay aligned.
  MboxFile file(path);
  const MboxListing listed = file.List();
  std::vector<std::string> messages;
  for (const MboxEntry& entry : listed.messages) {
    std::string text;
    std::string why;
    EXPECT_TRUE(file.Read(entry, text, why)) << why;
    messages.push_back(text);
  }
  if (listing != nullptr) *listing = listed;
  return messages;
}

TEST(MboxReaderTest, FindsTheMessagesAndUndoesTheQuoting) {
  struct Case {
    const char* label;
    std::string file;
    std::vector<std::string> messages;
    std::uint64_t leading;
  };
  // The separator is an empty line followed by "From ", and that empty line belongs to neither
  // message, so "body\n\n" ends as "body\n". A "From " line right after text stays body. mboxrd
  // quoting drops one '>' only before "From ". CR LF is kept, and the separating empty line goes
  // whatever its line end, as the "x\n\r\n" case shows.
  const Case cases[] = {
      {"two messages, the empty line between them belongs to neither",
       "From a@x Mon Jan  1 00:00:00 2024\nA: 1\n\nbody\n\nFrom b@y Mon Jan  1 00:00:01 2024\n"
       "B: 2\n\nbody 2\n\n",
       {"A: 1\n\nbody\n", "B: 2\n\nbody 2\n"},
       0},
      {"a \"From \" line after a line of text is body text",
       "From a\nA: 1\n\nas we said\nFrom here on\n\nFrom b\nB: 2\n",
       {"A: 1\n\nas we said\nFrom here on\n", "B: 2\n"},
       0},
      {"CR LF line ends",
       "From a\r\nA: 1\r\n\r\nbody\r\n\r\nFrom b\r\nB: 2\r\n\r\n",
       {"A: 1\r\n\r\nbody\r\n", "B: 2\r\n"},
       0},
      {"mboxrd quoting: one '>' less before \"From \", other lines as they are",
       "From a\nA: 1\n\n>From x\n>>From y\n> From z\n>Fromage\nFrom: not at the start\n",
       {"A: 1\n\nFrom x\n>From y\n> From z\n>Fromage\nFrom: not at the start\n"},
       0},
      {"mixed line ends: the empty line at the end is one whatever its end",
       "From a\nA: 1\n\nx\n\r\n",
       {"A: 1\n\nx\n"},
       0},
      {"a last message without its final line end",
       "From a\nA: 1\n\ncut off",
       {"A: 1\n\ncut off"},
       0},
      {"an empty message", "From a\n\nFrom b\nB: 2\n", {"", "B: 2\n"}, 0},
      {"only a \"From \" line", "From a", {""}, 0},
      {"an empty file", "", {}, 0},
      {"empty lines before the first message", "\n\r\n\nFrom a\nA: 1\n", {"A: 1\n"}, 0},
      {"text before the first message", "Subject: cut\n\ntail\n\nFrom a\nA: 1\n", {"A: 1\n"}, 19},
      {"no \"From \" line at all", "Subject: a single message\n\ntext\n", {}, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    dir.Write("box", c.file);
    MboxListing listing;
    EXPECT_EQ(ReadAll(dir.File("box"), &listing), c.messages);
    // leading counts the bytes before the first message, without the empty line before its "From "
    // line: "Subject: cut\n\ntail\n" is 19 bytes. With no "From " line the whole 32-byte file is
    // leading and there are no messages; empty lines alone count 0.
    EXPECT_EQ(listing.leading, c.leading);
  }
}

TEST(MboxReaderTest, FindsASeparatorThatTheBlocksOfTheReadingSplit) {
  // The reader takes the file in blocks of 4 MiB: the separator "\n\nFrom " (and its CR LF
  // form) is put across that boundary at every split.
  for (const std::string& line_end : {std::string("\n"), std::string("\r\n")}) {
    for (size_t shift = 0; shift < 10; ++shift) {
      SCOPED_TRACE("split " + std::to_string(shift) + (line_end == "\n" ? " LF" : " CRLF"));
      const std::string head = "From a" + line_end;
      std::string first = "A: 1" + line_end + line_end;
      // head plus first, with its final line end, ends shift bytes before the 4 MiB mark. At shift
      // 0 the block boundary falls between the separator's two line ends, and each larger shift
      // moves it one byte further, through "From b".
      first.append((size_t{4} << 20) - head.size() - first.size() - shift - line_end.size(), 'x');
      first += line_end;
      const std::string second = "B: 2" + line_end;
      TempDir dir;
      dir.Write("box", head + first + line_end + "From b" + line_end + second);
      // The first message keeps its final line end; only the empty line belongs to the separator.
      EXPECT_EQ(ReadAll(dir.File("box")), (std::vector<std::string>{first, second}));
    }
  }
}

TEST(MboxReaderTest, WaitsForAProgramThatHoldsTheWriteLockWhileItWrites) {
  // A mail program (mutt takes fcntl locks) writes the file anew in two steps under its lock;
  // a listing made between the steps would see half of it.
  TempDir dir;
  const std::string path = dir.File("box");
  dir.Write("box", "From a\nA: 1\n\nold\n");
  // The writer takes a lockf (fcntl) lock on the file, truncates it and writes the first message,
  // prints "locked", sleeps half a second, writes the second message and then unlocks.
  const std::string script =
      "import fcntl, sys, time\n"
      "f = open(sys.argv[1], 'r+b')\n"
      "fcntl.lockf(f, fcntl.LOCK_EX)\n"
      "f.truncate(0); f.write(b'From a\\nA: 1\\n\\nnew\\n\\n'); f.flush()\n"
      "print('locked', flush=True)\n"
      "time.sleep(0.5)\n"
      "f.write(b'From b\\nB: 2\\n'); f.flush()\n"
      "fcntl.lockf(f, fcntl.LOCK_UN)\n";
  dir.Write("writer.py", script);
  FILE* writer = ::popen(
      (std::string(testing::kSystemPython) + " " + dir.File("writer.py") + " " + path).c_str(),
      "r");
  ASSERT_NE(writer, nullptr);
  char line[16] = {};
  // Reading "locked" means the lock is held and the file is half written before ReadAll starts.
  // Both messages are expected, so the reader must have waited for the lock to be released.
  ASSERT_NE(std::fgets(line, sizeof line, writer), nullptr);
  const std::vector<std::string> messages = ReadAll(path);
  ::pclose(writer);
  EXPECT_EQ(messages, (std::vector<std::string>{"A: 1\n\nnew\n", "B: 2\n"}));
}

// Copy works on a copy in box_, so the fixtures stay unchanged; each source keeps its claims in
// kClaimsFolderName under app_.
class MboxSourceTest : public ::testing::Test {
 protected:
  std::string Copy(const std::string& fixture) {
    std::filesystem::copy_file(kFixtures + fixture, box_.File(fixture));
    return box_.File(fixture);
  }
  MboxSource Source(const std::string& path) {
    return MboxSource(path, memory_.progress, app_.File(kClaimsFolderName));
  }

  TempDir app_;
  TempDir box_;
  RunMemory memory_{app_.Path(), app_.File("Tattlo.db")};
};

TEST_F(MboxSourceTest, HandsOutWhatPythonsMailboxReads) {
  struct Case {
    const char* file;
    size_t skipped;  // the text before the first message
  };
  // Every file also read back as Python reads it; the unquoted one is apart below.
  const Case cases[] = {{"thunderbird.mbox", 0}, {"mutt.mbox", 0},
                        {"mutt-crlf.mbox", 0},   {"no-leading-from.mbox", 1},
                        {"nul-bytes.mbox", 0},   {"truncated.mbox", 0},
                        {"empty.mbox", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = Copy(c.file);
    const std::string before = ReadFile(path);
    MboxSource source = Source(path);
    const auto expected = Bodies(ReferenceMessages("mbox", path));
    // Open returns the number of messages, which must match Python's count.
    EXPECT_EQ(source.Open(), expected.size());
    std::vector<std::pair<std::string, std::string>> skipped;
    EXPECT_EQ(Bodies(TakeAll(source, {}, &skipped)), expected);
    EXPECT_EQ(skipped.size(), c.skipped);
    // The mbox is byte for byte the same after the run, since it is never written.
    EXPECT_EQ(ReadFile(path), before);
  }
}

TEST_F(MboxSourceTest, GivesTheMessagesThatMuttWroteByteForByte) {
  MboxSource source = Source(Copy("mutt.mbox"));
  source.Open();
  std::vector<std::string> originals;
  for (const char* name :
       {"spam-2-00206.eml", "hard-ham-1-00108.eml", "spam-2-00399.eml", "easy-ham-1-00033.eml"}) {
    std::string text = ReadFile(kFixtures + "messages/" + name);
    // Drops the envelope line, as the messages mutt stored lose it inside the mbox.
    if (text.starts_with("From ")) text.erase(0, text.find('\n') + 1);  // the envelope line
    originals.push_back(text);
  }
  // mutt's file gives each original message back byte for byte, in the order written.
  EXPECT_EQ(Bodies(TakeAll(source)), originals);
}

TEST_F(MboxSourceTest, KeepsAnUnquotedFromLineAfterTextInItsMessage) {
  // Python's mailbox starts a message at any "From " line; after a line of text it is the
  // body of a writer that did not quote it, and the message stays whole.
  const std::string path = Copy("unquoted-from.mbox");
  // Python starts a message at the unquoted "From the notes..." line and reads 3. The source reads
  // 2, its first message being Python's first two joined by that line.
  const auto python = ReferenceMessages("mbox", path);
  ASSERT_EQ(python.size(), 3u);
  MboxSource source = Source(path);
  EXPECT_EQ(source.Open(), 2u);
  EXPECT_EQ(Bodies(TakeAll(source)),
            (std::vector<std::string>{
                python[0].bytes + "From the notes of the meeting:\n" + python[1].bytes,
                python[2].bytes}));
}

TEST_F(MboxSourceTest, LaterRunsPassOverWhatEarlierOnesReportedOrKept) {
  const std::string path = Copy("mutt.mbox");
  const std::string before = ReadFile(path);
  // Fates by position: reported, kept, left, skipped.
  const MessageFate fates[] = {MessageFate::kReported, MessageFate::kKept, MessageFate::kLeft,
                               MessageFate::kSkipped};
  std::vector<Taken> first;
  {
    MboxSource source = Source(path);
    // An mbox source is read-only, so reported messages are never moved out of the file.
    EXPECT_TRUE(source.ReadOnly());
    source.Open();
    first = TakeAll(source, [&](size_t i) { return fates[i]; });
    ASSERT_EQ(first.size(), 4u);
    EXPECT_EQ(source.PassedOver(), 0u);
    EXPECT_EQ(source.CountLeft().left, 1u);  // the one left; the skipped one is counted apart
  }
  MboxSource again = Source(path);
  again.Open();
  const std::vector<Taken> second = TakeAll(again);
  // The next run passes over the reported and kept messages (2) and hands out the left and skipped
  // ones again, in order.
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[0].key, first[2].key);
  EXPECT_EQ(second[1].key, first[3].key);
  EXPECT_EQ(again.PassedOver(), 2u);
  EXPECT_EQ(ReadFile(path), before);
}

TEST_F(MboxSourceTest, CountsTheMessagesNotYetTakenAsLeft) {
  MboxSource source = Source(Copy("mutt.mbox"));
  source.Open();
  SourceMessage message;
  std::string why;
  ASSERT_EQ(source.Take(message, why), TakeResult::kMessage);
  source.Done(MessageFate::kReported);
  ASSERT_EQ(source.Take(message, why), TakeResult::kMessage);
  const SourceLeft left = source.CountLeft();  // the one in hand and the two not taken
  // Left includes the message in hand; taken is 0 because no other run holds any.
  EXPECT_EQ(left.left, 3u);
  EXPECT_EQ(left.taken, 0u);
}

TEST_F(MboxSourceTest, IdenticalCopiesAreTwoMessages) {
  // The first two messages are identical byte for byte.
  box_.Write("box", "From a\nA: 1\n\nsame\n\nFrom a\nA: 1\n\nsame\n\nFrom b\nB: 2\n");
  std::vector<Taken> first;
  {
    MboxSource source = Source(box_.File("box"));
    source.Open();
    first = TakeAll(source,
                    [](size_t i) { return i == 0 ? MessageFate::kReported : MessageFate::kLeft; });
  }
  ASSERT_EQ(first.size(), 3u);
  EXPECT_NE(first[0].key, first[1].key);
  // Identical copies get distinct keys: the second key is the first with ":2" appended.
  EXPECT_EQ(first[1].key, first[0].key + ":2");
  MboxSource again = Source(box_.File("box"));
  again.Open();
  const std::vector<Taken> second = TakeAll(again);
  ASSERT_EQ(second.size(), 2u);
  // Only the reported copy is passed over; its twin is handed out again.
  EXPECT_EQ(second[0].key, first[1].key);
  EXPECT_EQ(again.PassedOver(), 1u);
}

TEST_F(MboxSourceTest, AFileWrittenAnewDuringTheRunStopsIt) {
  struct Case {
    const char* label;
    std::function<void(const std::string&)> change;
    bool stops;
  };
  // A whole message with its trailing empty line, appended during the run.
  const std::string added = "From new\nSubject: delivered during the run\n\ntext\n\n";
  // Appending keeps every byte that was listed, so the run goes on. Cutting the file to 3000
  // bytes, rewriting it in place at the same size, or replacing it through a rename changes what
  // was listed, and the next Take ends the run with an error.
  const Case cases[] = {
      {"added to: the run goes on",
       [&](const std::string& path) {
         FILE* file = std::fopen(path.c_str(), "ab");
         std::fputs(added.c_str(), file);
         std::fclose(file);
       },
       false},
      {"cut shorter", [](const std::string& path) { ::truncate(path.c_str(), 3000); }, true},
      {"written anew in place, the same size",
       [](const std::string& path) {
         std::string text = ReadFile(path);
         // Reversing everything after byte 100 keeps the size but changes the content.
         std::reverse(text.begin() + 100, text.end());
         FILE* file = std::fopen(path.c_str(), "r+b");
         std::fwrite(text.data(), 1, text.size(), file);
         std::fclose(file);
       },
       true},
      {"replaced by a new file",
       [](const std::string& path) {
         const std::string text = ReadFile(path);
         FILE* file = std::fopen((path + ".new").c_str(), "wb");
         std::fwrite(text.data(), 1, text.size(), file);
         std::fclose(file);
         // The new file has the same bytes, so this run stops because the file was replaced, not
         // because its content differs.
         std::rename((path + ".new").c_str(), path.c_str());
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const std::string path = dir.File("box.mbox");
    std::filesystem::copy_file(kFixtures + "mutt.mbox", path);
    MboxSource source = Source(path);
    source.Open();
    SourceMessage message;
    std::string why;
    ASSERT_EQ(source.Take(message, why), TakeResult::kMessage);
    // One message is reported before the change, so later runs must pass over it.
    source.Done(MessageFate::kReported);
    c.change(path);
    std::string error;
    const std::vector<Taken> rest = TakeAll(source, {}, nullptr, &error);
    if (c.stops) {
      EXPECT_TRUE(rest.empty());
      EXPECT_NE(error.find("was changed by another program"), std::string::npos) << error;
    } else {
      // The three other messages listed before the append are still handed out.
      EXPECT_EQ(rest.size(), 3u);
      EXPECT_EQ(error, "");
      // The message added is the next run's, after the one this run reported.
      MboxSource later = Source(path);
      // The later run lists 5: the four old messages and the added one. It passes over the
      // reported message and takes 4, the last being the added message without its separating
      // empty line.
      EXPECT_EQ(later.Open(), 5u);
      const std::vector<Taken> next = TakeAll(later);
      ASSERT_EQ(next.size(), 4u);
      EXPECT_EQ(next.back().bytes, "Subject: delivered during the run\n\ntext\n");
    }
  }
}

TEST_F(MboxSourceTest, TwoRunsAtOnceHandOutEveryMessageOnce) {
  std::string text;
  for (int i = 0; i < 300; ++i) {
    // Each message has its own subject, so its bytes identify it across the two runs.
    text += "From x\nSubject: message " + std::to_string(i) + "\n\nbody\n\n";
  }
  box_.Write("box", text);
  std::vector<Taken> taken[2];
  std::vector<std::thread> runs;
  for (int run = 0; run < 2; ++run) {
    runs.emplace_back([&, run] {
      // Each thread makes its own RunMemory and uses the same claims folder, so the two runs share
      // the same files.
      RunMemory memory(app_.Path(), app_.File("Tattlo.db"));
      MboxSource source(box_.File("box"), memory.progress, app_.File(kClaimsFolderName));
      source.Open();
      taken[run] = TakeAll(source, [](size_t) { return MessageFate::kReported; });
    });
  }
  for (std::thread& run : runs) run.join();
  std::multiset<std::string> subjects;
  for (const auto& one : taken) {
    for (const Taken& message : one) subjects.insert(message.bytes);
  }
  // 300 entries and 300 distinct texts mean each message went to exactly one run.
  EXPECT_EQ(subjects.size(), 300u) << taken[0].size() << " " << taken[1].size();
  EXPECT_EQ(std::set<std::string>(subjects.begin(), subjects.end()).size(), 300u);
}

TEST_F(MboxSourceTest, RefusesWhatIsNoMboxFile) {
  box_.Write("letter.eml", "Subject: a single message\n\ntext\n");
  box_.MakeDir("folder");
  // A FIFO is refused without waiting for a writer.
  ASSERT_EQ(::mkfifo(box_.File("fifo").c_str(), 0600), 0);
  // A missing path, a folder, a file without any "From " line (which the reader alone lists as
  // leading text) and a FIFO each make Open throw.
  for (const std::string& path :
       {box_.File("missing"), box_.File("folder"), box_.File("letter.eml"), box_.File("fifo")}) {
    SCOPED_TRACE(path);
    MboxSource source = Source(path);
    EXPECT_THROW(source.Open(), TattloError);
  }
}

}  // namespace
}  // namespace tattlo
