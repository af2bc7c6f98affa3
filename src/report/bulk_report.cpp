// The bulk run: folder, next file, unwrapping, lookup, set-aside files and forwarding.
#include "report/bulk_report.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/process.h"
#include "report/kept_messages.h"
#include "report/report_form.h"
#include "report/report_view.h"
#include "report/scheduler.h"
#include "text/file_utils.h"
#include "text/text_outputs.h"
#include "text/user_notifier.h"

namespace tattlo {

namespace {

// The name is appended straight to `folder`, so `folder` must end with a separator. A known
// non-folder type answers at once, while an unknown type or a link is checked on disk, so a link
// to a folder counts as a folder.
bool IsFolder(const std::string& folder, const dirent& entry) {
  if (entry.d_type == DT_DIR) return true;
  if (entry.d_type != DT_UNKNOWN && entry.d_type != DT_LNK) return false;
  return DirectoryExists(folder + entry.d_name);
}

// This count becomes `found_` once, when the run starts, so files added later are not in it. A
// folder that cannot be opened counts 0.
size_t CountFiles(const std::string& folder) {
  size_t count = 0;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != ".." && !IsFolder(folder, *entry)) ++count;
  }
  ::closedir(dir);
  return count;
}

// Resolving both paths lets two spellings of the same folder compare equal. When `realpath` fails,
// the path is compared as written.
std::string RealFolder(const std::string& folder) {
  char resolved[PATH_MAX];
  return ::realpath(folder.c_str(), resolved) != nullptr ? std::string(resolved) : folder;
}

}  // namespace

// For example, ["a", marker, "Content-Type: x", "", "Subject: y"] gives marker 1 and blank 3, and
// the result is ["Subject: y"]. The marker must match a whole line exactly.
Lines UnwrapSpamAssassin(const Lines& lines) {
  size_t marker = 0;
  while (marker < lines.size() && lines[marker] != kSpamAssassinMarker) ++marker;
  if (marker == lines.size()) return lines;
  size_t blank = marker;
  while (blank < lines.size() && !lines[blank].empty()) ++blank;
  if (blank == lines.size()) return lines;
  return Lines(lines.begin() + static_cast<std::ptrdiff_t>(blank) + 1, lines.end());
}

// "/a/b" naming an existing folder gives "/a/b/"; an empty path, or one already ending in "/", is
// returned unchanged.
std::string PickerSelection(const std::string& path) {
  if (!path.empty() && path.back() != '/' && DirectoryExists(path)) return path + "/";
  return path;
}

BulkReport::BulkReport(ReportForm& form, ReportView& view, ReportSender& sender,
                       UserNotifier& notifier, StatusLine& status, InfoLines& info,
                       Scheduler& scheduler)
    : form_(form),
      view_(view),
      sender_(sender),
      notifier_(notifier),
      status_(status),
      info_(info),
      scheduler_(scheduler) {
  // Registering here routes every send outcome to SendEnded, and the destructor unregisters so the
  // sender never calls into a destroyed object.
  sender_.SetSendEndListener(this);
}

BulkReport::~BulkReport() { sender_.SetSendEndListener(nullptr); }

void BulkReport::Bulkreport1Click() {
  TrimWorkingSet();
  const auto folder =
      notifier_.FolderDialog("", PickerSelection(form_.Config().LastBulkReportPath));
  // A cancelled dialog starts no run.
  if (!folder) return;
  Start(*folder);
}

void BulkReport::Start(const std::string& folder) {
  info_.ClearInfo();
  TConfig& config = form_.Config();
  // Later paths are built by appending a file name, so the separator is needed here.
  config.LastBulkReportPath = WithTrailingSeparator(folder);
  current_file_.clear();
  passed_over_.clear();
  // When the chosen folder is the unprocessable folder, messages kept during this run land in it
  // and would be loaded again; this flag makes their names be passed over.
  keeps_into_folder_ = RealFolder(config.LastBulkReportPath) ==
                       RealFolder(config.AppPath + kUnprocessableFolderName);
  done_ = 0;
  found_ = CountFiles(config.LastBulkReportPath);
  form_.State().BulkActive = true;
  Progress();
  ProcessNextBulkFile();
}

void BulkReport::Stop() {
  form_.State().BulkActive = false;
  current_file_.clear();
}

std::string BulkReport::NextFileName() {
  const std::string& folder = form_.Config().LastBulkReportPath;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return std::string();
  std::string found;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    // Files are taken in `readdir` order. An empty result, for an empty or unopenable folder, ends
    // the run.
    if (name == "." || name == ".." || passed_over_.count(name) != 0) continue;
    if (IsFolder(folder, *entry)) continue;
    found = name;
    break;
  }
  ::closedir(dir);
  return found;
}

