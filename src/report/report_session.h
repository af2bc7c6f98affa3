// One report session: the settings, the contact cache, the investigation service, the mail
// hand-over and the sender, put together in one place. The desktop program, tattlo-cli, the
// tests and the benchmarks all build their reports on it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "bulk/source_progress.h"
#include "analysis/relay.h"
#include "config/settings.h"
#include "contacts/cache_registry_budget.h"
#include "contacts/contact_cache.h"
#include "history/report_history.h"
#include "investigate/investigation.h"
#include "mail/mail_handover.h"
#include "report/report_sender.h"

namespace tattlo {

class Clock;
class InfoLines;
class StatusLine;
class UserNotifier;

// Where the session's parts speak to the user: message boxes, the report status line and
// the info lines of a send.
struct SessionPorts {
  UserNotifier& notifier;
  StatusLine& status;
  InfoLines& info;
};

// Where the session keeps its cache; tests and benchmarks give their own.
struct SessionFiles {
  // The cache file; empty for "Tattlo.db" in the current folder.
  std::string cache_path;
  const Clock* clock = nullptr;
};

// Levels of the find commands.
inline constexpr std::uint16_t kFindLevel = 0;
inline constexpr std::uint16_t kFindHarderLevel = 2;

// What finding a message's contacts gives.
struct FoundContacts {
  std::string relay;       // empty when the headers name none
  std::string recipients;  // the complaint addresses, comma-separated
  // Why there are no recipients for a relay: the error of the search's last failed
  // question, or empty when every registry answered and none gave an address.
  std::string error;
  // A registry's limit stopped the find (`error` says which and until when): the message
  // was not looked up and is to be tried again later.
  bool limited = false;
  // The registry that answered for the relay in this find; empty when the addresses came
  // from the cache (or from no registry).
  std::string registry = {};
  // Why the relay walk stopped before reading every field it would (RelayWalkEnd); empty
  // when it did not.
  std::string walk_stopped = {};
};

// What a find says in the status line: "Found 2 complaint addresses for <relay> (RIPE)"
// when it found addresses (the registry named when one answered),
// else "No relay found in the headers" or "No complaint address found for <relay>: " and
// the error or "the registries gave none"; a find stopped by a registry's limit before
// its relay was known: "Relay not found: " and the limit.
std::string FindStatusText(const FoundContacts& found);

class ReportSession {
 public:
  // Reads the settings of the program folder and makes its "UnProcessableSpam" folder (a
  // failure to make it is ignored: keeping a message then says why it failed).
  ReportSession(const std::string& app_path, SessionPorts ports, SessionFiles files = {});
  ~ReportSession();
  ReportSession(const ReportSession&) = delete;
  ReportSession& operator=(const ReportSession&) = delete;

  Settings& Config() { return config_; }
  const Settings& Config() const { return config_; }
  ContactCache& Cache() { return cache_; }
  RegistryBudget& Budget() { return budget_; }
  Investigation& Investigator() { return investigation_; }
  MailHandover& Handover() { return handover_; }
  ReportSender& Sender() { return sender_; }
  ReportHistory& History() { return history_; }
  // What mailbox runs remember between them (kept messages, UIDVALIDITY).
  SourceProgress& MailboxProgress() { return mailbox_progress_; }
  InfoLines& Info() { return info_; }

  // The relay of a message. The relay found last for the same text is given again without
  // a second walk; any other text is walked, and its relay becomes the one found last.
  std::string RelayOf(const std::shared_ptr<const std::string>& message,
                      const RelayExplainer& explain = {});
  // The relay of a message, walked afresh, and its complaint addresses at `level` (through
  // the cache); the lookup is counted under the template's index (-1 for none).
  FoundContacts FindContacts(const std::shared_ptr<const std::string>& message, std::uint16_t level,
                             int template_index);
  // The relay found last (for any message); empty before the first.
  const std::string& LastRelay() const { return found_text_; }
  // Why the last walk stopped early (RelayWalkEnd); empty when it did not.
  const std::string& LastWalkStopped() const { return walk_end_.stopped; }
  // True while FindContacts waits on the network (the windows stay live meanwhile).
  bool Finding() const { return finding_ > 0; }

 private:
  void WalkRelay(const std::shared_ptr<const std::string>& message, const RelayExplainer& explain);

  Settings config_;
  InfoLines& info_;
  MailHandover handover_;
  Investigation investigation_;
  ContactCache cache_;
  // Counted in the cache file; every registry question of the investigation passes it.
  CacheRegistryBudget budget_;
  // The reports sent, in the cache file.
  ReportHistory history_;
  SourceProgress mailbox_progress_{cache_};
  ReportSender sender_;
  // The message whose relay was found last, and that relay (empty text for none).
  std::shared_ptr<const std::string> found_for_;
  std::optional<IpAddress> found_relay_;
  std::string found_text_;
  RelayWalkEnd walk_end_;
  int finding_ = 0;
};

}  // namespace tattlo
