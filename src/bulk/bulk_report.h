// Bulk reporting without the window: a folder of saved messages reported one file at a
// time, each step scheduled after the last, the unprocessable ones set aside and, at the
// end, forwarded in one mail. A message file is deleted only once its text is safe, and
// only when it is still the file that was read; runs at once never take the same file.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bulk/message_source.h"
#include "bulk/source_location.h"
#include "report/report_request.h"
#include "report/report_sender.h"

namespace tattlo {

struct FoundContacts;
class InfoLines;
class ReportSession;
class Scheduler;
class StatusLine;
class UserNotifier;

inline constexpr char kSpamAssassinMarker[] =
    "Content-Description: original message before SpamAssassin";
// "Reporting 3 of 40: spam42.eml" while a file is in hand.
inline constexpr char kTextReporting[] = "Reporting ";
// A run that did not simply send every message ends with its counts after this.
inline constexpr char kTextFinishedBulkWith[] = "Finished bulk reporting: ";
inline constexpr char kTextPressSend[] = "Press Send Report button to report ";
inline constexpr char kTextBulkStopping[] = "Bulk reporting stops after the current message.";
inline constexpr char kTextBulkStopped[] =
    "Bulk reporting stopped; the messages not yet reported are still in the folder";
inline constexpr char kTextCannotOpenFolder[] = "Cannot open folder ";
// Said once for a row of messages whose lookup failed with the same error.
inline constexpr char kTextNotLookedUp[] = "Not looked up, left in the folder for a later run: ";
// The last info line of a run ended because the registries cannot be reached at all.
inline constexpr char kTextRegistriesUnreachable[] =
    "The registries cannot be reached: the same error for three messages in a row. The run "
    "stops here; the messages not yet reported stay in the folder for a later run.";
// The last info line of a run ended because the SMTP server cannot be used at all.
inline constexpr char kTextServerUnusable[] =
    "The SMTP server cannot be used (no connection, or it refused the session). The run "
    "stops here; the messages not yet reported stay in the folder for a later run.";
// The last info line of a run ended because the report history cannot be written.
inline constexpr char kTextHistoryUnwritable[] =
    "The report history cannot be written, and no report goes without its row. The run "
    "stops here; the messages not yet reported stay in the folder for a later run.";
// Forwarding needs at least this many set-aside files.
inline constexpr size_t kForwardMinimum = 3;

// Where the message that SpamAssassin wrapped starts in a text: after the marker line and
// the part headers that follow it. 0 (the text stays whole) without the marker on a line of
// its own, or without the empty line that ends the part headers.
size_t TaggedMessageStart(std::string_view text);

// What a run did with the files of its folder.
struct BulkCounts {
  size_t sent = 0;   // reports accepted, files deleted
  size_t kept = 0;   // messages kept in the unprocessable-spam folder, files deleted
  size_t left = 0;   // message files this run left in the folder
  size_t taken = 0;  // message files another run held when this one ended
  // The folder that keeps them, named with the count.
  std::string kept_in;
  // Messages not looked up for a registry's limit: left in the folder, untouched, for a
  // later run (they are among `left`).
  size_t limited = 0;
  // Messages not looked up because a registry could not be asked (the network, a name
  // lookup, a registry that did not answer): left in the folder, untouched, for a later run
  // (they are among `left`).
  size_t unreachable = 0;
  // Messages reported before (the repeat guard found them in the history, or a run that
  // ended left their file after the server may have taken the report): set aside, not sent
  // again (they are among `kept`).
  size_t repeats = 0;
  // Messages whose report the server had whole and never answered: it may have arrived.
  // Set aside, never sent again unasked (they are among `kept`).
  size_t unknown = 0;
  // Messages of a mailbox that is never rewritten (an mbox) reported or set aside by an
  // earlier run: passed over where they are, neither sent nor kept again.
  size_t passed_over = 0;
  // Messages reported in this run that the mailbox would not let be moved aside: they stay
  // where they were (a later run knows them as reported and moves them).
  size_t not_moved = 0;
  // Entries that are no message file (links, special files, unreadable files, files that are
  // empty, too large, binary or without a header block), with why: left as they are.
  std::vector<std::pair<std::string, std::string>> skipped;
};

// The name a kept copy of the message shows: "UID-417.eml" for "UID 417", a file's own name
// as it is (without blanks or slashes).
std::string KeptFileName(const std::string& name);

// "3 sent, 1 kept in /x/UnProcessableSpam/ (1 reported before), 2 skipped (fifo: not a
// regular file; ...), 0 left", with the messages left for the registries' limits, for
// registries that could not be asked, and those of another run when there are any.
std::string CountsText(const BulkCounts& counts);

// The folder picker's initial selection: a folder that exists gets a trailing separator.
std::string PickerSelection(const std::string& path);

// Where a run shows its work (the report window, or nothing) and what it reads there.
class BulkView {
 public:
  virtual ~BulkView() = default;
  // The message in hand as it was loaded, then the recipients found for it.
  virtual void ShowMessage(const std::string& text) = 0;
  virtual void ShowRecipients(const std::string& recipients) = 0;
  // A paused run's message waits for Send: the file's bytes as they were and its name, so
  // that a message kept from that send is the file, not the field's text.
  virtual void ShowPausedFile(std::shared_ptr<const std::string> /*bytes*/,
                              const std::string& /*name*/) {}
  // The subject, CC, BCC and attachment that every report of the run carries.
  virtual ReportRequest MailFields() const = 0;
  // The selected template's index, counted with every lookup; -1 for none.
  virtual int TemplateIndex() const = 0;
};

class BulkReport : public SendEndListener {
 public:
  BulkReport(ReportSession& session, BulkView& view, UserNotifier& notifier, StatusLine& status,
             InfoLines& info, Scheduler& scheduler);
  ~BulkReport() override;
  BulkReport(const BulkReport&) = delete;
  BulkReport& operator=(const BulkReport&) = delete;

