// The investigation window's logic without the window: it shows the session's investigation
// service, owns the ICMP echo client and the trace route, and runs the window's commands.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "text/text.h"
#include "ui/text_outputs.h"

namespace tattlo {

class IcmpEchoClient;
class Investigation;
class InvestigationTraceNames;
class InvestigationView;
class RecipientsField;
class Settings;
class TraceRoute;
class UserNotifier;

inline constexpr char kWhoisListFileName[] = "WhoisList.txt";
// The investigation window's name, in its title bar and on its message boxes.
inline constexpr char kInvestigationTitle[] = "Investigate an address";

// Text as a text area shows it: every line end (CR LF, LF, a lone CR, and the CR CR LF
// that marking line ends twice gives) becomes one LF.
std::string ForTextArea(std::string_view text);

struct ResultTitle;

// The longest address a tab's title shows whole; a longer one is cut, and the tooltip
// holds all of it.
inline constexpr std::size_t kTitleAddressLength = 40;

// A result tab's title: the command's caption, the address as typed (trimmed) and, for the
// questions to a chosen whois server, its name ("IP Block 192.0.2.1 @whois.ripe.net"), so
// that the tabs of several commands and addresses stay apart.
ResultTitle ResultTabTitle(std::string_view caption, std::string_view address,
                           std::string_view server = {});

class InvestigationForm {
 public:
  // `status` is the investigation window's status line, given to the service while this
  // form lives; `report` is the report window's recipients field.
  InvestigationForm(const Settings& config, Investigation& investigation, RecipientsField& report,
                    InvestigationView& view, StatusLine& status, UserNotifier& notifier);
  ~InvestigationForm();
  InvestigationForm(const InvestigationForm&) = delete;
  InvestigationForm& operator=(const InvestigationForm&) = delete;

  // The whois host list: the lines of "WhoisList.txt" in the program folder, or none.
  Lines WhoisHostList() const;
  // The text the whois host box starts with: the first whois server asked.
  const std::string& InitialWhoisHost() const;

  void MagicWhois();
  void TraceRouteCommand();
  void WhoIs();
  void IPBlock();
  void Abuse();
  void PasteEmail();
  void PasteEmailHard();
  // Returns false when there was no tab to delete.
  bool DeleteTab();

  Investigation& Investigator() { return investigation_; }
  TraceRoute& Trace() { return *trace_; }
  IcmpEchoClient& Echo() { return *echo_; }

  // True while a command of this window or a network call of the investigation service
  // waits; the window must outlive it.
  bool Busy() const;

 private:
  class CommandScope;

  const Settings& config_;
  Investigation& investigation_;
  RecipientsField& report_;
  InvestigationView& view_;
  StatusLine& status_;
  UserNotifier& notifier_;
  std::unique_ptr<IcmpEchoClient> echo_;
  std::unique_ptr<InvestigationTraceNames> names_;
  std::unique_ptr<TraceRoute> trace_;
  int running_ = 0;
};

}  // namespace tattlo
