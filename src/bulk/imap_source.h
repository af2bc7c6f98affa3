// A folder of an IMAP account as the source of a bulk run: one connection for the whole
// run, the messages fetched by UID in batches (several messages per command) without
// touching \Seen, each reported message moved to the folder of reported messages (or
// flagged $Reported), each kept one flagged $TattloKept.
//
// A message's key is "imap://user@host:port/Folder;UIDVALIDITY=v;UID=u". The folder's
// UIDVALIDITY is kept with the runs' memory: when the server changes it, the UIDs name
// other messages, and the run ends before any report. Messages that arrive during a run
// are left to the next run (the run reports what the folder held when it opened). A
// message another client expunged meanwhile is passed over without a word.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bulk/message_claim.h"
#include "bulk/message_source.h"
#include "config/mailbox_accounts.h"
#include "mail/imap_client.h"

namespace tattlo {

class SourceProgress;
struct SourceContext;

// Reported messages are moved this many at a time (one command, one server-side commit);
// the last ones when the folder has no more.
inline constexpr std::size_t kMoveBatch = 50;

class ImapSource : public MessageSource {
 public:
  // `account`: an IMAP account; `password` its password (looked up by the caller);
  // `claims_folder`: where runs at once on the account share its messages out; a message
  // larger than `max_message_bytes` is named and passed over, never fetched.
  ImapSource(MailboxAccount account, std::string password, SourceProgress& progress,
             std::string claims_folder, std::uintmax_t max_message_bytes);
  ~ImapSource() override;

  std::string Name() const override;
  size_t Open() override;
  TakeResult Take(SourceMessage& message, std::string& why) override;
  std::string Done(MessageFate fate) override;
  SourceLeft CountLeft() override;
  // A read-only folder keeps what was reported in it: the history passes it over.
  bool ReadOnly() const override { return read_only_; }
  size_t NotMoved() const override { return not_moved_; }
  void Close() override;

  // The folder reported and where reported messages go, once opened.
  const std::string& Folder() const { return folder_; }
  const std::string& ReportedFolder() const { return reported_folder_; }
  // Read timeouts of the connection (tests shorten them).
  void SetReadTimeout(int milliseconds) { settings_.read_timeout_ms = milliseconds; }

 private:
  // The account and folder as keys and claims name them: "imap://user@host:port/Folder".
  std::string Where() const;
  std::string KeyOf(std::uint32_t uid) const;
  // Connects, picks and selects the folder, and checks its UIDVALIDITY.
  void Connect();
  // Fetches the next batch of messages not held by another run into `fetched_`.
  void FetchBatch();
  TakeResult TakeNext(SourceMessage& message, std::string& why);
  // Moves (or flags) the reported messages waiting for it: a line when not all went.
  std::string FlushMoves();
  // True when the claims folder holds claims other than this run's (of this mailbox or
  // another).
  bool OtherRunsAtWork();
  // Moves the messages, one by one where the server refuses them together.
  ImapMoveWay MoveEach(const std::vector<std::uint32_t>& uids);

  MailboxAccount account_;
  ImapSettings settings_;
  SourceProgress& progress_;
  std::string claims_folder_;
  // The claim of the message in hand; another, never holding one, to look at others'.
  std::unique_ptr<MessageClaim> claim_;
  MessageClaim probe_;
  std::uintmax_t max_message_bytes_;
  std::unique_ptr<ImapClient> client_;
  std::string folder_;
  std::string reported_folder_;
  bool reported_folder_made_ = false;
  bool read_only_ = false;
  std::uint32_t uidvalidity_ = 0;
  // UIDs and sizes not yet fetched, in order; messages fetched and not yet handed out.
  std::deque<std::pair<std::uint32_t, std::size_t>> pending_;
  std::deque<ImapMessage> fetched_;
  // Messages another run held when this one came to them.
  std::vector<std::uint32_t> elsewhere_;
  // Reported messages the server would not move (or flag).
  size_t not_moved_ = 0;
  // Messages handed out and left where they are for a later run.
  size_t left_done_ = 0;
  // The message in hand (0: none).
  std::uint32_t in_hand_ = 0;
  // Another run was seen at work on the claims folder during this run.
  bool others_seen_ = false;
  // Reported messages not yet moved, each still claimed.
  std::vector<std::pair<std::uint32_t, std::unique_ptr<MessageClaim>>> to_move_;
};

// The source of an IMAP account of the settings: its password through the secret store,
// the claims in the program folder.
std::unique_ptr<MessageSource> MakeImapSource(const MailboxAccount& account,
                                              SourceContext& context);

}  // namespace tattlo
