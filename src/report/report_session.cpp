// The report session's parts and the relay it found last.
#include "report/report_session.h"

#include <algorithm>

#include "contacts/relay_checks.h"
#include "bulk/kept_messages.h"
#include "text/file_utils.h"
#include "text/text.h"

namespace tattlo {

ReportSession::ReportSession(const std::string& app_path, SessionPorts ports, SessionFiles files)
    : config_(app_path),
      info_(ports.info),
      investigation_(config_, ports.status),
      cache_(config_.AppPath, ports.notifier, investigation_,
             files.clock != nullptr ? *files.clock : ContactCache::DefaultClock(),
             files.cache_path),
      budget_(cache_, config_,
              files.clock != nullptr ? *files.clock : ContactCache::DefaultClock()),
      history_(cache_, files.clock != nullptr ? *files.clock : ContactCache::DefaultClock()),
      sender_(config_, ports.notifier, ports.info, ports.status, handover_) {
  investigation_.SetBudget(&budget_);
  sender_.SetHistory(&history_);
  ForceDirectories(config_.AppPath + kUnprocessableFolderName);
}

ReportSession::~ReportSession() { investigation_.SetBudget(nullptr); }

std::string ReportSession::RelayOf(const std::shared_ptr<const std::string>& message,
                                   const RelayExplainer& explain) {
  const bool same = found_for_ && (found_for_ == message || *found_for_ == *message);
  if (!same || explain) WalkRelay(message, explain);
  return found_text_;
}

void ReportSession::WalkRelay(const std::shared_ptr<const std::string>& message,
                              const RelayExplainer& explain) {
  walk_end_ = RelayWalkEnd();
  found_relay_ =
      FindRelayIP(*message, config_, found_text_, cache_, investigation_, explain, &walk_end_);
  found_for_ = message;
  found_text_ = found_relay_ ? found_relay_->Text() : std::string();
}

namespace {

std::string FoundText(const FoundContacts& found) {
  if (!found.recipients.empty()) {
    // Says what the find found, never that a report went: nothing is sent until Send.
    // A find joins its addresses with commas.
    const size_t count = static_cast<size_t>(
        std::count(found.recipients.begin(), found.recipients.end(), ',') + 1);
    std::string text = "Found " + std::to_string(count) +
                       (count == 1 ? " complaint address for " : " complaint addresses for ") +
                       found.relay;
    if (!found.registry.empty()) text += " (" + found.registry + ")";
    return text;
  }
  if (found.relay.empty() && found.limited) return "Relay not found: " + found.error;
  if (found.relay.empty()) return "No relay found in the headers";
  // A socket error's text has two lines; the status line has one: each run of line breaks
  // becomes one blank.
  const std::string_view reason =
      found.error.empty() ? std::string_view("the registries gave none") : found.error;
  std::string why;
  bool at_break = false;
  for (const char c : reason) {
    if (c == '\r' || c == '\n') {
      at_break = true;
      continue;
    }
    if (at_break && !why.empty()) why += ' ';
    at_break = false;
    why += c;
  }
  return "No complaint address found for " + found.relay + ": " + Trimmed(why);
}

}  // namespace

std::string FindStatusText(const FoundContacts& found) {
  std::string text = FoundText(found);
  // A walk cut short says so: the relay may lie below the fields it read.
  if (!found.walk_stopped.empty()) {
    text += (found.relay.empty() && !found.limited ? ": " : "; ") + found.walk_stopped;
  }
  return text;
}

FoundContacts ReportSession::FindContacts(const std::shared_ptr<const std::string>& message,
                                          std::uint16_t level, int template_index) {
  struct Finding {
    int& count;
    explicit Finding(int& c) : count(c) { ++count; }
    ~Finding() { --count; }
    Finding(const Finding&) = delete;
    Finding& operator=(const Finding&) = delete;
  } finding{finding_};
  // Relay discovery and the registry search ask the first registry the same question.
  const Investigation::SameLookup same_lookup(investigation_);
  FoundContacts found;
  const unsigned limits_before = investigation_.LimitsReached();
  const auto limited = [&] {
    if (investigation_.LimitsReached() == limits_before) return false;
    found.limited = true;
    found.recipients.clear();
    found.error = investigation_.LastLimit();
    return true;
  };
  // Walked afresh: a registry that did not answer last time may answer now.
  WalkRelay(message, {});
  found.relay = found_text_;
  found.walk_stopped = walk_end_.stopped;
  // No relay: nothing to ask about and nothing to count; the caller keeps the message. A
  // relay not found because a registry could not be asked is not known to be missing.
  if (!found_relay_) {
    limited();
    return found;
  }
  // Without a selection the statistics get the index -1, stored as its unsigned image.
  found.recipients =
      cache_.LookupContacts(*found_relay_, level, static_cast<std::uint16_t>(template_index));
  if (limited()) return found;
  found.registry = investigation_.RegistryOf(found.relay);
  // An empty list is never served from the cache: it comes from the search just made.
  if (found.recipients.empty()) found.error = investigation_.LastSearchError();
  return found;
}

}  // namespace tattlo
