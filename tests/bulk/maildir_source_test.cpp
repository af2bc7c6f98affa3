// The Maildir source: the messages are those Python's mailbox module reads (links, FIFOs and
// folders in cur/ skipped); reported messages move to the reported folder with their names
// and flags, also after a mail program renamed them, and never when they were changed or
// over another file; kept ones stay and are passed over later; runs at once share them out.
#include "bulk/maildir_source.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bulk/bulk_folder.h"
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

namespace fs = std::filesystem;

// Holds the real messages that the Maildirs below are filled with.
const std::string kMessages = std::string(TATTLO_FIXTURES_DIR) + "/mailbox/messages/";

// A real message as a mail server delivers it to a Maildir: without the envelope line.
std::string Delivered(const std::string& name) {
  std::string text = ReadFile(kMessages + name);
  // Drops the first line only when it is an mbox envelope "From " line, keeping everything after
  // its line end.
  if (text.starts_with("From ")) text.erase(0, text.find('\n') + 1);
  return text;
}

// Binary mode writes the bytes as given, so line ends and contents compare exactly later.
void Write(const std::string& path, const std::string& text) {
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr) << path;
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
}

void MakeMaildir(const std::string& path) {
  // Creates the Maildir and its cur/, new/ and tmp/; create_directories leaves existing folders
  // alone.
  for (const char* folder : {"", "/cur", "/new", "/tmp"}) fs::create_directories(path + folder);
}

// Four real messages, two unread in new/, two read in cur/ with their flags; a message being
// delivered in tmp/ and a server's dot file, neither of them a message.
void FillMaildir(const std::string& path) {
  // The new/ names carry no ":2," info part, while the cur/ names carry the flags S or RS that
  // must survive a move.
  MakeMaildir(path);
  Write(path + "/new/1700000001.M1P100.host", Delivered("spam-2-00206.eml"));
  Write(path + "/new/1700000002.M2P100.host", Delivered("easy-ham-1-00033.eml"));
  Write(path + "/cur/1700000000.M0P100.host:2,S", Delivered("spam-2-00399.eml"));
  Write(path + "/cur/1700000003.M3P100.host:2,RS", Delivered("hard-ham-1-00108.eml"));
  Write(path + "/tmp/1700000004.M4P100.host", Delivered("spam-2-00197.eml"));
  Write(path + "/cur/.hidden", "not a message");
}