  // The bulk command: asks for the folder (starting at the last one) and starts a run.
  void ChooseFolderAndStart();
  // Starts a run on the folder as if the user had chosen it.
  void Start(const std::string& folder);
  // Starts a run on any source (a Maildir, an mbox file, an IMAP folder, a folder).
  void Start(std::unique_ptr<MessageSource> source);
  // Starts a run on the source the location names; one that cannot be made ends the run with
  // the reason.
  void Start(const SourceLocation& location);
  // Takes the next file of the run, or ends the run.
  void ProcessNextBulkFile();
  // Mails every set-aside file (three or more) to the forwarding address.
  void ForwardUnprocessed();
  // Ends the run after the current step; no further file is loaded, and the message
  // file in hand stays in the folder.
  void Stop();
  // The user's stop: a report on its way is finished and its file dealt with first; a
  // message loaded and not yet sent stays in the folder. The status line gives the counts.
  void StopAfterCurrent();

  // Counts the messages left in the source and those another run holds (done when a run
  // ends or stops), and ends the source's use (its connection, its claims).
  void CountWhatIsLeft();

  void SendEnded(SendOutcome outcome) override;

  // Files dealt with (sent or kept), and regular files found when the run started.
  size_t FilesDone() const { return counts_.sent + counts_.kept; }
  size_t FilesFound() const { return found_; }
  // The message loaded into the window and not yet dealt with; empty when none.
  std::string CurrentFile() const { return held_ ? message_.name : std::string(); }
  // The source of the current or last run; null before the first.
  const MessageSource* Source() const { return source_.get(); }
  // A run is on: started and neither finished nor stopped.
  bool Active() const { return active_; }
  // The current or last run's source could be opened (its messages counted).
  bool SourceOpened() const { return opened_; }
  // The counts of the current or last run; `left` and `taken` are counted when it ends.
  const BulkCounts& Counts() const { return counts_; }
  // The run stopped before the folder was done, or a message could be neither sent nor
  // kept, or a report was refused (its message kept), or its outcome is not known.
  bool Failed() const {
    return stopped_ || refused_ > 0 || counts_.unknown > 0 || counts_.not_moved > 0;
  }

