// The investigation service: owns the whois client and the responsiveness pump, and runs the
// registry-referral whois search and the abuse-contact lookup on them. The report session
// owns the one service; relay discovery, the contact cache and the investigation window
// use it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ui/text_outputs.h"

namespace tattlo {

class AntiFreeze;
class RegistryBudget;
class Settings;
class TattloError;
class WhoisClient;

enum class RegistryMode { kPlain = 0, kDetailed = 1 };

// Every LF becomes CR LF, whether or not a CR stands before it.
std::string ToDisplayLineEnds(std::string_view text);

// The registry a first whois answer refers to, by the markers the registries write: RIPE
// before APNIC before LACNIC when an answer names several.
enum class RegistryReferral { kNone, kRipe, kApnic, kLacnic };
RegistryReferral ReferralIn(std::string_view answer);

// Why the abuse-contact service is not asked about `name`, the host name found for the
// user's `input`: no name at all, "No rDNS" (the reverse lookup failed) or a text with
// blanks or control characters; empty when `name` is a real name to ask about.
std::string AbuseServiceRefusal(const std::string& input, const std::string& name);

class Investigation {
 public:
  // `report_status` is the report window's status line.
  Investigation(const Settings& config, StatusLine& report_status);
  ~Investigation();
  Investigation(const Investigation&) = delete;
  Investigation& operator=(const Investigation&) = delete;

  // The complaint addresses of a relay address, from the abuse-contact service and the
  // registries; reuses the answers of the previous search when it was for the same address.
  std::string SearchContacts(const std::string& ip, std::uint16_t level);
  // The last answer of the referral chain that starts at DefaultWhoisHost; empty on error.
  std::string SearchRegistries(const std::string& input, RegistryMode mode);
  // The abuse-contact service's answer for a host name (an IPv4 or IPv6 address is
  // reverse-resolved first); empty on error and for the name "DEFAULT". Only a real name
  // is asked about: without one the answer is empty and AbuseRefusal() says why.
  std::string AbuseContactLookup(const std::string& input);
  // Why the last AbuseContactLookup asked nothing; empty when it asked.
  const std::string& AbuseRefusal() const { return abuse_refusal_; }
  // True when the first whois server says the address is held by IANA. Reserved IPv6
  // space (documentation, unique local, link local, ...) is answered without a question;
  // an IPv4-mapped address is asked as its dotted quad.
  bool IsIanaAddress(const std::string& address);
  // The same, but nothing when the question failed (its error is in the status line).
  std::optional<bool> AskIanaHolds(const std::string& address);
  // The address's host name, or "No rDNS".
  std::string ReverseName(const std::string& address) const;
  // The IP block question ("-a" for the RIPE server, else "+") to `whois_host`; socket
  // errors go to the status line and give an empty answer.
  std::string IPBlockLookup(const std::string& input, const std::string& whois_host);

  // One question to one whois server, as asked; errors pass to the caller.
  std::string AskWhois(const std::string& host, const std::string& question);

  WhoisClient& Whois() { return *whois_; }
  AntiFreeze& Pump() { return *pump_; }
  // The investigation window's status line while one is open; texts go nowhere without.
  StatusLine& Status() { return *status_; }
  void SetStatusLine(StatusLine& status) { status_ = &status; }
  // The window's status line goes with its window; another window's stays.
  void DropStatusLine(const StatusLine& status);
  // The abuse-contact service's and the registries' answers of the last search.
  const std::string& LastAbuseAnswer() const { return abuse_text_; }
  const std::string& LastWhoisAnswer() const { return whois_text_; }
  // The error of the last question of the last contact search that failed; empty when
  // every question of that search was answered.
  const std::string& LastSearchError() const { return last_error_; }
  // The registry whose answer the last registry search for `address` ended with ("ARIN",
  // "RIPE", "APNIC", "JPNIC", "LACNIC", "BRNIC"); empty when the last search was for
  // another address or failed.
  std::string RegistryOf(const std::string& address) const;
  // The answers kept for the next search of the same address are dropped.
  void ForgetAnswers() { has_answers_ = false; }

  // Every question to a registry passes `budget` (none: nothing is counted). A refusal in a
  // registry's answer is recognised either way.
  void SetBudget(RegistryBudget* budget) { budget_ = budget; }
  // Waits out a registry's per-minute pace; by default the windows are served meanwhile.
  // Tests give their own, so that no test sleeps a minute.
  using BudgetWait = std::function<void(std::chrono::seconds)>;
  void SetBudgetWait(BudgetWait wait) { budget_wait_ = std::move(wait); }
  // Counts the questions not asked (or refused) for a registry's limit, and says the last
  // one's why; a caller compares the count before and after its work.
  unsigned LimitsReached() const { return limits_reached_; }
  const std::string& LastLimit() const { return last_limit_; }
  // True when the last contact search stopped at a registry's limit: its list is empty, and
  // nothing of it may be stored.
  bool LastSearchLimited() const { return search_limited_; }

