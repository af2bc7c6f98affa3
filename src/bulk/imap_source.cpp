// The IMAP folder source: the folder's messages listed once at the start, fetched in
// batches, and each claimed just before it is handed out.
#include "bulk/imap_source.h"

#include <dirent.h>

#include <algorithm>

#include "bulk/source_progress.h"
#include "bulk/source_location.h"
#include "config/settings.h"
#include "mail/imap_folders.h"

namespace tattlo {

namespace {

std::string UidText(std::uint32_t uid) { return "UID " + std::to_string(uid); }

}  // namespace

ImapSource::ImapSource(MailboxAccount account, std::string password, SourceProgress& progress,
                       std::string claims_folder, std::uintmax_t max_message_bytes)
    : account_(std::move(account)),
      settings_(ImapSettingsOf(account_, std::move(password))),
      progress_(progress),
      claims_folder_(claims_folder),
      probe_(std::move(claims_folder)),
      max_message_bytes_(max_message_bytes),
      folder_(account_.folder) {}

ImapSource::~ImapSource() { Close(); }

std::string ImapSource::Where() const {
  return "imap://" + account_.user + "@" + account_.host + ":" + std::to_string(account_.port) +
         "/" + folder_;
}

std::string ImapSource::Name() const {
  const char* scheme = account_.security == kImapSecurityTls ? "imaps://" : "imap://";
  return scheme + account_.user + "@" + account_.host + ":" + std::to_string(account_.port) + "/" +
         folder_;
}

std::string ImapSource::KeyOf(std::uint32_t uid) const {
  return Where() + ";UIDVALIDITY=" + std::to_string(uidvalidity_) + ";UID=" + std::to_string(uid);
}

void ImapSource::Connect() {
  client_ = std::make_unique<ImapClient>(settings_);
  client_->Connect();
  char delimiter = '/';
  if (folder_.empty() || reported_folder_.empty()) {
    const std::vector<ImapFolder> folders = client_->List();
    if (folder_.empty()) {
      // The \Junk folder is listed first when there is one.
      folder_ = !folders.empty() && folders[0].junk ? folders[0].name : "Junk";
    }
    delimiter = '\0';
    for (const ImapFolder& folder : folders) {
      if (folder.name == folder_) delimiter = folder.delimiter;
    }
  }
  if (reported_folder_.empty()) {
    reported_folder_ = !account_.reported_folder.empty() ? account_.reported_folder
                       : delimiter != '\0' ? folder_ + delimiter + kDefaultReportedFolder
                                           : std::string(kDefaultReportedFolder);
  }
  const ImapSelection selection = client_->Select(folder_);
  read_only_ = selection.read_only;
  const std::optional<std::uint32_t> stored = progress_.UidValidity(Where());
  if (uidvalidity_ != 0 && selection.uidvalidity != uidvalidity_) {
    client_->Disconnect();
    throw EImapError("The folder " + folder_ + " of " + account_.user + "@" + account_.host +
                     " was renumbered by the server while this run read it (UIDVALIDITY " +
                     std::to_string(uidvalidity_) + " is now " +
                     std::to_string(selection.uidvalidity) +
                     "): the run stops here; the next run reports the folder as it is now.");
  }
  uidvalidity_ = selection.uidvalidity;
  if (stored && *stored != selection.uidvalidity) {
    progress_.Forget(Where());
    progress_.SetUidValidity(Where(), selection.uidvalidity);
    client_->Disconnect();
    throw EImapError("The folder " + folder_ + " of " + account_.user + "@" + account_.host +
                     " was renumbered by the server since the last run (UIDVALIDITY " +
                     std::to_string(*stored) + " is now " + std::to_string(selection.uidvalidity) +
                     "), so no stored message number is safe to use. Nothing was reported; "
                     "the next run reports the folder as it is now.");
  }
  if (!stored) progress_.SetUidValidity(Where(), selection.uidvalidity);
}

size_t ImapSource::Open() {
  Connect();
  const std::vector<std::uint32_t> uids = client_->SearchUnkept();
  const auto sizes = client_->FetchSizes(uids);
  pending_.assign(sizes.begin(), sizes.end());
  return pending_.size();
}

void ImapSource::FetchBatch() {
  std::vector<std::uint32_t> batch;
  std::vector<std::pair<std::uint32_t, std::size_t>> taken;
  std::size_t bytes = 0;
  while (!pending_.empty() && batch.size() < kFetchBatchCount) {
    const auto [uid, size] = pending_.front();
    if (!batch.empty() && bytes + size > kFetchBatchBytes) break;
    // Held by another run now: it reports it, or leaves it for a later run.
    if (probe_.HeldElsewhere(Where(), KeyOf(uid))) {
      others_seen_ = true;
      elsewhere_.push_back(uid);
      pending_.pop_front();
      continue;
    }
    if (size > max_message_bytes_) break;
    batch.push_back(uid);
    taken.push_back(pending_.front());
    bytes += size;
    pending_.pop_front();
  }
  if (batch.empty()) return;
  std::vector<ImapMessage> messages;
  try {
    messages = client_->FetchBodies(batch, bytes);
  } catch (...) {
    // Not fetched: still to be taken, by this run after a new connection or by the next.
    pending_.insert(pending_.begin(), taken.begin(), taken.end());
    throw;
  }
  for (ImapMessage& message : messages) fetched_.push_back(std::move(message));
}

TakeResult ImapSource::Take(SourceMessage& message, std::string& why) {
  if (in_hand_ != 0) Done(MessageFate::kLeft);
  bool reconnected = false;
  for (;;) {
    try {
      return TakeNext(message, why);
    } catch (const EImapConnectionError& e) {
      // One new connection per message taken: a server that keeps dropping it ends the run.
      if (reconnected) {
        why = e.what();
        return TakeResult::kError;
      }
      reconnected = true;
    } catch (const TattloError& e) {
      why = e.what();
      return TakeResult::kError;
    }
  }
}

TakeResult ImapSource::TakeNext(SourceMessage& message, std::string& why) {
  {
    for (;;) {
      if (fetched_.empty()) {
        if (pending_.empty()) {
          // What waits to be moved goes now; a failure is named here (the history knows
          // the messages as reported, so the next run moves them).
          why = FlushMoves();
          return TakeResult::kEnd;
        }
        if (const auto [uid, size] = pending_.front(); size > max_message_bytes_) {
          pending_.pop_front();
          // Named as the counts name every skipped entry: "UID 7: larger than ...".
          message.name = UidText(uid);
          why = std::to_string(size) + " bytes, larger than the " +
                std::to_string(max_message_bytes_) + " bytes a message may have; left in " +
                folder_;
          return TakeResult::kSkipped;
        }
        // A connection lost earlier in the run is opened again (the folder must still
        // have the same numbering).
        if (client_ == nullptr || !client_->Connected()) Connect();
        FetchBatch();
        continue;
      }
      ImapMessage next = std::move(fetched_.front());
      fetched_.pop_front();
      const std::string key = KeyOf(next.uid);
      claim_ = std::make_unique<MessageClaim>(claims_folder_);
      if (!claim_->Claim(Where(), key)) {
        others_seen_ = true;
        claim_.reset();
        continue;
      }
      // While another run holds claims, it may have dealt with the message since the batch
      // was fetched: it is handed out only while it is still here and no run has flagged
      // it. (Alone, the check would only cost a round trip per message; a message a run
      // that ended reported is known to the history in any case.)
      if (OtherRunsAtWork()) {
        if (client_ == nullptr || !client_->Connected()) Connect();
        const std::optional<std::vector<std::string>> flags = client_->Flags(next.uid);
        if (!flags || std::find_if(flags->begin(), flags->end(), [](const std::string& flag) {
                        return flag == kKeptKeyword || flag == kReportedKeyword ||
                               flag == "\\Deleted";
                      }) != flags->end()) {
          claim_.reset();
          continue;
        }
      }
      // Set aside by an earlier run in a folder that takes no keyword.
      if (read_only_ && progress_.Fate(Where(), key) == kProgressKept) {
        claim_.reset();
        continue;
      }
      in_hand_ = next.uid;
      message.name = UidText(next.uid);
      message.key = key;
      message.bytes = std::move(next.bytes);
      return TakeResult::kMessage;
    }
  }
}

bool ImapSource::OtherRunsAtWork() {
  if (others_seen_) return true;
  // This run's own claims: the message in hand and those waiting to be moved.
  const size_t own = (claim_ != nullptr && claim_->Held() ? 1 : 0) + to_move_.size();
  DIR* dir = opendir(claims_folder_.c_str());
  if (dir == nullptr) return false;
  size_t files = 0;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++files;
  }
  closedir(dir);
  // Once seen, for the rest of the run: another run may finish a message between two looks.
  others_seen_ = files > own;
  return others_seen_;
}

