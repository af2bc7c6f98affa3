// The bulk run: folder, next file, unwrapping, lookup, set-aside files and forwarding.
#include "bulk/bulk_report.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "bulk/kept_messages.h"
#include "report/message_file.h"
#include "history/report_record.h"
#include "report/report_session.h"
#include "report/scheduler.h"
#include "report/send_result.h"
#include "system/process.h"
#include "text/errors.h"
#include "text/file_utils.h"
#include "ui/text_outputs.h"
#include "ui/user_notifier.h"

namespace tattlo {

namespace {

// More skipped entries than this are summed up, not named.
constexpr size_t kSkippedNamed = 10;
// A file replaced while the folder is read is looked for in a new listing, this many times.
constexpr int kListingPasses = 8;
// Messages in a row whose lookup failed with the same network-wide error before a run
// stops: every further lookup would fail the same way.
constexpr int kUnreachableInARow = 3;

// An error that no registry escapes: a host name that cannot be resolved (no name server,
// or none that knows the registries' names) or a network that is down. A registry that
// refuses or does not answer concerns that registry alone.
bool NetworkWide(std::string_view error) {
  return error.starts_with("Cannot find the address of ") ||
         error.find("Is the computer online?") != std::string_view::npos;
}

// Folders are not entries of the run; a link to a folder is (it is skipped and named).
bool IsFolder(const std::string& folder, const dirent& entry) {
  if (entry.d_type == DT_DIR) return true;
  if (entry.d_type != DT_UNKNOWN) return false;
  struct stat st {};
  return ::lstat((folder + entry.d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsDots(std::string_view name) { return name == "." || name == ".."; }

size_t CountMessageFiles(const std::string& folder) {
  size_t count = 0;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (IsDots(entry->d_name)) continue;
    if (entry->d_type == DT_REG ||
        (entry->d_type == DT_UNKNOWN && IsRegularFile(folder + entry->d_name))) {
      ++count;
    }
  }
  ::closedir(dir);
  return count;
}

std::string RealFolder(const std::string& folder) {
  char resolved[PATH_MAX];
  return ::realpath(folder.c_str(), resolved) != nullptr ? std::string(resolved) : folder;
}

std::string BaseName(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

// An exclusive lock on a folder, taken without waiting, for as long as the object lives.
class FolderLock {
 public:
  explicit FolderLock(const std::string& folder)
      : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    held_ = fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
  }
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  bool Held() const { return held_; }

 private:
  int fd_;
  bool held_ = false;
};

}  // namespace

size_t TaggedMessageStart(std::string_view text) {
  LineReader reader(text);
  std::string_view line;
  while (reader.Next(line) && line != kSpamAssassinMarker) {
  }
  if (line != kSpamAssassinMarker) return 0;
  while (reader.Next(line)) {
    if (!line.empty()) continue;
    return reader.Next(line) ? static_cast<size_t>(line.data() - text.data()) : text.size();
  }
  return 0;
}

std::string CountsText(const BulkCounts& counts) {
  std::string text =
      std::to_string(counts.sent) + " sent, " + std::to_string(counts.kept) + " kept";
  // Where they are, so that they can be found.
  if (counts.kept > 0 && !counts.kept_in.empty()) text += " in " + counts.kept_in;
  std::string set_aside;
  if (counts.repeats > 0) set_aside = std::to_string(counts.repeats) + " reported before";
  if (counts.unknown > 0) {
    set_aside =
        JoinList(set_aside, ", ", std::to_string(counts.unknown) + " may have been reported");
  }
  if (!set_aside.empty()) text += " (" + set_aside + ")";
  text += ", " + std::to_string(counts.skipped.size()) + " skipped";
  if (!counts.skipped.empty()) {
    text += " (";
    for (size_t i = 0; i < counts.skipped.size() && i < kSkippedNamed; ++i) {
      if (i > 0) text += "; ";
      text += counts.skipped[i].first + ": " + counts.skipped[i].second;
    }
    if (counts.skipped.size() > kSkippedNamed) {
      text += "; and " + std::to_string(counts.skipped.size() - kSkippedNamed) + " more";
    }
    text += ")";
  }
  text += ", " + std::to_string(counts.left) + " left";
  std::string why;
  if (counts.limited > 0) why = std::to_string(counts.limited) + " for the registries' limits";
  if (counts.unreachable > 0) {
    why = JoinList(why, ", ",
                   std::to_string(counts.unreachable) + " for registries that could not be asked");
  }
  if (!why.empty()) text += " (" + why + ")";
  if (counts.taken > 0) text += ", " + std::to_string(counts.taken) + " taken by another run";
  return text;
}

std::string PickerSelection(const std::string& path) {
  if (!path.empty() && path.back() != '/' && DirectoryExists(path)) return path + "/";
  return path;
}

BulkReport::BulkReport(ReportSession& session, BulkView& view, UserNotifier& notifier,
                       StatusLine& status, InfoLines& info, Scheduler& scheduler)
    : session_(session),
      view_(view),
      sender_(session.Sender()),
      notifier_(notifier),
      status_(status),
      info_(info),
      scheduler_(scheduler) {
  sender_.SetSendEndListener(this);
}

BulkReport::~BulkReport() { sender_.SetSendEndListener(nullptr); }

void BulkReport::ChooseFolderAndStart() {
  TrimWorkingSet();
  const auto folder =
      notifier_.FolderDialog("", PickerSelection(session_.Config().LastBulkReportPath));
  if (!folder) return;
  Start(*folder);
}

void BulkReport::Start(const std::string& folder) {
  Stop();
  info_.ClearInfo();
  Settings& config = session_.Config();
  config.LastBulkReportPath = WithTrailingSeparator(folder);
  passed_over_.clear();
  listed_.clear();
  fruitless_listings_ = 0;
  replaced_ = false;
  own_kept_.clear();
  skipped_names_.clear();
  keeps_into_folder_ = RealFolder(config.LastBulkReportPath) ==
                       RealFolder(config.AppPath + kUnprocessableFolderName);
  counts_ = BulkCounts();
  counts_.kept_in = config.AppPath + kUnprocessableFolderName;
  claimed_ = 0;
  refused_ = 0;
  left_said_.clear();
  unreachable_in_row_ = 0;
  stopped_ = false;
  stop_requested_ = false;
  found_ = CountMessageFiles(config.LastBulkReportPath);
  active_ = true;
  // The run's reports share one SMTP session.
  sender_.KeepSessionOpen();
  Progress();
  ProcessNextBulkFile();
}

void BulkReport::Stop() {
  if (active_) sender_.CloseSession();
  active_ = false;
  claim_.Release();
  ++run_;
}

void BulkReport::StopAfterCurrent() {
  if (!active_) return;
  // A send or a search that waits on the network ends its message first.
  if (sender_.Busy() || session_.Finding()) {
    stop_requested_ = true;
    status_.SetStatus(kTextBulkStopping);
    return;
  }
  StopWith("");
}

void BulkReport::StopWith(const std::string& reason) {
  stopped_ = true;
  // First, so that the reason is the last info line, after the kept session's goodbye.
  Stop();
  if (!reason.empty()) info_.AppendInfo(reason);
  CountWhatIsLeft();
  EndRun();
  status_.SetStatus(std::string(kTextBulkStopped) + ": " + CountsText(counts_) + ".");
  Progress();
}

void BulkReport::EndRun() {
  try {
    session_.Cache().Checkpoint();
  } catch (const std::exception& e) {
    info_.AppendInfo(e.what());
  }
}

bool BulkReport::ListFolder() {
  const std::string& folder = session_.Config().LastBulkReportPath;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    StopWith(kTextCannotOpenFolder + folder + ": " + std::strerror(errno));
    return false;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (IsDots(name) || passed_over_.count(name) != 0 || IsFolder(folder, *entry)) continue;
    listed_.push_back(name);
  }
  ::closedir(dir);
  return true;
}

bool BulkReport::ClaimNextFile() {
  const std::string& folder = session_.Config().LastBulkReportPath;
  // The folder is listed once and worked through; files that came meanwhile, or were
  // replaced while it was read, are in the next listing, made when this one is done. A
  // listing that gives nothing to claim ends the run, unless a file in it was replaced
  // while it was read (then it is looked at again, a few times at most).
  for (;;) {
    if (listed_.empty()) {
      if (fruitless_listings_ > 0 && !replaced_) return false;
      if (fruitless_listings_ >= kListingPasses) return false;
      replaced_ = false;
      if (!ListFolder()) return false;
      ++fruitless_listings_;
    }
    while (!listed_.empty()) {
      const std::string name = std::move(listed_.front());
      listed_.pop_front();
      if (passed_over_.count(name) != 0) continue;
      std::string why;
      switch (claim_.Claim(folder + name, why)) {
        case ClaimResult::kClaimed:
          fruitless_listings_ = 0;
          return true;
        case ClaimResult::kNotMessage:
          passed_over_.insert(name);
          skipped_names_.insert(name);
          counts_.skipped.emplace_back(name, why);
          break;
        case ClaimResult::kTaken:
          passed_over_.insert(name);
          break;
        case ClaimResult::kGone:
          replaced_ = true;
          break;
      }
    }
  }
}

void BulkReport::CountWhatIsLeft() {
  const std::string& folder = session_.Config().LastBulkReportPath;
  counts_.left = 0;
  counts_.taken = 0;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (IsDots(name) || own_kept_.count(name) != 0 || skipped_names_.count(name) != 0) continue;
    if (!IsRegularFile(folder + name)) continue;
    ++(HeldByAnotherRun(folder + name) ? counts_.taken : counts_.left);
  }
  ::closedir(dir);
}

void BulkReport::ProcessNextBulkFile() {
  // A send that waits on the network ends by asking for the next file itself.
  if (!active_ || sender_.Busy()) return;
  if (stop_requested_) {
    stop_requested_ = false;
    StopWith("");
    return;
  }
  if (claim_.Held()) return;  // a message is loaded and waits for its send
  if (!ClaimNextFile()) {
    if (!active_) return;  // stopped: the folder cannot be read
    Stop();
    const MailSettings& mail = session_.Config().Mail;
    if (mail.ForwardUnProcessed && !mail.ForwardUnProcessedEmail.empty()) ForwardUnprocessed();
    CountWhatIsLeft();
    EndRun();
    // The counts always: an empty folder and twenty reports sent do not read the same.
    status_.SetStatus(kTextFinishedBulkWith + CountsText(counts_) + ".");
    Progress();
    return;
  }
  LoadClaimedFile();
}

std::string BulkReport::ReportingText() const {
  return kTextReporting + std::to_string(claimed_) + " of " +
         std::to_string(std::max(found_, claimed_)) + ": " + BaseName(claim_.Path());
}

void BulkReport::SkipClaimedFile(const std::string& why) {
  const std::string name = BaseName(claim_.Path());
  passed_over_.insert(name);
  skipped_names_.insert(name);
  counts_.skipped.emplace_back(name, why);
  claim_.Release();
  scheduler_.Post([this] { ProcessNextBulkFile(); });
}

bool BulkReport::ReadClaimedFile() {
  // Measured before it is read: a huge file is never loaded.
  const std::uintmax_t limit = session_.Config().MaxMessageBytes;
  if (claim_.LargerThan(limit)) {
    SkipClaimedFile(MessageFaultWords(MessageFault::kTooLarge, limit));
    return false;
  }
  std::string bytes;
  try {
    bytes = claim_.Read(limit);
  } catch (const EFileError& e) {
    // Like a file that cannot be opened: named in the counts, left where it is.
    info_.AppendInfo(e.what());
    SkipClaimedFile("cannot be read");
    return false;
  }
  // Only a message is reported or kept: a picture or a note in the folder stays as it is.
  if (const MessageFault fault = CheckMessageText(bytes, limit); fault != MessageFault::kNone) {
    SkipClaimedFile(MessageFaultWords(fault, limit));
    return false;
  }
  // The field's text: its lines joined by CR LF, without a line break after the last.
  // Built without a list of lines, so a long message is held at most three times here.
  std::string text = ListTextOf(bytes);
  if (Contains(text, kSpamAssassinMarker)) {
    text.erase(0, TaggedMessageStart(text));
    if (const MessageFault fault = CheckMessageText(text, limit); fault != MessageFault::kNone) {
      SkipClaimedFile(std::string("the wrapped message: ") + MessageFaultWords(fault, limit));
      return false;
    }
  }
  if (!text.empty()) text.resize(text.size() - 2);
  bytes_ = std::make_shared<const std::string>(std::move(bytes));
  text_ = std::make_shared<const std::string>(std::move(text));
  return true;
}

void BulkReport::LoadClaimedFile() {
  const unsigned run = run_;
  ++claimed_;
  // Said before the search, whose own progress follows it in the status line.
  status_.SetStatus(ReportingText());
  if (!ReadClaimedFile()) return;
  view_.ShowMessage(*text_);
  const MessageMarks marks = MarksOf(*text_);
  if (LeftByEndedRun(marks)) {
    scheduler_.Post([this] { ProcessNextBulkFile(); });
    return;
  }

  const FoundContacts found = session_.FindContacts(text_, kFindLevel, view_.TemplateIndex());
  view_.ShowRecipients(found.recipients);
  status_.SetStatus(ReportingText() + ": " + FindStatusText(found));
  if (Dispatch) Dispatch();
  if (!active_ || run_ != run) return;  // a new run or a stop meanwhile
  if (stop_requested_) {
    // Stopped during the search: the message is not sent and stays in the folder.
    stop_requested_ = false;
    StopWith("");
    return;
  }
  if (found.limited) {
    LeaveForLaterRun(found.error, &BulkCounts::limited);
    return;
  }
  const bool addressed = !Trimmed(found.recipients).empty();
  // A registry that could not be asked may answer later: the message waits in the folder.
  if (!addressed && !found.relay.empty() && !found.error.empty()) {
    const bool same_again =
        NetworkWide(found.error) && left_said_ == kTextNotLookedUp + found.error;
    unreachable_in_row_ = same_again ? unreachable_in_row_ + 1 : 1;
    LeaveForLaterRun(kTextNotLookedUp + found.error, &BulkCounts::unreachable);
    if (NetworkWide(found.error) && unreachable_in_row_ >= kUnreachableInARow) {
      StopWith(kTextRegistriesUnreachable);
    }
    return;
  }
  unreachable_in_row_ = 0;
  // Nothing to send: the sender is not asked, so the reason said is the find's own.
  if (!addressed) {
    KeepUnaddressed(found);
    if (active_) scheduler_.Post([this] { ProcessNextBulkFile(); });
    return;
  }
  if (AlreadyReported(marks, found.relay)) {
    if (active_) scheduler_.Post([this] { ProcessNextBulkFile(); });
    return;
  }
  if (!active_) return;
  if (session_.Config().PauseBulkReporting) {
    view_.ShowPausedFile(bytes_, BaseName(claim_.Path()));
    status_.SetStatus(kTextPressSend + found.relay);
    return;
  }
  ReportRequest request = view_.MailFields();
  request.recipients = found.recipients;
  request.message = text_;
  request.relay = found.relay;
  request.registry = found.registry;
  request.origin = request.origin == "cli" ? "cli-bulk" : "bulk";
  request.file_key = claim_.Key();
  request.file_bytes = bytes_;
  request.file_name = BaseName(claim_.Path());
  request.marks = marks;
  request.repeat_checked = true;
  sender_.Send(request);
}

bool BulkReport::LeftByEndedRun(const MessageMarks& marks) {
  ReportHistory& history = session_.History();
  std::optional<HistoryEntry> row;
  try {
    row = history.ForFile(claim_.Key(), marks.sha256);
    // A report of the same text whose end is not known, from whichever file or field it
    // came (a copy of the file made after a run was killed, say), stops it too.
    if (!row || row->outcome == HistoryOutcome::kFailed) row = history.Unsettled(marks.sha256);
  } catch (const std::exception& e) {
    info_.AppendInfo(kTextHistoryNotRead + std::string(e.what()));
    return false;
  }
  if (!row || row->outcome == HistoryOutcome::kFailed) return false;
  const std::string name = BaseName(claim_.Path());
  if (row->outcome == HistoryOutcome::kAccepted || row->outcome == HistoryOutcome::kHandedOver) {
    // The report went; the run that sent it ended before it could delete the file.
    info_.AppendInfo(name + ": reported before by a run that ended; its file is deleted now.");
    FileDealtWith(&BulkCounts::sent);
    return true;
  }
  // The run ended while the server had the message's end and had not answered: the report
  // may have arrived. It is not sent twice; the message is set aside.
  if (row->outcome == HistoryOutcome::kPending) {
    try {
      history.Finish(row->id, HistoryOutcome::kUnknown, row->reply);
    } catch (const std::exception& e) {
      info_.AppendInfo(kTextHistoryNotWritten + std::string(e.what()));
    }
  }
  info_.AppendInfo(name +
                   ": a run that ended may have reported it already (the server had not "
                   "answered); set aside, not sent again.");
  ++counts_.repeats;
  KeepCurrentMessage();
  return true;
}

bool BulkReport::AlreadyReported(const MessageMarks& marks, const std::string& relay) {
  const Settings& config = session_.Config();
  const RepeatGuardSettings guard{config.RepeatGuard, config.RepeatRelayDays};
  if (!guard.On()) return false;
  ReportHistory& history = session_.History();
  std::optional<EarlierReport> earlier;
  try {
    earlier = FindEarlierReport(history, marks, relay, guard);
  } catch (const std::exception& e) {
    info_.AppendInfo(kTextHistoryNotRead + std::string(e.what()));
    return false;
  }
  if (!earlier) return false;
  info_.AppendInfo(BaseName(claim_.Path()) + ": " +
                   EarlierReportText(*earlier, history.TimeSource()) +
                   "; set aside, not sent again.");
  ++counts_.repeats;
  KeepCurrentMessage();
  return true;
}

// The message goes into a "_TL" file before its file is deleted; when that fails the run
// stops and the file stays where it is.
std::string BulkReport::KeepCurrentMessage() {
  std::string kept;
  try {
    // The file's own bytes, under a name that shows its own: nothing kept is rewritten.
    kept = KeepMessageFile(session_.Config().AppPath + kUnprocessableFolderName, *bytes_,
                           BaseName(claim_.Path()));
    if (keeps_into_folder_) {
      passed_over_.insert(BaseName(kept));
      own_kept_.insert(BaseName(kept));
    }
  } catch (const std::exception& e) {
    StopWith(e.what());
    return "";
  }
  FileDealtWith(&BulkCounts::kept);
  return kept;
}

void BulkReport::KeepUnaddressed(const FoundContacts& found) {
  const std::string name = BaseName(claim_.Path());
  const std::string kept = KeepCurrentMessage();
  if (!kept.empty()) info_.AppendInfo(name + ": " + NotSentText(FindStatusText(found), kept));
}

void BulkReport::LeaveForLaterRun(const std::string& said, size_t BulkCounts::*count) {
  if (said != left_said_) info_.AppendInfo(said);
  left_said_ = said;
  passed_over_.insert(BaseName(claim_.Path()));
  claim_.Release();
  ++(counts_.*count);
  Progress();
  scheduler_.Post([this] { ProcessNextBulkFile(); });
}

void BulkReport::FileDealtWith(size_t BulkCounts::*count) {
  if (!claim_.Held()) return;
  // A file changed or replaced since it was read holds a text not yet reported: it stays
  // for the next run. So does one that cannot be deleted.
  if (!claim_.DeleteIfUnchanged()) passed_over_.insert(BaseName(claim_.Path()));
  claim_.Release();
  ++(counts_.*count);
  Progress();
}

void BulkReport::SenderKeptTheMessage() {
  // A run on the unprocessable-spam folder itself does not take up what it just kept.
  if (keeps_into_folder_) {
    passed_over_.insert(BaseName(sender_.LastKeptFile()));
    own_kept_.insert(BaseName(sender_.LastKeptFile()));
  }
  FileDealtWith(&BulkCounts::kept);
}

void BulkReport::SendEnded(SendOutcome outcome) {
  if (!active_) return;  // a send of the window between runs, or the forward at the end
  switch (outcome) {
    case SendOutcome::kAccepted:
      FileDealtWith(&BulkCounts::sent);
      break;
    case SendOutcome::kKept:
      if (claim_.Held()) ++refused_;
      SenderKeptTheMessage();
      break;
    case SendOutcome::kBlankRecipients:
      // The recipients the run found, emptied by the user while a paused run waited.
      if (claim_.Held()) KeepCurrentMessage();
      break;
    case SendOutcome::kFailed:
      // The message could not be kept: its file stays, and so does the rest of the folder.
      StopWith("");
      break;
    case SendOutcome::kUnknown:
      // The server may have the report: the sender set the message aside, never to be sent
      // again unasked.
      ++counts_.unknown;
      SenderKeptTheMessage();
      break;
    case SendOutcome::kReportedBefore:
      // Another report of it began or ended meanwhile (a run at once on a copy of the file).
      if (claim_.Held()) {
        ++counts_.repeats;
        KeepCurrentMessage();
      }
      break;
    case SendOutcome::kServerDown:
    case SendOutcome::kNotRecorded:
      // Every further message would fail alike: the run stops, and the message in hand stays
      // in the folder with the rest (a paused run's message, sent from the window, was kept).
      if (!sender_.LastKeptFile().empty()) SenderKeptTheMessage();
      StopWith(outcome == SendOutcome::kServerDown ? kTextServerUnusable : kTextHistoryUnwritable);
      break;
    case SendOutcome::kBusy:
    case SendOutcome::kCancelled:
      return;  // another send runs (its end asks for the next file), or none was made
    case SendOutcome::kHandoverFailed:
      // The sender kept the message: its file is dealt with, so it is not reported twice.
      if (!sender_.LastKeptFile().empty()) SenderKeptTheMessage();
      [[fallthrough]];
    case SendOutcome::kInvalidSettings:
      // One settings box is enough: the rest of the folder waits for the next run.
      StopWith("");
      break;
  }
  if (active_) scheduler_.Post([this] { ProcessNextBulkFile(); });
}

void BulkReport::ForwardUnprocessed() {
  const std::string folder = session_.Config().AppPath + kUnprocessableFolderName;
  // Runs ending at once forward the set-aside files once: the run holding the folder's
  // lock lists, sends and deletes them; another finds the lock taken and leaves them.
  const FolderLock lock(folder);
  if (!lock.Held()) return;
  ReportRequest request = view_.MailFields();
  for (const std::string& name : FindFiles(folder, kKeptFileMask)) {
    if (IsRegularFile(folder + name)) request.forwarded_files.push_back(folder + name);
  }
  if (request.forwarded_files.size() < kForwardMinimum) return;
  request.recipients = session_.Config().Mail.ForwardUnProcessedEmail;
  sender_.Send(request);
}

void BulkReport::Progress() {
  if (OnProgress) OnProgress(FilesDone(), found_);
}

}  // namespace tattlo