  // Called after every step with FilesDone and FilesFound.
  std::function<void(size_t done, size_t found)> OnProgress;
  // Dispatches pending window messages once, so the loaded message shows.
  std::function<void()> Dispatch;

 private:
  // Takes the next message of the source; false when none is left (or the source cannot be
  // read: then the run has stopped).
  bool ClaimNextFile();
  void LoadClaimedFile();
  // Reads the claimed file into bytes_ and text_ (unwrapped); false when it is no message to
  // report (it is skipped, left as it is, and named in the counts).
  bool ReadClaimedFile();
  void SkipClaimedFile(const std::string& why);
  // "Reporting 3 of 40: spam42.eml"
  std::string ReportingText() const;
  // The end of a run: the cache file takes back its log, so a copy of it holds the history.
  void EndRun();
  // The current message's text is safe: the source is told its fate (a file is deleted
  // unless it changed since it was read, a mailbox message moved aside), and it is counted.
  void FileDealtWith(size_t BulkCounts::*count,
                     MessageFate fate = MessageFate::kReported);
  // Tells the source what became of the message in hand; what it could not do is said.
  void TellSource(MessageFate fate);
  // Returns the "_TL" file that keeps it; empty when it could not be kept (the run stopped).
  std::string KeepCurrentMessage();
  // A registry's limit stopped the message's lookup, or a registry could not be asked: its
  // file stays as it is for a later run, counted in `count`, and the run goes on with the
  // next one. `said` is the info line, said once for a row of messages with the same.
  void LeaveForLaterRun(const std::string& said, size_t BulkCounts::*count);
  // The find gave no address for the message in hand: why is said with the file's name and
  // the message is kept.
  void KeepUnaddressed(const FoundContacts& found);
  // The history knows the message in hand: the run that read its file before ended after
  // the report may have gone (its file is dealt with here, and true is returned), or the
  // repeat guard finds an earlier report (the message is set aside). The message is not
  // sent again either way.
  bool AlreadyReported(const MessageMarks& marks, const std::string& relay);
  bool LeftByEndedRun(const MessageMarks& marks);
  // The sender kept the message in hand in a "_TL" file: its file is dealt with.
  void SenderKeptTheMessage();
  // Ends the run early with the reason as an info line; the counts go into the status.
  void StopWith(const std::string& reason);
  void Progress();

  ReportSession& session_;
  BulkView& view_;
  ReportSender& sender_;
  UserNotifier& notifier_;
  StatusLine& status_;
  InfoLines& info_;
  Scheduler& scheduler_;
  std::unique_ptr<MessageSource> source_;
  // The message in hand, and whether one is.
  SourceMessage message_;
  bool held_ = false;
  // The text of the message in hand, as loaded, and its file's bytes as they were read
  // (what is kept when the message is set aside).
  std::shared_ptr<const std::string> text_ = std::make_shared<const std::string>();
  std::shared_ptr<const std::string> bytes_ = std::make_shared<const std::string>();
  // Files claimed in this run, the one in hand included.
  size_t claimed_ = 0;
  // Counts the runs, so that a step that waited knows whether its run is still the one.
  unsigned run_ = 0;
  BulkCounts counts_;
  size_t found_ = 0;
  size_t refused_ = 0;
  // The last reason for leaving a message said in the info lines, so a row of messages
  // left for the same reason says it once.
  std::string left_said_;
  // Messages in a row left because the network (a name lookup) failed the same way.
  int unreachable_in_row_ = 0;
  bool stopped_ = false;
  bool active_ = false;
  bool opened_ = false;
  bool stop_requested_ = false;
};

}  // namespace tattlo