void BulkReport::ProcessNextBulkFile() {
  ReportState& state = form_.State();
  // A send that waits on the network ends by asking for the next file itself.
  if (!state.BulkActive || sender_.Busy()) return;
  const std::string name = NextFileName();
  // No file left: the run ends, and the set-aside files are forwarded when forwarding is
  // configured.
  if (name.empty()) {
    state.BulkActive = false;
    current_file_.clear();
    const TMail& mail = form_.Config().Mail;
    if (mail.ForwardUnProcessed && !mail.ForwardUnProcessedEmail.empty()) ForwardUnprocessed();
    status_.SetStatus(kTextFinishedBulk);
    Progress();
    return;
  }
  const std::string path = form_.Config().LastBulkReportPath + name;
  status_.SetStatus(kTextLoadingFile);
  current_file_.clear();
  Lines lines = LoadLines(path);
  std::string text = ListText(lines);
  if (Contains(text, kSpamAssassinMarker)) {
    lines = UnwrapSpamAssassin(lines);
    text = ListText(lines);
  }
  if (!text.empty()) text.resize(text.size() - 2);  // no line break after the last line
  view_.SetMessageText(text);
  current_file_ = path;

  form_.FindComplaintEmails(kFindLevel);
  // Dispatch can run other handlers, which may stop the run or start a new one before the check
  // below.
  if (Dispatch) Dispatch();
  if (!state.BulkActive || current_file_ != path) return;  // a new run or a stop meanwhile
  // A message with no recipient cannot be reported, so it is set aside and its file deleted
  // without a send.
  if (Trimmed(view_.Recipients()).empty()) KeepCurrentMessage();
  // KeepCurrentMessage stops the run when keeping fails.
  if (!state.BulkActive) return;
  // When paused, the run waits for the user's Send, whose outcome comes back through SendEnded.
  if (form_.Config().PauseBulkReporting) {
    status_.SetStatus(kTextPressSend + state.RelayIP);
    return;
  }
  // The outcome arrives in SendEnded, which schedules the next file.
  sender_.Sendreport1Click();
}

// The message goes into a "_TL" file before its file is deleted; when that fails the run
// stops and the file stays where it is.
void BulkReport::KeepCurrentMessage() {
  // An empty message keeps nothing, and its file is deleted at once.
  const std::string text = view_.MessageText();
  if (!text.empty()) {
    try {
      const std::string kept = KeepMessage(form_.Config().AppPath + kUnprocessableFolderName, text);
      // Only the kept file's name, after the last "/", is remembered, since NextFileName compares
      // names.
      if (keeps_into_folder_) passed_over_.insert(kept.substr(kept.find_last_of('/') + 1));
    } catch (const std::exception& e) {
      info_.AppendInfo(e.what());
      status_.SetStatus(kTextBulkStopped);
      Stop();
      return;
    }
  }
  FileDealtWith();
}

void BulkReport::FileDealtWith() {
  if (current_file_.empty()) return;
  // A file that survives `unlink` is passed over, so NextFileName does not return it again and
  // again. It is still counted as done.
  if (::unlink(current_file_.c_str()) != 0 && FileExists(current_file_)) {
    passed_over_.insert(current_file_.substr(current_file_.find_last_of('/') + 1));
  }
  current_file_.clear();
  ++done_;
  Progress();
}

void BulkReport::SendEnded(SendOutcome outcome) {
  switch (outcome) {
    case SendOutcome::kAccepted:
    case SendOutcome::kKept:
      FileDealtWith();
      break;
    case SendOutcome::kBlankRecipients:
      // Set aside at loading, or emptied by the user while the run waited.
      if (!current_file_.empty()) KeepCurrentMessage();
      break;
    case SendOutcome::kFailed:
      // An empty message has nothing to lose; any other could not be kept.
      if (!view_.MessageText().empty()) {
        status_.SetStatus(kTextBulkStopped);
        Stop();
      } else {
        FileDealtWith();
      }
      break;
    case SendOutcome::kInvalidSettings:
    case SendOutcome::kHandoverFailed:
      // One settings box is enough: the rest of the folder waits for the next run.
      status_.SetStatus(kTextBulkStopped);
      Stop();
      break;
  }
  // Posting loads the next file after this call returns rather than inside it.
  if (form_.State().BulkActive) scheduler_.Post([this] { ProcessNextBulkFile(); });
}

void BulkReport::ForwardUnprocessed() {
  ReportState& state = form_.State();
  const std::string folder = form_.Config().AppPath + kUnprocessableFolderName;
  state.UnprocessedFiles.clear();
  // Only files matching the mask are collected, folders among them skipped, as full paths.
  for (const std::string& name : FindFiles(folder, kKeptFileMask)) {
    if (!DirectoryExists(folder + name)) state.UnprocessedFiles.push_back(folder + name);
  }
  // With fewer than `kForwardMinimum` files, for example 2, nothing is sent and the files stay.
  if (state.UnprocessedFiles.size() < kForwardMinimum) return;
  view_.SetMessageText("");
  view_.SetRecipients(form_.Config().Mail.ForwardUnProcessedEmail);
  // This guard clears `ForwardingUnprocessed` when the function leaves, even through an exception
  // from Sendreport1Click, so the flag covers only this send.
  struct Forwarding {
    ReportState& state;
    ~Forwarding() { state.ForwardingUnprocessed = false; }
  } forwarding{state};
  state.ForwardingUnprocessed = true;
  sender_.Sendreport1Click();
}

// Without a listener, progress is not reported.
void BulkReport::Progress() {
  if (OnProgress) OnProgress(done_, found_);
}

}  // namespace tattlo
