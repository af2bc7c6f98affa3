// The investigation window's commands: each opens a result tab and fills it when its
// network call returns.
#include "investigate/investigation_form.h"

#include <exception>

#include "config/settings.h"
#include "investigate/investigation.h"
#include "investigate/investigation_view.h"
#include "investigate/trace_names.h"
#include "investigate/trace_route.h"
#include "net/anti_freeze.h"
#include "net/icmp_echo_client.h"
#include "net/socket_stack.h"
#include "net/whois_client.h"
#include "text/file_utils.h"
#include "ui/user_notifier.h"

namespace tattlo {

namespace {

constexpr char kDisconnected[] = "Disconnected";

void ProcessPendingMessages() {
  if (AntiFreeze* pump = AntiFreeze::Usable()) pump->Process();
}

}  // namespace

std::string ForTextArea(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
      continue;
    }
    // A run of CRs ending in LF is one line end; a CR before anything else is one too.
    size_t end = i;
    while (end + 1 < text.size() && text[end + 1] == '\r') ++end;
    if (end + 1 < text.size() && text[end + 1] == '\n') {
      out += '\n';
      i = end + 1;
    } else {
      out += '\n';
    }
  }
  return out;
}

ResultTitle ResultTabTitle(std::string_view caption, std::string_view address,
                           std::string_view server) {
  std::string whole(caption);
  std::string cut(caption);
  const std::string typed = Trimmed(std::string(address));
  if (!typed.empty()) {
    whole += " " + typed;
    cut += " " + (typed.size() <= kTitleAddressLength
                      ? typed
                      : typed.substr(0, kTitleAddressLength - 3) + "...");
  }
  if (!server.empty()) {
    whole += " @" + std::string(server);
    cut += " @" + std::string(server);
  }
  return {cut, whole};
}

// Counts a command as running for as long as it waits, so the window outlives it. Every
// command ends on a final status: the error that ended it, else "Disconnected".
class InvestigationForm::CommandScope {
 public:
  explicit CommandScope(InvestigationForm& form)
      : form_(form), failures_(form.investigation_.Failures()) {
    ++form_.running_;
  }
  ~CommandScope() { --form_.running_; }
  // The command succeeded as far as it knows: unless the service said a failure in the
  // status line meanwhile, the status line says the command is done.
  void Done() {
    if (form_.investigation_.Failures() == failures_) form_.status_.SetStatus(kDisconnected);
  }
  // The command failed with `error`: its first line is the last status.
  void Failed(const std::exception& error) {
    const std::string text = error.what();
    form_.status_.SetStatus(text.substr(0, text.find_first_of("\r\n")));
  }
  CommandScope(const CommandScope&) = delete;
  CommandScope& operator=(const CommandScope&) = delete;

 private:
  InvestigationForm& form_;
  unsigned failures_;
};

InvestigationForm::InvestigationForm(const Settings& config, Investigation& investigation,
                                     RecipientsField& report, InvestigationView& view,
                                     StatusLine& status, UserNotifier& notifier)
    : config_(config),
      investigation_(investigation),
      report_(report),
      view_(view),
      status_(status),
      notifier_(notifier),
      echo_(std::make_unique<IcmpEchoClient>()),
      names_(std::make_unique<InvestigationTraceNames>(investigation_)),
      trace_(std::make_unique<TraceRoute>(*echo_, *names_, status)) {
  investigation_.SetStatusLine(status);
}

InvestigationForm::~InvestigationForm() { investigation_.DropStatusLine(status_); }

Lines InvestigationForm::WhoisHostList() const {
  const std::string path = config_.AppPath + kWhoisListFileName;
  if (!FileExists(path)) return {};
  // Empty lines are kept: the list shows the file as it is.
  return SplitLines(ReadTextFile(path));
}

const std::string& InvestigationForm::InitialWhoisHost() const { return config_.DefaultWhoisHost; }

bool InvestigationForm::Busy() const {
  return running_ > 0 || investigation_.Busy() || trace_->Busy();
}

void InvestigationForm::MagicWhois() {
  CommandScope running(*this);
  // Named as on the toolbar, as the tabs of WhoIs are titled "whois".
  auto page = view_.AddTextTab(ResultTabTitle("Magic whois", view_.Url()));
  try {
    status_.SetStatus("Searching " + config_.DefaultWhoisName + "...");
    ProcessPendingMessages();
    page->SetText(ForTextArea(investigation_.SearchRegistries(view_.Url(), RegistryMode::kPlain)));
    running.Done();
  } catch (const std::exception& e) {
    running.Failed(e);
    ProcessPendingMessages();
    notifier_.MessageBox(kInvestigationTitle,
                         "Error occurred when attempting to contact WHOIS server " +
                             investigation_.Whois().Host + ".  Full error message:\n\n" + e.what(),
                         MessageIcon::kError);
  }
}

void InvestigationForm::TraceRouteCommand() {
  CommandScope running(*this);
  auto table = view_.AddTraceTab(ResultTabTitle("TraceRoute", view_.Url()));
  // The trace says its own last word: "Disconnected", or what stopped it.
  trace_->Run(view_.Url(), *table);
}

void InvestigationForm::WhoIs() {
  CommandScope running(*this);
  const std::string host = view_.WhoisHost();
  auto page = view_.AddTextTab(
      ResultTabTitle("whois", Trimmed(view_.Args() + " " + view_.Url()), Trimmed(host)));
  status_.SetStatus("Searching " + host + "...");
  try {
    // The name is resolved as typed; only the whole question is trimmed.
    const std::string address = SocketStackUse()->HostByName(view_.Url());
    const std::string question = Trimmed(view_.Args() + " " + address);
    page->SetText(ForTextArea(ToDisplayLineEnds(investigation_.AskWhois(host, question))));
  } catch (const std::exception& e) {
    running.Failed(e);
    throw;  // the window shows the whole text
  }
  running.Done();
}

void InvestigationForm::IPBlock() {
  CommandScope running(*this);
  const std::string host = view_.WhoisHost();
  auto page = view_.AddTextTab(ResultTabTitle("IP Block", view_.Url(), Trimmed(host)));
  status_.SetStatus("Searching " + host + "...");
  try {
    page->SetText(ForTextArea(investigation_.IPBlockLookup(view_.Url(), host)));
  } catch (const std::exception& e) {
    running.Failed(e);
    throw;
  }
  running.Done();
}

void InvestigationForm::Abuse() {
  CommandScope running(*this);
  auto page = view_.AddTextTab(ResultTabTitle("Abuse", view_.Url()));
  status_.SetStatus("Searching " + config_.AbuseWhoisHost + "...");
  // Without a name to ask about the tab stays empty: the status line says why.
  try {
    page->SetText(ForTextArea(investigation_.AbuseContactLookup(view_.Url())));
  } catch (const std::exception& e) {
    running.Failed(e);
    throw;
  }
  running.Done();
}

void InvestigationForm::PasteEmail() {
  const auto clipboard = view_.ClipboardText();
  if (!clipboard) return;
  std::string recipients = report_.Recipients();
  if (!recipients.empty()) recipients += ",";
  report_.SetRecipients(recipients + Trimmed(*clipboard));
}

void InvestigationForm::PasteEmailHard() {
  report_.SetRecipients("");
  PasteEmail();
}

bool InvestigationForm::DeleteTab() {
  if (view_.TabCount() <= 0) return false;
  view_.DeleteActiveTab();
  return true;
}

}  // namespace tattlo
