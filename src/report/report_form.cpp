// The report window's creation, show and destruction steps and its small commands.
#include "report/report_form.h"

#include <exception>
#include <stdexcept>

#include "contacts/contact_cache.h"
#include "contacts/relay_checks.h"
#include "mail/mail_handover.h"
#include "report/report_view.h"
#include "text/file_utils.h"
#include "text/text_outputs.h"
#include "text/user_notifier.h"

namespace tattlo {

Lines ListReportTemplates() { return FindFiles(".", kTemplateMask); }

int IndexOfIgnoringCase(const Lines& names, const std::string& name) {
  for (size_t i = 0; i < names.size(); ++i) {
    if (EqualsIgnoringCase(names[i], name)) return static_cast<int>(i);
  }
  return -1;
}

ReportForm::ReportForm(const std::string& app_path, ReportView& view, UserNotifier& notifier)
    : view_(view), notifier_(notifier), config_(std::make_unique<Settings>(app_path)) {
  state_.UnprocessedFiles.clear();
  state_.BulkActive = false;
  state_.ForwardingUnprocessed = false;
  ForceDirectories(config_->AppPath + kUnprocessableFolderName);
}

ReportForm::~ReportForm() = default;

void ReportForm::Show() {
  Initialize();
  FillMailFields();
}

void ReportForm::Initialize() {
  // Reports that are to go to a mail program that is not there end the show step here.
  if (config_->Mail.UseMAPI && handover_ != nullptr && !handover_->Available()) {
    throw EHandoverUnavailable();
  }
  file_dialog_folder_ = config_->AppPath;
  view_.SetRecipients("");
  view_.SetMessageText("");
  view_.SetAttachment("");
  const std::string sent_to = config_->AppPath + kSentToFileName;
  if (FileExists(sent_to)) view_.SetSentToItems(LoadLines(sent_to));
  const Lines names = ListReportTemplates();
  view_.SetTemplateNames(names);
  view_.SelectTemplate(IndexOfIgnoringCase(names, config_->Mail.DefaultFile));
}

void ReportForm::FillMailFields() {
  view_.SetSubject(config_->Mail.Subject);
  view_.SetCC(config_->Mail.CC);
  view_.SetBCC(config_->Mail.BCC);
}

void ReportForm::TemplateChanged() {
  const int index = view_.SelectedTemplate();
  const Lines names = view_.TemplateNames();
  if (index < 0 || index >= static_cast<int>(names.size())) return;
  config_->Mail.DefaultFile = names[static_cast<size_t>(index)];
  config_->LoadSettings();
  FillMailFields();
}

void ReportForm::RememberRecipients() {
  const std::string text = view_.Recipients();
  Lines items = view_.SentToItems();
  if (text.empty() || Contains(ListText(items), text)) return;
  items.insert(items.begin(), text);
  view_.SetSentToItems(items);
}

void ReportForm::BrowseFile() {
  auto path = notifier_.OpenFileDialog(file_dialog_folder_, kAttachmentFilter);
  if (!path) return;
  if (FileExists(*path)) {
    view_.SetAttachment(*path);
  } else {
    notifier_.MessageBox("Tattlo", *path + " does not exist.");
  }
}

void ReportForm::Attach(ContactCache& contact_cache, InvestigatorHost& host, StatusLine& status) {
  contact_cache_ = &contact_cache;
  host_ = &host;
  status_ = &status;
}

ContactCache& ReportForm::Cache() const {
  if (!contact_cache_)
    throw std::logic_error("The contact cache is not attached to the report window.");
  return *contact_cache_;
}

void ReportForm::FindComplaintEmails(std::uint16_t level) {
  ContactCache& contact_cache = Cache();
  const std::string address =
      FindRelayIP(view_.MessageText(), *config_, state_, contact_cache, *host_);
  const int selected = view_.SelectedTemplate();
  // Without a selection the statistics get the index -1, stored as its unsigned image.
  const auto index = static_cast<std::uint16_t>(selected);
  view_.SetRecipients(contact_cache.LookupContacts(address, level, index));
  // Read after the lookup: a cached answer leaves the address of the last search.
  status_->SetStatus("Finished " + state_.RelayIP + " report");
}

namespace {

// Restores the normal cursor however the command ends.
class BusyCursor {
 public:
  explicit BusyCursor(ReportView& view) : view_(view) { view_.ShowBusy(true); }
  ~BusyCursor() { view_.ShowBusy(false); }
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;

 private:
  ReportView& view_;
};

}  // namespace

bool ReportForm::AddToExclusionList(ExclusionList list) {
  const bool black = list == ExclusionList::kBlacklist;
  const auto answer = notifier_.InputBox(
      black ? "Blacklist EMail" : "Blocklist EMail",
      black ? "Enter EMail address to blacklist" : "Enter EMail address to blocklist", "");
  if (!answer || answer->empty()) return false;
  BusyCursor busy(view_);
  Cache().PurgeAddress(*answer);
  AddToListFile(config_->AppPath + (black ? kBlacklistFileName : kBlocklistFileName), *answer);
  return true;
}

void ReportForm::ApplyBlacklist() {
  BusyCursor busy(view_);
  Cache().ApplyBlacklists();
}

const std::string& ReportForm::TakeRelayOfMessage() {
  return TakeRelayOfMessage(view_.MessageText());
}

const std::string& ReportForm::TakeRelayOfMessage(std::string_view message) {
  state_.RelayIP = FindRelayIP(message, *config_, state_, Cache(), *host_);
  return state_.RelayIP;
}

std::string ReportForm::ExpandMacros(const std::string& text) const {
  static constexpr std::string_view kMacro = "%ip%";
  const std::string value = state_.RelayIP.empty() ? "unknown" : state_.RelayIP;
  const std::string lower = LowerCased(text);
  std::string out;
  size_t pos = 0;
  for (size_t hit = lower.find(kMacro); hit != std::string::npos; hit = lower.find(kMacro, pos)) {
    out.append(text, pos, hit - pos);
    out += value;
    pos = hit + kMacro.size();
  }
  out.append(text, pos, std::string::npos);
  return out;
}

bool ReportForm::Shutdown() {
  if (shut_down_) return true;
  shut_down_ = true;
  bool sound = true;
  // A mail program that is not there is said again, and costs neither the sent-to list nor
  // the per-user settings.
  if (config_->Mail.UseMAPI && handover_ != nullptr && !handover_->Available()) {
    notifier_.MessageBox("Tattlo", EHandoverUnavailable().what(), MessageIcon::kError);
    sound = false;
  }
  try {
    SaveLines(config_->AppPath + kSentToFileName, view_.SentToItems());
    state_.UnprocessedFiles.clear();
    config_->SaveUserSettings();
  } catch (const std::exception& e) {
    notifier_.MessageBox("Tattlo", e.what(), MessageIcon::kError);
    return false;
  }
  return sound;
}

}  // namespace tattlo
