// The report window's logic without the window: the template list, the sent-to list, the
// mail fields, the find and send commands on the report session, and the show and
// destruction steps.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "analysis/harvest.h"
#include "config/settings.h"
#include "bulk/bulk_report.h"
#include "report/report_request.h"
#include "report/report_sender.h"
#include "text/text.h"

namespace tattlo {

class MailHandover;
class ReportSession;
class ReportView;
class StatusLine;
class UserNotifier;

inline constexpr char kTemplateMask[] = "*Report.txt";
inline constexpr char kSentToFileName[] = "SentTo.txt";
inline constexpr char kAttachmentFilter[] = "All Files|*.*|Zip Files|*.Zip|Executable Files|*.Exe";
inline constexpr char kTextSearchRunning[] =
    "Complaint addresses are being searched; try again when the search is done.";
inline constexpr char kTextFoundForAnotherMessage[] =
    "The recipients were found for another message text: the message was changed after the "
    "search. Send this message to them anyway?";
inline constexpr char kTextNothingSent[] = "Nothing was sent.";
inline constexpr char kTextNoMessage[] = "the message field holds no message: ";
inline constexpr char kTextNoMessageHint[] =
    "Paste the spam here with all its headers, or open it with Ctrl+O.";

// The names of the report templates in the current directory and in the program folder
// (given with its trailing separator), each once, sorted without regard to case. A report
// is written from the program folder's copy, so a program started elsewhere (from a
// terminal in the home folder) still lists the templates it sends.
Lines ListReportTemplates(const std::string& app_path);

// The position of a name in a list without regard to case, or -1.
int IndexOfIgnoringCase(const Lines& names, const std::string& name);

// The addresses of a recipients text in their order, each once (without regard to case),
// without the brackets and quotes around them; other words ("Name" in "Name <address>")
// are left out. The sent-to list holds such single addresses.
Lines AddressesIn(const std::string& recipients);

// The mail fields that take their text from the settings, as the settings hold them.
struct MailDefaults {
  std::string subject;
  std::string cc;
  std::string bcc;
};

// The two exclusion lists a typed address can be added to.
enum class ExclusionList { kBlacklist, kBlocklist };

// The form is also where a bulk run shows its messages and reads its mail fields.
class ReportForm : public BulkView {
 public:
  // `status` is the report window's status line.
  ReportForm(ReportSession& session, ReportView& view, UserNotifier& notifier, StatusLine& status);
  ~ReportForm() override;

  ReportForm(const ReportForm&) = delete;
  ReportForm& operator=(const ReportForm&) = delete;

  // The desktop's mail program, whose absence the window says when it shows and when it
  // closes (with UseMAPI on). Without one those checks are left out.
  void SetMailHandover(MailHandover* handover) { handover_ = handover; }

  // The show step: Initialize, then FillMailFields.
  void Show();
  void Initialize();
  void FillMailFields();
  // The settings' texts for the mail fields now, to be handed to ApplyNewMailDefaults after
  // the settings dialog.
  MailDefaults CurrentMailDefaults() const;
  // After the settings changed: a field that still holds its old default takes the new one;
  // a field the user typed in keeps its text.
  void ApplyNewMailDefaults(const MailDefaults& before);

  // The template list's selection changed.
  void TemplateChanged();
  // The input focus left the recipients field: its whole addresses (a dot in the domain)
  // join the sent-to list.
  void RememberRecipients();
  // The message field's text changed (a paste, a load, typing). When it now holds another
  // message (its header block differs from that of the message the recipients were found
  // for) and the recipients field still holds what the find gave, the recipients are
  // cleared with an info line: they belong to the previous message.
  void MessageChanged();
  // The browse button of the attachment field.
  void BrowseFile();

  // "Open message...": a saved message chosen in a file dialog, loaded as LoadMessageFile
  // loads it.
  void OpenMessage();
  // A saved message (one message per file) into the message field in place of its text.
  // A file that is no text message raises EMessageFileError and changes nothing.
  void LoadMessageFile(const std::string& path);
  // The sent-to items that typing in the recipients field may complete to: those with no
  // address that either exclusion list holds (read afresh, as finding addresses reads them).
  Lines CompletionItems() const;

  // The find command: the relay of the message field, its complaint addresses at `level`
  // (through the cache) into the recipients field, and what was found in the status line.
  // Refused with a status text while another search runs.
  void FindComplaintEmails(std::uint16_t level);
  // The send command: the fields read once into a report request, with the relay that the
  // last find found for the same message text (else found now), given to the sender.
  // Refused with a status text while a search runs; when the recipients are those a find
  // gave for another message text, the user is asked first. An empty recipients field, and
  // a message field that holds no message (MessageTextFault), are said in a box; nothing
  // is sent or kept.
  SendOutcome SendReport();
  // Asks for an address, purges it from the cache's stored lists and adds it to the list
  // file. Returns false when the user gave no address.
  bool AddToExclusionList(ExclusionList list);
  // Purges every address of both list files from the cache's stored lists.
  void ApplyBlacklist();
  // The Trovela command's first step: the relay of the message field.
  std::string RelayOfMessage();

  // BulkView
  void ShowMessage(const std::string& text) override;
  void ShowRecipients(const std::string& recipients) override;
  void ShowPausedFile(std::shared_ptr<const std::string> bytes, const std::string& name) override;
  ReportRequest MailFields() const override;
  int TemplateIndex() const override;

  // The destruction step: a missing mail program said (UseMAPI), then under one error trap
  // the sent-to list and the per-user settings. An error is shown with its own text; in the
  // trap it skips the steps after it. A missing mail program skips nothing. Returns false
  // when a step failed. Safe to call once; later calls do nothing.
  bool Shutdown();

  Settings& Config();
  const Settings& Config() const;
  ReportSession& Session() { return session_; }
  const std::string& FileDialogFolder() const { return file_dialog_folder_; }

 private:
  // The recipients are the ones the last find gave, and the message has changed since.
  bool FoundForAnotherText(const ReportRequest& request) const;

  ReportSession& session_;
  ReportView& view_;
  UserNotifier& notifier_;
  StatusLine& status_;
  MailHandover* handover_ = nullptr;
  std::string file_dialog_folder_;
  // The message text of the last find (or of the bulk run's message) and the recipients
  // found for it.
  std::shared_ptr<const std::string> found_for_;
  std::string found_recipients_;
  // The registry the find named for them; empty when they came from the cache.
  std::string found_registry_;
  std::string message_dialog_folder_;  // the folder of the message opened last
  // The file of a paused bulk run's message, while the field shows it (found_for_).
  std::shared_ptr<const std::string> paused_file_bytes_;
  std::string paused_file_name_;
  bool shut_down_ = false;
};

}  // namespace tattlo
