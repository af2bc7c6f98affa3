// The mailbox dialog's choices and the run they describe.
#include "bulk/mailbox_form.h"

#include <dirent.h>

#include <algorithm>
#include <exception>
#include <fstream>
#include <vector>

#include "net/anti_freeze.h"
#include "text/file_utils.h"

namespace tattlo {

namespace {

// The messages of a Maildir: the files of cur/ and new/ (tmp/ holds deliveries under way).
size_t CountMaildir(const std::string& path) {
  // Only the cur and new subfolders are counted. A missing one counts as empty rather than as an
  // error.
  size_t count = 0;
  for (const char* sub : {"cur", "new"}) {
    DIR* dir = opendir((WithTrailingSeparator(path) + sub).c_str());
    if (dir == nullptr) continue;
    while (const dirent* entry = readdir(dir)) {
      // Skips ".", ".." and any hidden file.
      if (entry->d_name[0] != '.') ++count;
    }
    closedir(dir);
  }
  return count;
}

// The messages of an mbox: its lines that begin with "From " (a body's are quoted), read in
// blocks so that a large file costs no more memory than one block; the windows stay live
// between blocks (a 2 GB file takes seconds).
size_t CountMbox(const std::string& path) {
  // The column and the match state carry over from one block to the next, so a "From " split
  // across two reads still counts. The first line starts at column 0 and can count too. For "From
  // x\n", the fifth byte, the space at column 4, completes the match and adds one. For ">From x",
  // the match fails at column 0.
  static constexpr char kFrom[] = "From ";
  std::ifstream in(path, std::ios::binary);
  std::vector<char> block(1 << 20);
  size_t count = 0;
  size_t column = 0;     // of the next byte in its line
  bool matching = true;  // the line so far begins as "From " does
  // The last read is usually short and sets the stream's fail state, but gcount still gives the
  // bytes it got. Those bytes are scanned before the loop ends. A file that cannot be opened
  // counts 0.
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    AntiFreeze::DoProcess(true);
    const auto got = static_cast<size_t>(in.gcount());
    for (size_t i = 0; i < got; ++i) {
      const char c = block[i];
      if (column < 5 && matching) {
        matching = c == kFrom[column];
        if (matching && column == 4) ++count;
      }
      ++column;
      if (c == '\n') {
        column = 0;
        matching = true;
      }
    }
  }
  return count;
}

// Plural(1, ...) gives "1 message"; 0 and 2 take the plural form.
std::string Plural(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

// Returns only the candidates LocalMailboxKind accepts, in the order listed. Thunderbird profiles
// are sorted so their Junk folders come in a stable order. An empty home gives nothing.
std::vector<std::string> FindLocalMailboxes(const std::string& home) {
  std::vector<std::string> found;
  if (home.empty()) return found;
  const std::string h = WithTrailingSeparator(home);
  std::vector<std::string> candidates = {
      h + "Maildir/.Junk",
      h + "Maildir/.Spam",
      h + ".local/share/evolution/mail/local/.Junk",
      h + ".local/share/local-mail/spam",
      h + ".local/share/local-mail/junk",
      h + "mail/spam",
      h + "Mail/spam",
  };
  for (const char* tb : {".thunderbird/", "snap/thunderbird/common/.thunderbird/"}) {
    DIR* dir = opendir((h + tb).c_str());
    if (dir == nullptr) continue;
    std::vector<std::string> profiles;
    while (const dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') profiles.push_back(h + tb + entry->d_name);
    }
    closedir(dir);
    std::sort(profiles.begin(), profiles.end());
    for (const std::string& profile : profiles) {
      candidates.push_back(profile + "/Mail/Local Folders/Junk");
    }
  }
  for (const std::string& path : candidates) {
    if (LocalMailboxKind(path)) found.push_back(path);
  }
  return found;
}

// Saved mailboxes come first, unchanged. A found path is skipped when a saved local mailbox has
// the same path.
std::vector<MailboxAccount> OfferedMailboxes(std::vector<MailboxAccount> saved,
                                             const std::string& home) {
  for (const std::string& path : FindLocalMailboxes(home)) {
    const bool known = std::any_of(saved.begin(), saved.end(), [&](const MailboxAccount& a) {
      return a.kind != MailboxKind::kImap && a.path == path;
    });
    if (known) continue;
    MailboxAccount found;
    // The kind is asked for again here. If the path no longer gives one, it is offered as mbox.
    found.kind = LocalMailboxKind(path).value_or(MailboxKind::kMbox);
    found.path = path;
    saved.push_back(found);
  }
  return saved;
}

MailboxForm::MailboxForm(std::vector<MailboxAccount> mailboxes, FolderLister lister)
    : mailboxes_(std::move(mailboxes)), lister_(std::move(lister)) {}

// Null when nothing is chosen or the index is out of range.
const MailboxAccount* MailboxForm::ChosenAccount() const {
  return chosen_ && *chosen_ < mailboxes_.size() ? &mailboxes_[*chosen_] : nullptr;
}

bool MailboxForm::IsImap() const {
  const MailboxAccount* account = ChosenAccount();
  return account != nullptr && account->kind == MailboxKind::kImap;
}

// Choosing again starts over. The folders, the count, the error and any typed reported folder are
// dropped, and the flag-only choice comes back from the account. For IMAP the server is listed
// before the suggestion is made, so the suggestion can use the chosen folder.
void MailboxForm::Choose(size_t index) {
  if (index >= mailboxes_.size()) return;
  chosen_ = index;
  folders_.clear();
  folder_.clear();
  local_count_.reset();
  error_.clear();
  reported_typed_ = false;
  const MailboxAccount& account = mailboxes_[index];
  flag_only_ = account.flag_only;
  if (account.kind == MailboxKind::kImap) {
    ListFolders(account);
  } else {
    CountLocal(account);
  }
  SuggestReported();
}

// A path that is no mailbox clears the choice, so Location gives none, and shows an error. A path
// already in the list is chosen where it is, without a duplicate entry.
void MailboxForm::ChoosePath(const std::string& path) {
  const std::optional<MailboxKind> kind = LocalMailboxKind(path);
  if (!kind) {
    chosen_.reset();
    folders_.clear();
    folder_.clear();
    local_count_.reset();
    error_ = path + kTextNotAMailbox;
    return;
  }
  for (size_t i = 0; i < mailboxes_.size(); ++i) {
    if (mailboxes_[i].kind == *kind && mailboxes_[i].path == path) return Choose(i);
  }
  MailboxAccount account;
  account.kind = *kind;
  account.path = path;
  mailboxes_.push_back(account);
  Choose(mailboxes_.size() - 1);
}

void MailboxForm::ListFolders(const MailboxAccount& account) {
  if (!lister_) {
    error_ = kTextNoLister;
    return;
  }
  try {
    // The lister may throw, for example on a connection or login failure. Its message becomes the
    // error shown, and the folders stay empty.
    folders_ = JunkFirst(lister_(account));
  } catch (const std::exception& e) {
    error_ = e.what();
    return;
  }
  if (folders_.empty()) {
    error_ = kTextNoFolders;
    return;
  }
  // The account's own folder; when it names none, the Junk folder. A folder the server does
  // not have is not replaced by another: the user picks one.
  if (account.folder.empty()) {
    folder_ = JunkFolderName(folders_).value_or("");
  } else if (std::any_of(folders_.begin(), folders_.end(),
                         [&](const MailboxFolder& f) { return f.name == account.folder; })) {
    folder_ = account.folder;
  } else {
    error_ = "The server has no folder \"" + account.folder + "\": choose one.";
  }
}

void MailboxForm::CountLocal(const MailboxAccount& account) {
  const std::optional<MailboxKind> kind = LocalMailboxKind(account.path);
  // This also catches a saved mailbox whose path has since changed kind or disappeared.
  // local_count_ stays unset, so Location gives none.
  if (kind != account.kind) {
    error_ = account.path + kTextNotAMailbox;
    return;
  }
  local_count_ =
      *kind == MailboxKind::kMaildir ? CountMaildir(account.path) : CountMbox(account.path);
}

void MailboxForm::ChooseFolder(const std::string& name) {
  const auto found = std::find_if(folders_.begin(), folders_.end(),
                                  [&](const MailboxFolder& f) { return f.name == name; });
  // Names not in the listing, such as parent nodes only, and unselectable folders are ignored.
  if (found == folders_.end() || !found->selectable) return;
  folder_ = name;
  // Clears only the error about the account's missing folder. A listing error stays.
  if (error_.starts_with("The server has no folder")) error_.clear();
  SuggestReported();
}

void MailboxForm::SuggestReported() {
  // The account's saved reported folder wins. Otherwise the suggestion is the Maildir default, or
  // the IMAP default for the chosen folder. With no folder chosen, IMAP suggests nothing, and an
  // mbox suggests nothing either.
  if (reported_typed_) return;
  const MailboxAccount* account = ChosenAccount();
  reported_.clear();
  if (account == nullptr) return;
  if (!account->reported_folder.empty()) {
    reported_ = account->reported_folder;
  } else if (account->kind == MailboxKind::kMaildir) {
    reported_ = kDefaultReportedMaildir;
  } else if (account->kind == MailboxKind::kImap) {
    for (const MailboxFolder& f : folders_) {
      if (f.name == folder_) reported_ = DefaultReportedFolder(f);
    }
  }
}

void MailboxForm::SetReportedFolder(const std::string& folder) {
  // Setting the text already held does not count as typed, so later suggestions still apply.
  if (folder == reported_) return;
  reported_ = folder;
  reported_typed_ = true;
}

// Has no effect on local mailboxes: there the flag always stays off.
void MailboxForm::SetFlagOnly(bool on) { flag_only_ = on && IsImap(); }

bool MailboxForm::ReportedFolderApplies() const {
  const MailboxAccount* account = ChosenAccount();
  if (account == nullptr || account->kind == MailboxKind::kMbox) return false;
  return !(account->kind == MailboxKind::kImap && flag_only_);
}

// A local count comes first. For IMAP the chosen folder's server count is used, for example "12
// messages in Junk". With neither, the text is empty.
std::string MailboxForm::CountText() const {
  if (local_count_) return Plural(*local_count_, "message", "messages");
  for (const MailboxFolder& f : folders_) {
    if (f.name == folder_ && f.messages) {
      return Plural(*f.messages, "message", "messages") + " in " + f.name;
    }
  }
  return "";
}

std::optional<SourceLocation> MailboxForm::Location() const {
  const MailboxAccount* account = ChosenAccount();
  if (account == nullptr) return std::nullopt;
  SourceLocation location;
  location.account = *account;
  // The reported folder goes out empty wherever it does not apply: for mbox, and for IMAP when
  // only flagging.
  location.account.reported_folder = ReportedFolderApplies() ? reported_ : "";
  switch (account->kind) {
    case MailboxKind::kImap:
      // No run without a chosen IMAP folder, or without a successful local count.
      if (folder_.empty()) return std::nullopt;
      location.kind = SourceKind::kImap;
      location.account.folder = folder_;
      location.account.flag_only = flag_only_;
      break;
    case MailboxKind::kMaildir:
    case MailboxKind::kMbox:
      if (!local_count_) return std::nullopt;
      location.kind =
          account->kind == MailboxKind::kMaildir ? SourceKind::kMaildir : SourceKind::kMbox;
      location.path = account->path;
      break;
  }
  return location;
}

}  // namespace tattlo
