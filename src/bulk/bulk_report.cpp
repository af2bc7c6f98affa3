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

#include "bulk/folder_source.h"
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

std::string KeptFileName(const std::string& name) {
  std::string file = name;
  for (char& c : file) {
    if (c == ' ' || c == '/') c = '-';
  }
  // A mailbox's message ("UID 417", "message 12") is kept as a message file.
  if (file.find('.') == std::string::npos) file += ".eml";
  return file;
}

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
  if (counts.not_moved > 0) {
    text += ", " + std::to_string(counts.not_moved) + " reported but not moved out of the mailbox";
  }
  if (counts.passed_over > 0) {
    text += ", " + std::to_string(counts.passed_over) + " passed over (reported or kept before)";
  }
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
  Settings& config = session_.Config();
  config.LastBulkReportPath = WithTrailingSeparator(folder);
  Start(std::make_unique<FolderSource>(config.LastBulkReportPath, config.MaxMessageBytes));
}

void BulkReport::Start(const SourceLocation& location) {
  if (location.kind == SourceKind::kFolder) {
    Start(location.path);
    return;
  }
  SourceContext context{session_.Config(), session_.History(), session_.MailboxProgress()};
  std::unique_ptr<MessageSource> source;
  try {
    source = MakeSource(location, context);
  } catch (const std::exception& e) {
    Stop();
    info_.ClearInfo();
    counts_ = BulkCounts();
    opened_ = false;
    stopped_ = true;
    info_.AppendInfo(e.what());
    status_.SetStatus(std::string(kTextBulkStopped) + ": " + CountsText(counts_) + ".");
    Progress();
    return;
  }
  Start(std::move(source));
}

void BulkReport::Start(std::unique_ptr<MessageSource> source) {
  Stop();
  if (source_) source_->Close();
  info_.ClearInfo();
  source_ = std::move(source);
  const Settings& config = session_.Config();
  counts_ = BulkCounts();
  counts_.kept_in = config.AppPath + kUnprocessableFolderName;
  claimed_ = 0;
  refused_ = 0;
  left_said_.clear();
  unreachable_in_row_ = 0;
  stopped_ = false;
  stop_requested_ = false;
  found_ = 0;
  opened_ = false;
  active_ = true;
  try {
    found_ = source_->Open();
    opened_ = true;
  } catch (const std::exception& e) {
    StopWith(e.what());
    return;
  }
  // The run's reports share one SMTP session.
  sender_.KeepSessionOpen();
  Progress();
  ProcessNextBulkFile();
}

void BulkReport::Stop() {
  if (active_) sender_.CloseSession();
  active_ = false;
  // The message in hand stays where it is.
  if (held_) TellSource(MessageFate::kLeft);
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

bool BulkReport::ClaimNextFile() {
  for (;;) {
    std::string why;
    SourceMessage message;
    switch (source_->Take(message, why)) {
      case TakeResult::kMessage:
        message_ = std::move(message);
        held_ = true;
        return true;
      case TakeResult::kSkipped:
        counts_.skipped.emplace_back(message.name, why);
        continue;
      case TakeResult::kEnd:
        // What the source could not do at the end (moves it does in rows) is said.
        if (!why.empty()) info_.AppendInfo(why);
        return false;
      case TakeResult::kError:
        StopWith(why);
        return false;
    }
  }
}

void BulkReport::CountWhatIsLeft() {
  if (!source_) return;
  const SourceLeft left = source_->CountLeft();
  counts_.left = left.left;
  counts_.taken = left.taken;
  counts_.passed_over += source_->PassedOver();
  counts_.not_moved = source_->NotMoved();
  source_->Close();
}

void BulkReport::ProcessNextBulkFile() {
  // A send that waits on the network ends by asking for the next file itself.
  if (!active_ || sender_.Busy()) return;
  if (stop_requested_) {
    stop_requested_ = false;
    StopWith("");
    return;
  }
  if (held_) return;  // a message is loaded and waits for its send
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
         std::to_string(std::max(found_, claimed_)) + ": " + message_.name;
}

void BulkReport::SkipClaimedFile(const std::string& why) {
  counts_.skipped.emplace_back(message_.name, why);
  TellSource(MessageFate::kSkipped);
  scheduler_.Post([this] { ProcessNextBulkFile(); });
}

bool BulkReport::ReadClaimedFile() {
  const std::uintmax_t limit = session_.Config().MaxMessageBytes;
  std::shared_ptr<const std::string> bytes = message_.bytes;
  if (!bytes) bytes = std::make_shared<const std::string>();
  // Only a message is reported or kept: a picture or a note in the folder stays as it is.
  if (const MessageFault fault = CheckMessageText(*bytes, limit); fault != MessageFault::kNone) {
    SkipClaimedFile(MessageFaultWords(fault, limit));
    return false;
  }
  // The field's text: its lines joined by CR LF, without a line break after the last.
  // Built without a list of lines, so a long message is held at most three times here.
  std::string text = ListTextOf(std::string_view(*bytes).substr(MboxSeparatorEnd(*bytes)));
  if (Contains(text, kSpamAssassinMarker)) {
    text.erase(0, TaggedMessageStart(text));
    if (const MessageFault fault = CheckMessageText(text, limit); fault != MessageFault::kNone) {
      SkipClaimedFile(std::string("the wrapped message: ") + MessageFaultWords(fault, limit));
      return false;
    }
  }
  if (!text.empty()) text.resize(text.size() - 2);
  bytes_ = std::move(bytes);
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
    view_.ShowPausedFile(bytes_, KeptFileName(message_.name));
    status_.SetStatus(kTextPressSend + found.relay);
    return;
  }
  ReportRequest request = view_.MailFields();
  request.recipients = found.recipients;
  request.message = text_;
  request.relay = found.relay;
  request.registry = found.registry;
  request.origin = request.origin == "cli" ? "cli-bulk" : "bulk";
  request.file_key = message_.key;
  request.file_bytes = bytes_;
  request.file_name = KeptFileName(message_.name);
  request.marks = marks;
  request.repeat_checked = true;
  sender_.Send(request);
}

