// Bulk reporting without the window: a folder of saved messages reported one file at a
// time, each step scheduled after the last, the unprocessable ones set aside and, at the
// end, forwarded in one mail. A message file is deleted only once its text is safe.
#pragma once

#include <cstddef>
#include <functional>
#include <set>
#include <string>

#include "report/report_sender.h"

namespace tattlo {

class InfoLines;
class ReportForm;
class ReportView;
class Scheduler;
class StatusLine;
class UserNotifier;

inline constexpr char kSpamAssassinMarker[] =
    "Content-Description: original message before SpamAssassin";
inline constexpr char kTextLoadingFile[] = "Loading file...";
inline constexpr char kTextFinishedBulk[] = "Finished bulk reporting.";
inline constexpr char kTextPressSend[] = "Press Send Report button to report ";
inline constexpr char kTextBulkStopped[] =
    "Bulk reporting stopped; the messages not yet reported are still in the folder.";
// Forwarding needs at least this many set-aside files.
inline constexpr size_t kForwardMinimum = 3;

// The lines of a message with SpamAssassin's wrapping taken off: what follows the marker
// line and its part headers. A text without the marker on a line of its own, or without
// the empty line that ends the part headers, stays whole.
Lines UnwrapSpamAssassin(const Lines& lines);

// The folder picker's initial selection: a folder that exists gets a trailing separator.
std::string PickerSelection(const std::string& path);

class BulkReport : public SendEndListener {
 public:
  BulkReport(ReportForm& form, ReportView& view, ReportSender& sender, UserNotifier& notifier,
             StatusLine& status, InfoLines& info, Scheduler& scheduler);
  ~BulkReport() override;
  BulkReport(const BulkReport&) = delete;
  BulkReport& operator=(const BulkReport&) = delete;

  // The bulk command: asks for the folder (starting at the last one) and starts a run.
  void Bulkreport1Click();
  // Starts a run on the folder as if the user had chosen it.
  void Start(const std::string& folder);
  // Takes the next file of the run, or ends the run.
  void ProcessNextBulkFile();
  // Mails every set-aside file (three or more) to the forwarding address.
  void ForwardUnprocessed();
  // Ends the run after the current step; no further file is loaded.
  void Stop();

  void SendEnded(SendOutcome outcome) override;

  // Files dealt with, and files found when the run started.
  size_t FilesDone() const { return done_; }
  size_t FilesFound() const { return found_; }
  // The message file loaded into the window and not yet dealt with; empty when none.
  const std::string& CurrentFile() const { return current_file_; }

  // Called after every step with FilesDone and FilesFound.
  std::function<void(size_t done, size_t found)> OnProgress;
  // Dispatches pending window messages once, so the loaded message shows.
  std::function<void()> Dispatch;

 private:
  std::string NextFileName();
  // The current file's text is safe: delete it and count it.
  void FileDealtWith();
  void KeepCurrentMessage();
  void Progress();

  ReportForm& form_;
  ReportView& view_;
  ReportSender& sender_;
  UserNotifier& notifier_;
  StatusLine& status_;
  InfoLines& info_;
  Scheduler& scheduler_;
  std::string current_file_;
  // Names passed over in this run: files that could not be deleted, and "_TL" files this
  // run made when the folder is the unprocessable-spam folder itself.
  std::set<std::string> passed_over_;
  bool keeps_into_folder_ = false;
  size_t done_ = 0;
  size_t found_ = 0;
};

}  // namespace tattlo
