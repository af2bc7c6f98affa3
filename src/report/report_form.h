// The report window's logic without the window: settings, state, template list, sent-to
// list, the mail fields and the creation and destruction steps.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "analysis/harvest.h"
#include "app/report_state.h"
#include "config/settings.h"
#include "text/text.h"

namespace tattlo {

class InvestigatorHost;
class ReportView;
class StatusLine;
class ContactCache;
class MailHandover;
class UserNotifier;

inline constexpr char kTemplateMask[] = "*Report.txt";
inline constexpr char kSentToFileName[] = "SentTo.txt";
inline constexpr char kUnprocessableFolderName[] = "UnProcessableSpam/";
inline constexpr char kAttachmentFilter[] = "All Files|*.*|Zip Files|*.Zip|Executable Files|*.Exe";

// The names of the report templates in the current directory.
Lines ListReportTemplates();

// The position of a name in a list without regard to case, or -1.
int IndexOfIgnoringCase(const Lines& names, const std::string& name);

// The two exclusion lists a typed address can be added to.
enum class ExclusionList { kBlacklist, kBlocklist };

// Levels of the find commands.
inline constexpr std::uint16_t kFindLevel = 0;
inline constexpr std::uint16_t kFindHarderLevel = 2;

class ReportForm {
 public:
  // The creation step: the settings object, an empty state, the "UnProcessableSpam" folder
  // (a failure to create it is ignored).
  ReportForm(const std::string& app_path, ReportView& view, UserNotifier& notifier);
  ~ReportForm();

  ReportForm(const ReportForm&) = delete;
  ReportForm& operator=(const ReportForm&) = delete;

  // The desktop's mail program, whose absence the window says when it shows and when it
  // closes (with UseMAPI on). Without one those checks are left out.
  void SetMailHandover(MailHandover* handover) { handover_ = handover; }

  // The show step: Initialize, then FillMailFields.
  void Show();
  void Initialize();
  void FillMailFields();

  // The template list's selection changed.
  void TemplateChanged();
  // The input focus left the recipients field.
  void RememberRecipients();
  // The browse button of the attachment field.
  void BrowseFile();

  // The contact cache, the investigation object's host and the report window's status
  // line that the find and list commands use; the program gives them once they exist.
  void Attach(ContactCache& contact_cache, InvestigatorHost& host, StatusLine& status);

  // The find command: the relay of the message field, its complaint addresses at `level`
  // (through the cache) into the recipients field, and "Finished <RelayIP> report".
  void FindComplaintEmails(std::uint16_t level);
  // Asks for an address, purges it from the cache's stored lists and adds it to the list
  // file. Returns false when the user gave no address.
  bool AddToExclusionList(ExclusionList list);
  // Purges every address of both list files from the cache's stored lists.
  void ApplyBlacklist();
  // The Trovela command's first step: RelayIP set to the relay of the message field.
  const std::string& TakeRelayOfMessage();
  // RelayIP set to the relay of the given message text (a send's own copy of the field).
  const std::string& TakeRelayOfMessage(std::string_view message);

  // Every "%IP%" in any case replaced by RelayIP, or by "unknown" when it is empty.
  std::string ExpandMacros(const std::string& text) const;

  // The destruction step: a missing mail program said (UseMAPI), then under one error trap
  // the sent-to list and the per-user settings. An error is shown with its own text; in the
  // trap it skips the steps after it. A missing mail program skips nothing. Returns false
  // when a step failed. Safe to call once; later calls do nothing.
  bool Shutdown();

  Settings& Config() { return *config_; }
  const Settings& Config() const { return *config_; }
  ReportState& State() { return state_; }
  const std::string& FileDialogFolder() const { return file_dialog_folder_; }

 private:
  ContactCache& Cache() const;

  ReportView& view_;
  UserNotifier& notifier_;
  ContactCache* contact_cache_ = nullptr;
  MailHandover* handover_ = nullptr;
  InvestigatorHost* host_ = nullptr;
  StatusLine* status_ = nullptr;
  std::unique_ptr<Settings> config_;
  ReportState state_;
  std::string file_dialog_folder_;
  bool shut_down_ = false;
};

}  // namespace tattlo