ImapMoveWay ImapSource::MoveEach(const std::vector<std::uint32_t>& uids) {
  try {
    return client_->Move(uids, reported_folder_);
  } catch (const EImapConnectionError&) {
    throw;
  } catch (const EImapError&) {
    // A server refuses the whole command when one message is gone (another client moved
    // or expunged it): the others go one by one, and a gone one counts as moved.
    if (uids.size() == 1 && client_->Flags(uids[0])) throw;
    ImapMoveWay way = ImapMoveWay::kMove;
    for (std::uint32_t uid : uids) {
      if (!client_->Flags(uid)) continue;
      way = client_->Move(uid, reported_folder_);
    }
    return way;
  }
}

std::string ImapSource::FlushMoves() {
  if (to_move_.empty()) return "";
  std::vector<std::uint32_t> uids;
  for (const auto& [uid, claim] : to_move_) uids.push_back(uid);
  std::string names = uids.size() == 1 ? "UID " : "UIDs ";
  for (size_t i = 0; i < uids.size(); ++i) names += (i > 0 ? ", " : "") + std::to_string(uids[i]);
  std::string line;
  try {
    if (client_ == nullptr || !client_->Connected()) Connect();
    if (account_.flag_only) {
      client_->AddFlag(uids, kReportedKeyword);
    } else {
      if (!reported_folder_made_) {
        client_->Create(reported_folder_);
        reported_folder_made_ = true;
      }
      if (MoveEach(uids) == ImapMoveWay::kFlagged) {
        line = names + ": reported; the server moves no messages, so " +
               (uids.size() == 1 ? "it stays" : "they stay") + " in " + folder_ + ", flagged " +
               kReportedKeyword + ".";
      }
    }
  } catch (const std::exception& e) {
    // The history knows them as reported: a later run moves them without a new report.
    line = names + ": reported, but not moved to " + reported_folder_ + ": " + e.what();
    not_moved_ += uids.size();
  }
  to_move_.clear();
  return line;
}

