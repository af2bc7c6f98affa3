// A Maildir as the source of a bulk run: the message files of new/ and then cur/, each in the
// order of their names. A reported message is moved, by rename within the file system, to
// the folder of reported messages (its name and flags kept, from new/ to new/ and from cur/
// to cur/), and only when it is still the file that was read. A message is known by its
// unique name (the file name before ":"), so a mail program that changes its flags or moves
// it from new/ to cur/ meanwhile does not lose it.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "bulk/bulk_folder.h"
#include "bulk/message_source.h"

namespace tattlo {

class SourceProgress;

// Where the reported messages of the Maildir `maildir` (a real path) go when the user named
// `named`: an absolute path is that Maildir; any other name (empty: ".Reported") is a
// subfolder in Maildir++ naming. Maildir++ keeps every folder in the top Maildir, a
// subfolder named after its parent: the reported messages of ~/Maildir/.Junk go to
// ~/Maildir/.Junk.Reported (which IMAP servers such as Dovecot show as Junk/Reported, and
// where an IMAP run's default puts them too), those of ~/Maildir itself to
// ~/Maildir/.Reported.
std::string ReportedMaildir(const std::string& maildir, const std::string& named);

class MaildirSource : public MessageSource {
 public:
  // `progress` outlives the source; `reported_folder` as for ReportedMaildir; a message file
  // larger than `read_limit` bytes is skipped unread.
  MaildirSource(std::string path, SourceProgress& progress, std::string reported_folder = {},
                std::uintmax_t read_limit = SIZE_MAX - 1);

  // "maildir:" and the Maildir's real path (the path as given before Open).
  std::string Name() const override { return "maildir:" + path_; }
  size_t Open() override;
  TakeResult Take(SourceMessage& message, std::string& why) override;
  std::string Done(MessageFate fate) override;
  size_t NotMoved() const override { return not_moved_; }
  SourceLeft CountLeft() override;
  size_t PassedOver() const override { return passed_over_; }

  // The Maildir that reported messages go to (known after Open).
  const std::string& Reported() const { return reported_; }

 private:
  struct Entry {
    std::string folder;  // "new" or "cur"
    std::string name;    // the file name
  };

  // The entries of new/ and cur/ other than dot files, new/ first, each by name.
  std::vector<Entry> List() const;
  // The path of the message of this unique name in new/ or cur/ now; empty when none.
  std::string Find(const std::string& unique) const;
  // Moves the message in hand to the folder of reported messages; a line when it cannot.
  std::string MoveToReported();

  std::string path_;
  SourceProgress& progress_;
  std::string reported_named_;
  std::string reported_;
  std::uintmax_t read_limit_;
  std::vector<Entry> entries_;
  size_t next_ = 0;
  ClaimedFile claim_;
  bool in_hand_ = false;
  std::string unique_;
  std::string name_;
  // Unique names this run dealt with (reported or kept) and those it skipped.
  std::set<std::string> done_;
  std::set<std::string> skipped_;
  size_t passed_over_ = 0;
  // Reported messages that could not be moved to the folder of reported messages.
  size_t not_moved_ = 0;
};

}  // namespace tattlo
