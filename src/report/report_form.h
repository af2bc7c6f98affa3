// The report window's logic without the window: settings, state, template list, sent-to
// list, the mail fields and the creation and destruction steps.
#pragma once

#include <memory>
#include <string>

#include "app/report_state.h"
#include "config/settings.h"
#include "text/text.h"

namespace tattlo {

class ReportView;
class UserNotifier;

inline constexpr char kTemplateMask[] = "*Report.txt";
inline constexpr char kSentToFileName[] = "SentTo.txt";
inline constexpr char kUnprocessableFolderName[] = "UnProcessableSpam/";
inline constexpr char kAttachmentFilter[] =
    "All Files|*.*|Zip Files|*.Zip|Executable Files|*.Exe";

// The names of the report templates in the current directory.
Lines ListReportTemplates();

// The position of a name in a list without regard to case, or -1.
int IndexOfIgnoringCase(const Lines& names, const std::string& name);

class ReportForm {
 public:
  // The creation step: the settings object, an empty state, the "UnProcessableSpam" folder
  // (a failure to create it is ignored).
  ReportForm(const std::string& app_path, ReportView& view, UserNotifier& notifier);
  ~ReportForm();

  ReportForm(const ReportForm&) = delete;
  ReportForm& operator=(const ReportForm&) = delete;

  // The show step: Initialize, then FillMailFields.
  void Show();
  void Initialize();
  void FillMailFields();

  // The template list's selection changed.
  void TemplateChanged();
  // The input focus left the recipients field.
  void RecipientsExit();
  // The browse button of the attachment field.
  void BrowseFile();

  // Every "%IP%" in any case replaced by RelayIP, or by "unknown" when it is empty.
  std::string ExpandMacros(const std::string& text) const;

  // The destruction step under one error trap: the sent-to list, then the per-user
  // settings. An error is shown with its own text and skips the steps after it. Returns
  // false when a step failed. Safe to call once; later calls do nothing.
  bool Shutdown();

  TConfig& Config() { return *config_; }
  const TConfig& Config() const { return *config_; }
  ReportState& State() { return state_; }
  const std::string& FileDialogFolder() const { return file_dialog_folder_; }

 private:
  ReportView& view_;
  UserNotifier& notifier_;
  std::unique_ptr<TConfig> config_;
  ReportState state_;
  std::string file_dialog_folder_;
  bool shut_down_ = false;
};

}  // namespace tattlo