bool BulkReport::LeftByEndedRun(const MessageMarks& marks) {
  ReportHistory& history = session_.History();
  std::optional<HistoryEntry> row;
  try {
    row = history.ForFile(message_.key, marks.sha256);
    // A mailbox's message reported before is known by its text, reached by whatever folder
    // name, UIDVALIDITY or path; one that is never rewritten also by its Message-ID.
    if (source_->KnownByText() && (!row || row->outcome == HistoryOutcome::kFailed)) {
      row = history.EarlierMessage(marks.sha256, source_->ReadOnly() ? marks.message_id : "");
    }
    // A report of the same text whose end is not known, from whichever file or field it
    // came (a copy of the file made after a run was killed, say), stops it too.
    if (!row || row->outcome == HistoryOutcome::kFailed) row = history.Unsettled(marks.sha256);
  } catch (const std::exception& e) {
    info_.AppendInfo(kTextHistoryNotRead + std::string(e.what()));
    return false;
  }
  if (!row || row->outcome == HistoryOutcome::kFailed) return false;
  const std::string name = message_.name;
  if (row->outcome == HistoryOutcome::kAccepted || row->outcome == HistoryOutcome::kHandedOver) {
    if (source_->ReadOnly()) {
      ++counts_.passed_over;
      TellSource(MessageFate::kReported);
      Progress();
      return true;
    }
    // The report went; the run that sent it ended before it could delete the file (or move
    // the message aside). Counted as passed over: this run sent nothing.
    info_.AppendInfo(name + ": reported before; dealt with now as a reported message, not "
                            "sent again.");
    FileDealtWith(&BulkCounts::passed_over);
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
  info_.AppendInfo(message_.name + ": " +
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
                           KeptFileName(message_.name));
    source_->KeptAt(kept);
  } catch (const std::exception& e) {
    StopWith(e.what());
    return "";
  }
  FileDealtWith(&BulkCounts::kept, MessageFate::kKept);
  return kept;
}

void BulkReport::KeepUnaddressed(const FoundContacts& found) {
  const std::string name = message_.name;
  const std::string kept = KeepCurrentMessage();
  if (!kept.empty()) info_.AppendInfo(name + ": " + NotSentText(FindStatusText(found), kept));
}

void BulkReport::LeaveForLaterRun(const std::string& said, size_t BulkCounts::*count) {
  if (said != left_said_) info_.AppendInfo(said);
  left_said_ = said;
  TellSource(MessageFate::kLeft);
  ++(counts_.*count);
  Progress();
  scheduler_.Post([this] { ProcessNextBulkFile(); });
}

void BulkReport::TellSource(MessageFate fate) {
  if (!held_) return;
  held_ = false;
  const std::string said = source_->Done(fate);
  if (!said.empty()) info_.AppendInfo(said);
}

void BulkReport::FileDealtWith(size_t BulkCounts::*count, MessageFate fate) {
  if (!held_) return;
  TellSource(fate);
  ++(counts_.*count);
  Progress();
}

void BulkReport::SenderKeptTheMessage() {
  // A run on the unprocessable-spam folder itself does not take up what it just kept.
  source_->KeptAt(sender_.LastKeptFile());
  FileDealtWith(&BulkCounts::kept, MessageFate::kKept);
}

void BulkReport::SendEnded(SendOutcome outcome) {
  if (!active_) return;  // a send of the window between runs, or the forward at the end
  switch (outcome) {
    case SendOutcome::kAccepted:
      FileDealtWith(&BulkCounts::sent);
      break;
    case SendOutcome::kKept:
      if (held_) ++refused_;
      SenderKeptTheMessage();
      break;
    case SendOutcome::kBlankRecipients:
      // The recipients the run found, emptied by the user while a paused run waited.
      if (held_) KeepCurrentMessage();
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
      if (held_) {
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
