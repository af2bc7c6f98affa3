// The report window's creation, show and destruction steps and its small commands.
#include "report/report_form.h"

#include <algorithm>
#include <exception>
#include <set>
#include <stdexcept>

#include "contacts/contact_cache.h"
#include "mail/mail_handover.h"
#include "mail/recipient_list.h"
#include "report/feedback_report.h"
#include "report/message_file.h"
#include "report/report_session.h"
#include "report/report_view.h"
#include "text/file_utils.h"
#include "ui/text_outputs.h"
#include "ui/user_notifier.h"

namespace tattlo {

Lines ListReportTemplates(const std::string& app_path) {
  Lines names = FindFiles(".", kTemplateMask);
  if (!app_path.empty()) {
    for (const std::string& name : FindFiles(app_path, kTemplateMask)) {
      if (IndexOfIgnoringCase(names, name) < 0) names.push_back(name);
    }
  }
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return LowerCased(a) < LowerCased(b);
  });
  return names;
}

Lines AddressesIn(const std::string& recipients) {
  Lines addresses;
  std::set<std::string> seen;  // lower-cased
  std::string word;
  auto end_word = [&] {
    if (word.find('@') != std::string::npos && seen.insert(LowerCased(word)).second) {
      addresses.push_back(word);
    }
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
  // Older lists hold whole field texts ("a@x, b@y"): completing to one would add
  // recipients the user never typed, so each entry is read as its addresses.
  if (FileExists(sent_to)) view_.SetSentToItems(AddressesIn(ListText(LoadLines(sent_to))));
  const Lines names = ListReportTemplates(Config().AppPath);
  view_.SetTemplateNames(names);
  view_.SelectTemplate(IndexOfIgnoringCase(names, Config().Mail.DefaultFile));
}

void ReportForm::FillMailFields() {
  view_.SetSubject(Config().Mail.Subject);
  view_.SetCC(Config().Mail.CC);
  view_.SetBCC(Config().Mail.BCC);
}

MailDefaults ReportForm::CurrentMailDefaults() const {
  return {Config().Mail.Subject, Config().Mail.CC, Config().Mail.BCC};
}

void ReportForm::ApplyNewMailDefaults(const MailDefaults& before) {
  const MailDefaults now = CurrentMailDefaults();
  if (now.subject != before.subject && view_.Subject() == before.subject) {
    view_.SetSubject(now.subject);
  }
  if (now.cc != before.cc && view_.CC() == before.cc) view_.SetCC(now.cc);
  if (now.bcc != before.bcc && view_.BCC() == before.bcc) view_.SetBCC(now.bcc);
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
  // Only whole, new addresses (AddressesIn gives each once), at the top; those already
  // listed (in any case) keep their place. A fragment left in the field ("abuse@i") is no
  // one to complete to.
  Lines items = view_.SentToItems();
  Lines added;
  for (const std::string& address : AddressesIn(view_.Recipients())) {
    const size_t at = address.rfind('@');
    if (IsMailboxAddress(address) && address.find('.', at) != std::string::npos &&
        IndexOfIgnoringCase(items, address) < 0) {
      added.push_back(address);
    }
  }
  if (added.empty()) return;
  items.insert(items.begin(), added.begin(), added.end());
  view_.SetSentToItems(items);
}

namespace {

constexpr char kTextRecipientsCleared[] =
    "The recipients found for the previous message were cleared; Find complaint emails "
    "(Ctrl+F) finds those of this one.";

}  // namespace

void ReportForm::MessageChanged() {
  if (!found_for_ || found_recipients_.empty()) return;
  if (Trimmed(view_.Recipients()) != Trimmed(found_recipients_)) return;  // the user's own
  const std::shared_ptr<const std::string> message = view_.MessageSnapshot();
  if (HeaderBlockOf(*message) == HeaderBlockOf(*found_for_)) return;  // the same message, edited
  view_.SetRecipients("");
  found_recipients_.clear();
  found_registry_.clear();
  session_.Info().AppendInfo(kTextRecipientsCleared);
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
  view_.SetMessageText(ReadMessageFile(path, Config().MaxMessageBytes));
  MessageChanged();
  const size_t slash = path.rfind('/');
  if (slash != std::string::npos) message_dialog_folder_ = path.substr(0, slash + 1);
  status_.SetStatus("Message loaded from " + path);
}

namespace {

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
    for (const std::string& address : AddressesIn(item)) {
      listed = listed || excluded.find(LowerCased(address)) != std::string::npos;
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
  // A paused run's message goes (or is kept) as its file was while the field shows it as
  // loaded.
  if (paused_file_bytes_ && found_for_ && *found_for_ == *request.message) {
    request.file_bytes = paused_file_bytes_;
    request.file_name = paused_file_name_;
  }
  ReportSender& sender = session_.Sender();
  if (!sender.Busy() && Trimmed(request.recipients).empty()) {
    const SendOutcome outcome = sender.Send(request);
    if (outcome == SendOutcome::kBlankRecipients) {
      notifier_.MessageBox("Tattlo",
                           NotSentHeading(kTextBlankRecipients) + "\n" + kTextBlankRecipientsHint,
                           MessageIcon::kWarning);
      view_.FocusRecipients();
    }
    return outcome;
  }
  // A report of nothing, or of a text without the headers that say where it came from,
  // would tell the abuse desk nothing.
  if (const std::optional<std::string> fault =
          MessageTextFault(*request.message, Config().MaxMessageBytes);
      fault && !sender.Busy()) {
    const std::string reason = kTextNoMessage + *fault;
    notifier_.MessageBox("Tattlo", NotSentHeading(reason) + "\n" + kTextNoMessageHint,
                         MessageIcon::kWarning);
    status_.SetStatus(NotSentText(reason, ""));
    session_.Info().AppendInfo(NotSentText(reason, ""));
    return SendOutcome::kCancelled;
  }
  // A send that is refused needs no relay: an input that cannot go is said before any
  // registry is asked.
  if (!sender.Busy() && sender.LocalInputComplaint(request)) return sender.Send(request);
  if (!sender.Busy()) {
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

void ReportForm::ShowMessage(const std::string& text) {
  paused_file_bytes_.reset();
  view_.SetMessageText(text);
}

void ReportForm::ShowPausedFile(std::shared_ptr<const std::string> bytes,
                                const std::string& name) {
  paused_file_bytes_ = std::move(bytes);
  paused_file_name_ = name;
}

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
  // The lists keep whole addresses out of reports; anything else would keep out nothing.
  const std::string address = Trimmed(*answer);
  if (!IsMailboxAddress(address) || address.find('@') == std::string::npos) {
    notifier_.MessageBox("Tattlo",
                         "\"" + address + "\" is not an e-mail address; nothing was added to the " +
                             (black ? "blacklist." : "blocklist."),
                         MessageIcon::kWarning);
    return false;
  }
  BusyCursor busy(view_);
  session_.Cache().PurgeAddress(address);
  AddToListFile(Config().AppPath + (black ? kBlacklistFileName : kBlocklistFileName), address);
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