std::string ImapSource::Done(MessageFate fate) {
  const std::uint32_t uid = in_hand_;
  if (uid == 0) return "";
  in_hand_ = 0;
  std::string line;
  try {
    switch (fate) {
      case MessageFate::kReported:
        if (read_only_) {
          line = UidText(uid) + ": reported; the folder " + folder_ +
                 " is read-only, so the message stays there.";
          break;
        }
        // Moved with others in one command; held from other runs until then.
        to_move_.emplace_back(uid, std::move(claim_));
        break;
      case MessageFate::kKept:
        progress_.Record(Where(), KeyOf(uid), kProgressKept);
        if (read_only_) break;
        if (client_ == nullptr || !client_->Connected()) Connect();
        client_->AddFlag(uid, kKeptKeyword);
        break;
      case MessageFate::kLeft:
        // Still in the folder for a later run, as the messages not yet taken are.
        ++left_done_;
        break;
      case MessageFate::kSkipped:
        break;
    }
  } catch (const std::exception& e) {
    line = UidText(uid) + ": kept, but not flagged " + std::string(kKeptKeyword) + ": " + e.what();
  }
  claim_.reset();
  // The moves wait for a full batch, or for the last message.
  if (to_move_.size() >= kMoveBatch || (fetched_.empty() && pending_.empty())) {
    const std::string moved = FlushMoves();
    if (!moved.empty()) line += (line.empty() ? "" : "\n") + moved;
  }
  return line;
}

SourceLeft ImapSource::CountLeft() {
  FlushMoves();
  SourceLeft left;
  left.left = left_done_;
  if (in_hand_ != 0) ++left.left;
  auto count = [&](std::uint32_t uid) {
    if (probe_.HeldElsewhere(Where(), KeyOf(uid))) {
      ++left.taken;
    } else {
      ++left.left;
    }
  };
  for (const ImapMessage& message : fetched_) count(message.uid);
  for (const auto& [uid, size] : pending_) count(uid);
  // Passed over as another run's: counted while that run still holds it.
  for (std::uint32_t uid : elsewhere_) {
    if (probe_.HeldElsewhere(Where(), KeyOf(uid))) ++left.taken;
  }
  return left;
}

void ImapSource::Close() {
  FlushMoves();
  if (client_ != nullptr) client_->Disconnect();
  claim_.reset();
}

std::unique_ptr<MessageSource> MakeImapSource(const MailboxAccount& account,
                                              SourceContext& context) {
  return std::make_unique<ImapSource>(account, ImapPassword(account, context.config.Secrets()),
                                      context.progress, context.config.AppPath + kClaimsFolderName,
                                      context.config.MaxMessageBytes);
}

}  // namespace tattlo