std::set<std::string> FilesIn(const std::string& folder) {
  std::set<std::string> names;
  // A missing folder gives an empty set instead of letting directory_iterator throw; only bare
  // file names are collected.
  if (!fs::exists(folder)) return names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// app_ holds the program's cache and dir_ holds the mailbox. memory_ is declared after app_
// because members are built in declaration order and it uses app_'s path.
class MaildirSourceTest : public ::testing::Test {
 protected:
  void SetUp() override { FillMaildir(Box()); }
  std::string Box() const { return dir_.File("Maildir"); }
  // An empty reported name leaves the choice to the source; the tests below find its default at
  // ".Reported" inside the box.
  MaildirSource Source(const std::string& path, const std::string& reported = {}) {
    return MaildirSource(path, memory_.progress, reported);
  }

  TempDir app_;
  TempDir dir_;
  RunMemory memory_{app_.Path(), app_.File("Tattlo.db")};
};

TEST_F(MaildirSourceTest, HandsOutWhatPythonsMailboxReadsAndSkipsWhatIsNoMessage) {
  // Puts three entries in cur/ that are not regular files: a symbolic link to a new/ message, a
  // FIFO and a folder. Open still counts 4, and each entry is skipped with its reason.
  fs::create_symlink("../new/1700000001.M1P100.host", Box() + "/cur/1700000005.link:2,S");
  ASSERT_EQ(::mkfifo((Box() + "/cur/1700000006.fifo:2,").c_str(), 0600), 0);
  fs::create_directory(Box() + "/cur/1700000007.folder");
  MaildirSource source = Source(Box());
  EXPECT_EQ(source.Open(), 4u);
  std::vector<std::pair<std::string, std::string>> skipped;
  const std::vector<Taken> taken = TakeAll(source, {}, &skipped);
  const auto expected = ReferenceMessages("maildir", Box());
  ASSERT_EQ(taken.size(), expected.size());
  for (size_t i = 0; i < taken.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    // Python's names begin with "new/" or "cur/", 4 characters that are stripped here.
    const std::string file = expected[i].name.substr(4);  // after "new/" or "cur/"
    EXPECT_EQ(taken[i].name, file);
    EXPECT_EQ(taken[i].bytes, expected[i].bytes);
    // The key is "maildir:", the canonical box path, ":" and the file name up to its first ':'.
    // "1700000000.M0P100.host:2,S" is keyed as "1700000000.M0P100.host", so flag changes and a
    // move from new/ to cur/ keep the key.
    EXPECT_EQ(taken[i].key,
              "maildir:" + fs::canonical(Box()).string() + ":" + file.substr(0, file.find(':')));
  }
  EXPECT_EQ(skipped, (std::vector<std::pair<std::string, std::string>>{
                         {"1700000005.link:2,S", "a symbolic link"},
                         {"1700000006.fifo:2,", "not a regular file"},
                         {"1700000007.folder", "not a regular file"}}));
}

// An empty name and ".Reported" give the same folder, and a name without a leading dot gets one.
// Beside a Maildir++ folder (".Junk") the name is appended to the folder's name; otherwise it
// becomes a subfolder. An absolute path is taken as it is, without its trailing slash.
TEST(ReportedMaildirTest, IsTheSubfolderInMaildirPlusPlusNaming) {
  struct Case {
    const char* maildir;
    const char* named;
    const char* reported;
  };
  const Case cases[] = {
      {"/home/a/Maildir/.Junk", "", "/home/a/Maildir/.Junk.Reported"},
      {"/home/a/Maildir/.Junk", ".Reported", "/home/a/Maildir/.Junk.Reported"},
      {"/home/a/Maildir/.Junk", "Done", "/home/a/Maildir/.Junk.Done"},
      {"/home/a/Maildir", "", "/home/a/Maildir/.Reported"},
      {"/home/a/mail/spam", "", "/home/a/mail/spam/.Reported"},
      {"/home/a/Maildir/.Junk", "/srv/mail/reported/", "/srv/mail/reported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.maildir) + " + " + c.named);
    EXPECT_EQ(ReportedMaildir(c.maildir, c.named), c.reported);
  }
}

TEST_F(MaildirSourceTest, MovesReportedMessagesWithTheirNamesAndFlags) {
  // A Maildir++ folder: the reported messages go beside it, as its subfolder.
  const std::string junk = dir_.File("Maildir/.Junk");
  // Box() itself was already filled in SetUp; this fills its .Junk subfolder as well.
  FillMaildir(junk);
  // The names are taken before the run, to check that they arrive unchanged.
  const std::set<std::string> unread = FilesIn(junk + "/new");
  const std::set<std::string> read = FilesIn(junk + "/cur");
  MaildirSource source = Source(junk);
  source.Open();
  std::vector<std::string> lines;
  for (;;) {
    SourceMessage message;
    std::string why;
    // The loop stops at the first result that is not a message; the tmp/ file and .hidden are
    // never handed out, so Done is called four times.
    if (source.Take(message, why) != TakeResult::kMessage) break;
    lines.push_back(source.Done(MessageFate::kReported));
  }
  // Done returns an empty line for every successful move; the tests below show non-empty lines
  // carrying the reason.
  EXPECT_EQ(lines, std::vector<std::string>(4));
  const std::string reported = dir_.File("Maildir/.Junk.Reported");
  EXPECT_EQ(source.Reported(), reported);
  EXPECT_EQ(FilesIn(reported + "/new"), unread);
  std::set<std::string> moved = read;
  // .hidden is no message, so it is not moved and stays in the source's cur/.
  moved.erase(".hidden");
  EXPECT_EQ(FilesIn(reported + "/cur"), moved);
  // The reported folder is made as a full Maildir with tmp/ and the "maildirfolder" marker of a
  // Maildir++ subfolder.
  EXPECT_TRUE(fs::is_directory(reported + "/tmp"));
  EXPECT_TRUE(fs::exists(reported + "/maildirfolder"));
  EXPECT_EQ(ReadFile(reported + "/cur/1700000003.M3P100.host:2,RS"),
            Delivered("hard-ham-1-00108.eml"));
  EXPECT_TRUE(FilesIn(junk + "/new").empty());
  EXPECT_EQ(FilesIn(junk + "/cur"), std::set<std::string>{".hidden"});
  EXPECT_EQ(source.CountLeft().left, 0u);
}

TEST_F(MaildirSourceTest, FollowsAMessageThatAMailProgramRenamedMeanwhile) {
  // Each change runs between Take and Done, on the path the message had when it was taken.
  struct Case {
    const char* label;
    std::function<void(const std::string&)> change;  // given the message's path
    const char* moved_as;                            // in the reported folder; "" stays
    const char* line;                                // in the line of Done
  };
  // Renames that change only the flags, or move the file from new/ to cur/, keep the name before
  // ':', so the message is found and moved under its new name. Content written anew under the same
  // name, or a removal, leaves nothing to move, and Done's line says why.
  const Case cases[] = {
      {"flags changed",
       [](const std::string& path) { fs::rename(path, path.substr(0, path.find(':')) + ":2,RS"); },
       "cur/1700000000.M0P100.host:2,RS", ""},
      {"read: moved from new/ to cur/",
       [](const std::string& path) {
         fs::rename(path,
                    fs::path(path).parent_path().parent_path() / "cur/1700000000.M0P100.host:2,S");
       },
       "cur/1700000000.M0P100.host:2,S", ""},
      {"written anew under its name",
       [](const std::string& path) {
         Write(path + ".tmp", "Subject: another text\n\nx\n");
         fs::rename(path + ".tmp", path);
       },
       "", "the file was changed since it was read"},
      {"deleted", [](const std::string& path) { fs::remove(path); }, "",
       "no longer in the Maildir"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const std::string box = dir.File("Maildir");
    MakeMaildir(box);
    // Only the "read" case starts from an unread file in new/, because its change moves the file
    // into cur/.
    const bool unread = std::string(c.label).starts_with("read");
    const std::string path =
        box + (unread ? "/new/1700000000.M0P100.host" : "/cur/1700000000.M0P100.host:2,S");
    Write(path, Delivered("spam-2-00206.eml"));
    MaildirSource source = Source(box);
    source.Open();
    SourceMessage message;
    std::string why;
    ASSERT_EQ(source.Take(message, why), TakeResult::kMessage);
    c.change(path);
    const std::string line = source.Done(MessageFate::kReported);
    EXPECT_NE(line.find(c.line), std::string::npos) << line;
    // An empty moved_as, checked by its first character, means the message must not have moved.
    if (*c.moved_as != '\0') {
      EXPECT_EQ(ReadFile(box + "/.Reported/" + c.moved_as), Delivered("spam-2-00206.eml"));
    } else {
      // When nothing is moved, no cur/ folder is made under .Reported.
      EXPECT_FALSE(fs::exists(box + "/.Reported/cur")) << "nothing moved";
    }
  }
}

TEST_F(MaildirSourceTest, TakesAMessageRenamedBetweenTheListingAndItsTurn) {
  MaildirSource source = Source(Box());
  source.Open();
  // The second message moves from new/ to cur/ after Open listed it but before its turn; it is
  // still handed out second, under its new name and with unchanged bytes.
  fs::rename(Box() + "/new/1700000002.M2P100.host", Box() + "/cur/1700000002.M2P100.host:2,S");
  const std::vector<Taken> taken = TakeAll(source);
  ASSERT_EQ(taken.size(), 4u);
  EXPECT_EQ(taken[1].name, "1700000002.M2P100.host:2,S");
  EXPECT_EQ(taken[1].bytes, Delivered("easy-ham-1-00033.eml"));
}

TEST_F(MaildirSourceTest, KeptMessagesStayAndLaterRunsPassThemOver) {
  std::vector<Taken> first;
  {
    MaildirSource source = Source(Box());
    source.Open();
    // Only the first message is kept and the other three are left, so three count as left.
    first =
        TakeAll(source, [](size_t i) { return i == 0 ? MessageFate::kKept : MessageFate::kLeft; });
    ASSERT_EQ(first.size(), 4u);
    EXPECT_EQ(source.CountLeft().left, 3u);
  }
  // A kept message stays where it was.
  EXPECT_TRUE(fs::exists(Box() + "/new/1700000001.M1P100.host"));
  // The user reads it meanwhile: it is still the message kept.
  fs::rename(Box() + "/new/1700000001.M1P100.host", Box() + "/cur/1700000001.M1P100.host:2,S");
  MaildirSource again = Source(Box());
  again.Open();
  const std::vector<Taken> second = TakeAll(again);
  EXPECT_EQ(second.size(), 3u);
  EXPECT_EQ(again.PassedOver(), 1u);
  for (const Taken& message : second) EXPECT_NE(message.key, first[0].key);
}

TEST_F(MaildirSourceTest, NeverMovesAMessageOverAnotherOfTheSameName) {
  // Puts a different file in the reported folder under the first message's name.
  MakeMaildir(Box() + "/.Reported");
  Write(Box() + "/.Reported/new/1700000001.M1P100.host", "Subject: the one there\n\nx\n");
  MaildirSource source = Source(Box());
  source.Open();
  SourceMessage message;
  std::string why;
  ASSERT_EQ(source.Take(message, why), TakeResult::kMessage);
  const std::string line = source.Done(MessageFate::kReported);
  // Done refuses to replace that file, so both files keep their own bytes.
  EXPECT_NE(line.find("a message of the same name is there already"), std::string::npos) << line;
  EXPECT_EQ(ReadFile(Box() + "/.Reported/new/1700000001.M1P100.host"),
            "Subject: the one there\n\nx\n");
  EXPECT_EQ(ReadFile(Box() + "/new/1700000001.M1P100.host"), Delivered("spam-2-00206.eml"));
}

// A folder of reported messages that cannot be made (a file stands in its place): the
// message stays, the line says why, and the run counts it as not moved.
TEST_F(MaildirSourceTest, AMessageThatCannotBeMovedIsCountedAsNotMoved) {
  Write(dir_.File("in-the-way"), "a file, not a folder");
  // The reported folder would sit under a regular file, so making it fails.
  MaildirSource source = Source(Box(), dir_.File("in-the-way/Reported"));
  source.Open();
  SourceMessage message;
  std::string why;
  ASSERT_EQ(source.Take(message, why), TakeResult::kMessage);
  // NotMoved grows only in Done, when the move fails; the message still counts as reported.
  EXPECT_EQ(source.NotMoved(), 0u);
  const std::string line = source.Done(MessageFate::kReported);
  EXPECT_NE(line.find("reported, but not moved"), std::string::npos) << line;
  EXPECT_EQ(source.NotMoved(), 1u);
  // The message stays in new/ with the bytes that were taken.
  EXPECT_EQ(ReadFile(Box() + "/new/" + message.name), *message.bytes);
}

TEST_F(MaildirSourceTest, CountsTheMessagesAnotherRunHolds) {
  // Claims one cur/ message the way another run would, and holds the claim for the rest of the
  // test.
  ClaimedFile other_run;
  std::string why;
  ASSERT_EQ(other_run.Claim(Box() + "/cur/1700000000.M0P100.host:2,S", why), ClaimResult::kClaimed);
  MaildirSource source = Source(Box());
  source.Open();
  SourceMessage message;
  ASSERT_EQ(source.Take(message, why), TakeResult::kMessage);
  // The first message handed out is the new/ message M1.
  EXPECT_EQ(message.name, "1700000001.M1P100.host");
  source.Done(MessageFate::kReported);
  const std::vector<Taken> rest = TakeAll(source);
  // Of the three others, the message held by other_run is not handed out.
  EXPECT_EQ(rest.size(), 2u);  // the held one is not handed out
  const SourceLeft left = source.CountLeft();
  // left is this run's two left messages; taken is the one that other_run holds. The reported
  // message is in neither count.
  EXPECT_EQ(left.left, 2u);
  EXPECT_EQ(left.taken, 1u);
}

TEST_F(MaildirSourceTest, TwoRunsAtOnceHandOutEveryMessageOnce) {
  const std::string box = dir_.File("Many");
  MakeMaildir(box);
  // Makes 300 unread files named "17000" plus 10000+i, so i = 0 gives "1700010000.M0.host"; every
  // name is distinct.
  for (int i = 0; i < 300; ++i) {
    Write(box + "/new/17000" + std::to_string(10000 + i) + ".M" + std::to_string(i) + ".host",
          "Subject: message " + std::to_string(i) + "\n\nbody\n");
  }
  std::vector<Taken> taken[2];
  std::vector<std::thread> runs;
  for (int run = 0; run < 2; ++run) {
    // Each thread makes its own RunMemory on the same cache file and reports everything it takes.
    runs.emplace_back([&, run] {
      RunMemory memory(app_.Path(), app_.File("Tattlo.db"));
      MaildirSource source(box, memory.progress);
      source.Open();
      taken[run] = TakeAll(source, [](size_t) { return MessageFate::kReported; });
    });
  }
  for (std::thread& run : runs) run.join();
  std::multiset<std::string> keys;
  for (const auto& one : taken) {
    for (const Taken& message : one) keys.insert(message.key);
  }
  // The multiset keeps duplicates, so 300 entries and 300 distinct keys mean each message went to
  // exactly one run. All 300 end up in .Reported/new, since every one was unread.
  EXPECT_EQ(keys.size(), 300u) << taken[0].size() << " " << taken[1].size();
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), 300u);
  EXPECT_EQ(FilesIn(box + "/.Reported/new").size(), 300u);
  EXPECT_TRUE(FilesIn(box + "/new").empty());
}

TEST_F(MaildirSourceTest, RefusesWhatIsNoMaildir) {
  dir_.MakeDir("plain");
  dir_.Write("file", "x");
  // A missing path, a folder without cur/, new/ and tmp/, and a plain file each make Open throw.
  for (const std::string& path : {dir_.File("missing"), dir_.File("plain"), dir_.File("file")}) {
    SCOPED_TRACE(path);
    MaildirSource source = Source(path);
    EXPECT_THROW(source.Open(), TattloError);
  }
}

}  // namespace
}  // namespace tattlo