  // True while a network call of this object waits; a window closed meanwhile must stay
  // alive until it returns.
  bool Busy() const { return busy_ > 0; }

  // While one exists, a question asked again of the same server in the same words gets the
  // answer already received: a find asks the first registry about its relay once, for
  // relay discovery and for the registry search. The answers are dropped when the last one
  // ends.
  class SameLookup {
   public:
    explicit SameLookup(Investigation& owner) : owner_(owner) { ++owner_.same_lookup_; }
    ~SameLookup() {
      if (--owner_.same_lookup_ == 0) owner_.remembered_.clear();
    }
    SameLookup(const SameLookup&) = delete;
    SameLookup& operator=(const SameLookup&) = delete;

   private:
    Investigation& owner_;
  };

  // Reverse name resolution; the socket layer's by default. Tests give their own so that no
  // question leaves the machine.
  using ReverseResolver = std::function<std::string(const std::string&)>;
  void SetReverseResolver(ReverseResolver resolver) { reverse_ = std::move(resolver); }

 private:
  class BusyScope;

  // What asking the abuse-contact service gave: its answer, or why nothing was asked, or
  // the error of the question.
  struct AbuseOutcome {
    std::string answer;
    std::string refusal;
    std::string error;
  };

  class ProgressScope;
  // Asks `host`, telling the user "Asking host about `about`..." while it waits (`about`
  // empty: the question itself).
  std::string Ask(const std::string& host, const std::string& question,
                  const std::string& about = std::string());
  // Takes a question from the registry's budget, waiting out a short pace; raises
  // ERegistryLimit when the question may not be asked.
  void Admit(const std::string& registry);
  // Asks a registry: a refusal (in words, or a connection refused or reset after a burst)
  // rests it and raises ERegistryLimit; other answers count their personal data.
  std::string AskRegistry(const std::string& registry, const std::string& host,
                          const std::string& question);
  // The limit text said in the status line and kept; the error to raise.
  [[noreturn]] void Limited(const std::string& text);
  // Asks the abuse-contact service `host` about `input` through `client`. Reads no member
  // but the reverse resolver, so that a worker may run it beside the registry search.
  AbuseOutcome AskAbuseService(const std::string& input, const std::string& host,
                               WhoisClient& client) const;
  // Shows an outcome as AbuseContactLookup does and gives its answer.
  std::string Take(const AbuseOutcome& outcome);
  std::string Referred(const std::string& address, RegistryMode mode);
  // SearchRegistries inside a search that counts its questions already.
  std::string RegistrySearch(const std::string& input, RegistryMode mode);
  void ShowProgress(const std::string& text);
  // A question failed: said in the status line and kept for LastSearchError.
  void Failed(const std::string& error);

 public:
  // Counts the failures said in the status line: a caller that compares the count before
  // and after its work knows whether the status line ends on an error.
  unsigned Failures() const { return failures_; }

 private:
  class NoStatusLine : public StatusLine {
   public:
    void SetStatus(const std::string&) override {}
  };

  const Settings& config_;
  StatusLine& report_status_;
  NoStatusLine no_status_;
  StatusLine* status_ = &no_status_;
  std::unique_ptr<WhoisClient> whois_;
  std::unique_ptr<AntiFreeze> pump_;
  ReverseResolver reverse_;
  // The answers of the last search and the address they were fetched for: reusing answers
  // fetched for another address would send the report to the wrong network.
  std::string whois_text_;
  // The address the last registry search ended for, and the registry that answered.
  std::string referred_address_;
  std::string referred_registry_;
  std::string abuse_text_;
  std::string answers_for_;
  std::string last_error_;
  std::string abuse_refusal_;
  bool has_answers_ = false;
  int busy_ = 0;
  // The answers of the running lookups, by server and question; see SameLookup.
  std::map<std::string, std::string> remembered_;
  int same_lookup_ = 0;
  RegistryBudget* budget_ = nullptr;
  BudgetWait budget_wait_;
  unsigned limits_reached_ = 0;
  std::string last_limit_;
  bool search_limited_ = false;
  unsigned failures_ = 0;
  // The questions of the running search: asked so far and expected in all, and whether the
  // report window's status line shows them too (a contact search).
  struct Progress {
    int asked = 0;
    int planned = 0;
    bool to_report = false;
  };
  Progress progress_;
};

}  // namespace tattlo
