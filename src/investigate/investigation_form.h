// The investigation window's logic without the window: it owns the investigation object, the
// ICMP echo client and the trace route on them, and runs the window's commands.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "text/text.h"
#include "text/text_outputs.h"

namespace tattlo {

class IcmpEchoClient;
class Investigation;
class InvestigationTraceNames;
class ReportView;
class Settings;
class TraceRoute;
class InvestigationView;
class UserNotifier;
struct ReportState;

inline constexpr char kWhoisListFileName[] = "WhoisList.txt";

// Text as a text area shows it: every line end (CR LF, LF, a lone CR, and the CR CR LF
// that marking line ends twice gives) becomes one LF.
std::string ForTextArea(std::string_view text);

class InvestigationForm {
 public:
  // `status` is the investigation window's status line, `report_status` and `report` the
  // report window's.
  InvestigationForm(const Settings& config, ReportState& state, ReportView& report,
                    StatusLine& report_status, InvestigationView& view, StatusLine& status,
                    UserNotifier& notifier);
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

  Investigation& Investigator() { return *investigation_; }
  TraceRoute& Trace() { return *trace_; }
  IcmpEchoClient& Echo() { return *echo_; }

  // True while a command of this window or a network call of its investigation object
  // waits; the window must outlive it.
  bool Busy() const;

 private:
  class CommandScope;

  const Settings& config_;
  ReportView& report_;
  InvestigationView& view_;
  StatusLine& status_;
  UserNotifier& notifier_;
  std::unique_ptr<Investigation> investigation_;
  std::unique_ptr<IcmpEchoClient> echo_;
  std::unique_ptr<InvestigationTraceNames> names_;
  std::unique_ptr<TraceRoute> trace_;
  int running_ = 0;
};

}  // namespace tattlo
