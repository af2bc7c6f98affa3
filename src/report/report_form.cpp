// The report window's creation, show and destruction steps and its small commands.
#include "report/report_form.h"

#include <exception>
#include <stdexcept>

#include "contacts/contact_cache.h"
#include "mail/mail_handover.h"
#include "report/message_file.h"
#include "report/report_session.h"
#include "report/report_view.h"
#include "text/file_utils.h"
#include "ui/text_outputs.h"
#include "ui/user_notifier.h"

namespace tattlo {

Lines ListReportTemplates() { return FindFiles(".", kTemplateMask); }

int IndexOfIgnoringCase(const Lines& names, const std::string& name) {
  for (size_t i = 0; i < names.size(); ++i) {
    if (EqualsIgnoringCase(names[i], name)) return static_cast<int>(i);
  }
  return -1;
}

ReportForm::ReportForm(ReportSession& session, ReportView& view, UserNotifier& notifier,
                       StatusLine& status)
    : session_(session), view_(view), notifier_(notifier), status_(status) {}

ReportForm::~ReportForm() = default;

Settings& ReportForm::Config() { return session_.Config(); }
const Settings& ReportForm::Config() const { return session_.Config(); }

void ReportForm::Show() {
  Initialize();
  FillMailFields();
}

void ReportForm::Initialize() {
  // Reports that are to go to a mail program that is not there end the show step here.
  if (Config().Mail.UseMAPI && handover_ != nullptr && !handover_->Available()) {
    throw EHandoverUnavailable();
  }
  // The attachment dialog opens where the user last was, never in the program folder.
  file_dialog_folder_.clear();
  view_.SetRecipients("");
  view_.SetMessageText("");
  view_.SetAttachment("");
  const std::string sent_to = Config().AppPath + kSentToFileName;
  if (FileExists(sent_to)) view_.SetSentToItems(LoadLines(sent_to));
  const Lines names = ListReportTemplates();
  view_.SetTemplateNames(names);
  view_.SelectTemplate(IndexOfIgnoringCase(names, Config().Mail.DefaultFile));
}

void ReportForm::FillMailFields() {
  view_.SetSubject(Config().Mail.Subject);
  view_.SetCC(Config().Mail.CC);
  view_.SetBCC(Config().Mail.BCC);
}

void ReportForm::TemplateChanged() {
  const int index = view_.SelectedTemplate();
  const Lines names = view_.TemplateNames();
  if (index < 0 || index >= static_cast<int>(names.size())) return;
  Config().Mail.DefaultFile = names[static_cast<size_t>(index)];
  Config().LoadSettings();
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

void ReportForm::OpenMessage() {
  const auto path = notifier_.OpenFileDialog(message_dialog_folder_, kMessageFileFilter);
  if (path) LoadMessageFile(*path);
}

void ReportForm::LoadMessageFile(const std::string& path) {
  view_.SetMessageText(ReadMessageFile(path));
  const size_t slash = path.rfind('/');
  if (slash != std::string::npos) message_dialog_folder_ = path.substr(0, slash + 1);
  status_.SetStatus("Message loaded from " + path);
}

namespace {

// The addresses of a recipients text, lower-cased, without the brackets and quotes around
// them; other words ("Name" in "Name <address>") are left out.
Lines AddressesOf(const std::string& recipients) {
  Lines addresses;
  std::string word;
  auto end_word = [&] {
    if (word.find('@') != std::string::npos) addresses.push_back(LowerCased(word));
    word.clear();
  };
  for (char c : recipients) {
    if (c == ',' || c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '<' ||
        c == '>' || c == '"') {
      end_word();
    } else {
      word += c;
    }
  }
  end_word();
  return addresses;
}

std::string LowerListText(const std::string& path) {
  return FileExists(path) ? LowerCased(ReadTextFile(path)) : std::string();
}

}  // namespace

Lines ReportForm::CompletionItems() const {
  // The rule of finding addresses: an address is excluded when a list holds it, also as
  // part of a longer entry.
  const std::string excluded = LowerListText(Config().AppPath + kBlacklistFileName) + "\n" +
                               LowerListText(Config().AppPath + kBlocklistFileName);
  Lines offered;
  for (const std::string& item : view_.SentToItems()) {
    bool listed = false;
    for (const std::string& address : AddressesOf(item)) {
      listed = listed || excluded.find(address) != std::string::npos;
    }
    if (!listed) offered.push_back(item);
  }
  return offered;
}

void ReportForm::FindComplaintEmails(std::uint16_t level) {
  // A find waits on the network while the window stays live: a second one waits its turn.
  if (session_.Finding()) {
    status_.SetStatus(kTextSearchRunning);
    return;
  }
  std::shared_ptr<const std::string> message = view_.MessageSnapshot();
  const FoundContacts found = session_.FindContacts(message, level, view_.SelectedTemplate());
  view_.SetRecipients(found.recipients);
  found_for_ = std::move(message);
  found_recipients_ = found.recipients;
  found_registry_ = found.registry;
  status_.SetStatus(FindStatusText(found));
}

bool ReportForm::FoundForAnotherText(const ReportRequest& request) const {
  if (!found_for_ || found_recipients_.empty()) return false;
  if (Trimmed(request.recipients) != Trimmed(found_recipients_)) return false;  // the user's own
  return found_for_ != request.message && *found_for_ != *request.message;
}

SendOutcome ReportForm::SendReport() {
  // The recipients of a search still running would belong to the message being searched.
  if (session_.Finding()) {
    status_.SetStatus(kTextSearchRunning);
    return SendOutcome::kBusy;
  }
  ReportRequest request = MailFields();
  request.recipients = view_.Recipients();
  request.message = view_.MessageSnapshot();
  ReportSender& sender = session_.Sender();
  // A send that is refused or has no recipient needs no relay.
  if (!sender.Busy() && !Trimmed(request.recipients).empty()) {
    if (FoundForAnotherText(request) &&
        notifier_.MessageBox("Tattlo", kTextFoundForAnotherMessage, MessageIcon::kQuestion,
                             MessageButtons::kYesNo) != MessageResult::kYes) {
      status_.SetStatus(kTextNothingSent);
      return SendOutcome::kCancelled;
    }
    request.relay = session_.RelayOf(request.message);
    const bool found_for_this =
        found_for_ && (found_for_ == request.message || *found_for_ == *request.message);
    if (found_for_this) request.registry = found_registry_;
  }
  return sender.Send(request);
}

void ReportForm::ShowMessage(const std::string& text) { view_.SetMessageText(text); }

void ReportForm::ShowRecipients(const std::string& recipients) {
  view_.SetRecipients(recipients);
  // The run's recipients belong to the message it just showed.
  found_for_ = view_.MessageSnapshot();
  found_recipients_ = recipients;
  found_registry_.clear();
}

ReportRequest ReportForm::MailFields() const {
  ReportRequest fields;
  fields.origin = "window";
  fields.subject = view_.Subject();
  fields.cc = view_.CC();
  fields.bcc = view_.BCC();
  fields.attachment = view_.Attachment();
  return fields;
}

int ReportForm::TemplateIndex() const { return view_.SelectedTemplate(); }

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
  session_.Cache().PurgeAddress(*answer);
  AddToListFile(Config().AppPath + (black ? kBlacklistFileName : kBlocklistFileName), *answer);
  return true;
}

void ReportForm::ApplyBlacklist() {
  BusyCursor busy(view_);
  session_.Cache().ApplyBlacklists();
}

std::string ReportForm::RelayOfMessage() { return session_.RelayOf(view_.MessageSnapshot()); }

bool ReportForm::Shutdown() {
  if (shut_down_) return true;
  shut_down_ = true;
  bool sound = true;
  // A mail program that is not there is said again, and costs neither the sent-to list nor
  // the per-user settings.
  if (Config().Mail.UseMAPI && handover_ != nullptr && !handover_->Available()) {
    notifier_.MessageBox("Tattlo", EHandoverUnavailable().what(), MessageIcon::kError);
    sound = false;
  }
  try {
    SaveLines(Config().AppPath + kSentToFileName, view_.SentToItems());
    Config().SaveUserSettings();
  } catch (const std::exception& e) {
    notifier_.MessageBox("Tattlo", e.what(), MessageIcon::kError);
    return false;
  }
  return sound;
}

}  // namespace tattlo
