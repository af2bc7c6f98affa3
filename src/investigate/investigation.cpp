// The registry-referral whois search and the abuse-contact lookup of the investigation
// object.
#include "investigate/investigation.h"

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "analysis/harvest.h"
#include "config/settings.h"
#include "investigate/registry_budget.h"
#include "net/anti_freeze.h"
#include "net/net_errors.h"
#include "net/socket_stack.h"
#include "net/whois_client.h"
#include "text/ip_address.h"
#include "text/text.h"
#include "ui/text_outputs.h"

namespace tattlo {

namespace {

// Texts of the first answer that refer the question to another registry.
constexpr char kRipeReferral[] = "RIPE Network Coordination Centre";
constexpr char kApnicReferral[] = "search-apnic-not-arin";
constexpr char kJpnicReferral[] = "JPNIC-NET-JP";
constexpr char kLacnicReferral[] = "LACNIC";
constexpr char kIanaHolder[] = "Internet Assigned Numbers Authority";
constexpr char kNoReverseName[] = "No rDNS";
// The abuse-contact service's name for "no registered contact".
constexpr char kDefaultContact[] = "DEFAULT";

// Waits `length`, the windows served meanwhile when a pump is usable.
void ServedWait(std::chrono::seconds length) {
  const auto until = std::chrono::steady_clock::now() + length;
  while (std::chrono::steady_clock::now() < until) {
    AntiFreeze::DoProcess(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(kResolverSlice));
  }
}

// A connection a registry refused or reset: after a burst of questions, its refusal.
bool RefusedConnection(const ESocketError& e) {
  return e.Errno() == ECONNREFUSED || e.Errno() == ECONNRESET;
}

// The first line of an error text.
std::string FirstLine(const std::string& text) {
  return text.substr(0, text.find_first_of("\r\n"));
}

// The worker's result, the windows served meanwhile when a pump is usable.
template <typename T>
T AwaitServed(std::future<T>& work) {
  if (AntiFreeze::Usable() != nullptr) {
    while (work.wait_for(std::chrono::milliseconds(kResolverSlice)) != std::future_status::ready) {
      AntiFreeze::DoProcess(true);
    }
  }
  return work.get();
}

}  // namespace

std::string ToDisplayLineEnds(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

class Investigation::BusyScope {
 public:
  explicit BusyScope(Investigation& owner) : owner_(owner) { ++owner_.busy_; }
  ~BusyScope() { --owner_.busy_; }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  Investigation& owner_;
};

Investigation::Investigation(const Settings& config, StatusLine& report_status)
    : config_(config),
      report_status_(report_status),
      whois_(std::make_unique<WhoisClient>()),
      pump_(std::make_unique<AntiFreeze>()) {
  pump_->OnlyWhenIdle = false;
}

Investigation::~Investigation() = default;

void Investigation::DropStatusLine(const StatusLine& status) {
  if (status_ == &status) status_ = &no_status_;
}

// A search counts its own questions; one nested in its wait (run by the pump) counts apart,
// and the outer count goes on when it ends.
class Investigation::ProgressScope {
 public:
  ProgressScope(Investigation& owner, bool to_report) : owner_(owner), saved_(owner.progress_) {
    owner_.progress_ = Progress{0, 0, to_report};
  }
  ~ProgressScope() { owner_.progress_ = saved_; }
  ProgressScope(const ProgressScope&) = delete;
  ProgressScope& operator=(const ProgressScope&) = delete;

 private:
  Investigation& owner_;
  Progress saved_;
};

void Investigation::ShowProgress(const std::string& text) {
  status_->SetStatus(text);
  if (progress_.to_report) report_status_.SetStatus(text);
  if (AntiFreeze* pump = AntiFreeze::Usable()) pump->Process();
}

std::string Investigation::Ask(const std::string& host, const std::string& question,
                               const std::string& about) {
  const std::string key = host + '\n' + question;
  if (same_lookup_ > 0) {
    if (const auto kept = remembered_.find(key); kept != remembered_.end()) return kept->second;
  }
  // "Asking whois.ripe.net about 185.234.218.77 (2 of 3)...": the count where a search
  // expects more than one question.
  const int number = ++progress_.asked;
  if (progress_.planned < number) progress_.planned = number;
  std::string text = "Asking " + host + " about " + (about.empty() ? question : about);
  if (progress_.planned > 1) {
    text += " (" + std::to_string(number) + " of " + std::to_string(progress_.planned) + ")";
  }
  ShowProgress(text + "...");
  const std::string registry = RegistryOfHost(config_, host);
  std::string answer;
  if (registry.empty()) {
    whois_->Host = host;
    answer = whois_->Query(question);
  } else {
    answer = AskRegistry(registry, host, question);
  }
  if (same_lookup_ > 0) remembered_[key] = answer;
  return answer;
}

void Investigation::Limited(const std::string& text) {
  ++limits_reached_;
  last_limit_ = text;
  ++failures_;
  status_->SetStatus(text);
  throw ERegistryLimit(text);
}

void Investigation::Admit(const std::string& registry) {
  if (budget_ == nullptr) return;
  for (;;) {
    const BudgetAnswer answer = budget_->TakeQuestion(registry);
    if (answer.kind == BudgetAnswer::Kind::kAsk) return;
    const auto found = config_.RegistryLimits.find(registry);
    const RegistryLimit limit =
        found != config_.RegistryLimits.end() ? found->second : RegistryLimit{};
    const std::string text = LimitText(registry, limit, answer);
    // A minute's pace, or another process's question, is waited out; a day's limit or a
    // rest is not.
    if (answer.kind != BudgetAnswer::Kind::kPace && answer.kind != BudgetAnswer::Kind::kBusy) {
      Limited(text);
    }
    report_status_.SetStatus(text);
    ShowProgress(text);
    if (budget_wait_) {
      budget_wait_(answer.wait);
    } else {
      ServedWait(answer.wait);
    }
  }
}

std::string Investigation::AskRegistry(const std::string& registry, const std::string& host,
                                       const std::string& question) {
  Admit(registry);
  // Set after the wait: a lookup started meanwhile may have used the client.
  whois_->Host = host;
  std::string answer;
  try {
    answer = whois_->Query(question);
  } catch (const ESocketError& e) {
    if (budget_ != nullptr) budget_->CountPersonal(registry, 0);
    if (budget_ != nullptr && RefusedConnection(e) &&
        budget_->RecentQuestions(registry) >= kBurstQuestions) {
      const std::string reason = FirstLine(ErrorText(e.Code()));
      budget_->Rest(registry, kDefaultRest, reason);
      Limited(registry + " refused the connection after a burst of questions (\"" + reason +
              "\"); " + registry + " rests for " + DurationText(kDefaultRest) + ".");
    }
    throw;
  } catch (...) {
    if (budget_ != nullptr) budget_->CountPersonal(registry, 0);
    throw;
  }
  if (const std::optional<Refusal> refusal = RefusalIn(answer)) {
    // Nothing of a refusal is harvested or kept: the search fails with the registry's words.
    std::string text = registry + " refused to answer (\"" + refusal->line + "\").";
    if (budget_ != nullptr) {
      budget_->CountPersonal(registry, 0);
      budget_->Rest(registry, refusal->rest, refusal->line);
      text.pop_back();
      text += "; " + registry + " rests for " + DurationText(refusal->rest) + ".";
    }
    Limited(text);
  }
  if (budget_ != nullptr) budget_->CountPersonal(registry, PersonalObjectsIn(answer));
  return answer;
}

std::string Investigation::AskWhois(const std::string& host, const std::string& question) {
  BusyScope busy(*this);
  return Ask(host, question);
}

RegistryReferral ReferralIn(std::string_view answer) {
  if (Contains(answer, kRipeReferral)) return RegistryReferral::kRipe;
  if (Contains(answer, kApnicReferral)) return RegistryReferral::kApnic;
  if (Contains(answer, kLacnicReferral)) return RegistryReferral::kLacnic;
  return RegistryReferral::kNone;
}

std::string Investigation::Referred(const std::string& address, RegistryMode mode) {
  const bool detailed = mode == RegistryMode::kDetailed;
  const std::string plus = detailed ? "+ " : "";
  referred_address_.clear();
  std::string host = config_.DefaultWhoisHost;
  // The first registry, and most often the one it refers to.
  progress_.planned = progress_.asked + 2;
  std::string answer = Ask(host, plus + address, address);
  const RegistryReferral referral = ReferralIn(answer);
  if (referral == RegistryReferral::kNone) --progress_.planned;
  if (referral == RegistryReferral::kRipe) {
    // The plain question asks for no person or role objects ("-r"): the abuse contact line
    // stays in the answer, and RIPE's daily limit counts only personal data.
    host = config_.RipeWhoisHost;
    answer = Ask(host, (detailed ? "-a " : "-r ") + address, address);
  } else if (referral == RegistryReferral::kApnic) {
    host = config_.ApnicWhoisHost;
    answer = Ask(host, plus + address, address);
    if (Contains(answer, kJpnicReferral)) {
      ++progress_.planned;
      host = config_.JpnicWhoisHost;
      answer = Ask(host, address + " /e", address);
    }
  } else if (referral == RegistryReferral::kLacnic) {
    host = config_.LacnicWhoisHost;
    answer = Ask(host, plus + address, address);
    // The LACNIC answer names the Brazilian registry's server for Brazilian space.
    if (Contains(answer, config_.BrazilWhoisHost)) {
      ++progress_.planned;
      host = config_.BrazilWhoisHost;
      answer = Ask(host, plus + address, address);
    }
  }
  referred_address_ = CanonicalAddress(address);
  referred_registry_ = RegistryOfHost(config_, host);
  return answer;
}

std::string Investigation::RegistryOf(const std::string& address) const {
  return !referred_address_.empty() && referred_address_ == CanonicalAddress(address)
             ? referred_registry_
             : std::string();
}

std::string Investigation::SearchRegistries(const std::string& input, RegistryMode mode) {
  ProgressScope progress(*this, false);
  return RegistrySearch(input, mode);
}

std::string Investigation::RegistrySearch(const std::string& input, RegistryMode mode) {
  BusyScope busy(*this);
  try {
    const std::string address = SocketStackUse()->HostByName(input);
    // Set only after the last question: a failure part-way leaves the result empty.
    return ToDisplayLineEnds(Referred(address, mode));
  } catch (const TattloError& e) {
    Failed(e.what());
    return std::string();
  }
}

std::string AbuseServiceRefusal(const std::string& input, const std::string& name) {
  if (name.empty()) return "No name given: the abuse-contact service was not asked.";
  if (name == kNoReverseName) {
    return "No host name for " + input + ": the abuse-contact service was not asked.";
  }
  // A blank or a line break would make the question something else than the name.
  for (unsigned char c : name) {
    if (c <= ' ' || c == 0x7F) {
      return "Not a host name: \"" + name + "\": the abuse-contact service was not asked.";
    }
  }
  return std::string();
}

Investigation::AbuseOutcome Investigation::AskAbuseService(const std::string& input,
                                                           const std::string& host,
                                                           WhoisClient& client) const {
  AbuseOutcome outcome;
  try {
    std::string name = Trimmed(input);
    // The service is asked by host name: an address's PTR record (in-addr.arpa or ip6.arpa).
    if (IsIPAddress(name) || IsIPv6Address(name)) name = ReverseName(name);
    if (name == kDefaultContact) return outcome;
    outcome.refusal = AbuseServiceRefusal(Trimmed(input), name);
    if (!outcome.refusal.empty()) return outcome;
    client.Host = host;
    outcome.answer = ToDisplayLineEnds(client.Query("-h " + name));
  } catch (const TattloError& e) {
    outcome.error = e.what();
  }
  return outcome;
}

std::string Investigation::Take(const AbuseOutcome& outcome) {
  abuse_refusal_ = outcome.refusal;
  if (!outcome.refusal.empty()) {
    ++failures_;
    status_->SetStatus(outcome.refusal);
  }
  if (!outcome.error.empty()) Failed(outcome.error);
  return outcome.answer;
}

std::string Investigation::AbuseContactLookup(const std::string& input) {
  BusyScope busy(*this);
  return Take(AskAbuseService(input, config_.AbuseWhoisHost, *whois_));
}

bool Investigation::IsIanaAddress(const std::string& address) {
  return AskIanaHolds(address).value_or(false);
}

std::optional<bool> Investigation::AskIanaHolds(const std::string& address) {
  BusyScope busy(*this);
  // A mapped address is its IPv4 address; reserved IPv6 space is known without a question.
  const std::optional<std::string> mapped = MappedIPv4(address);
  if (!mapped && IsReservedIPv6(address)) return true;
  try {
    return Contains(Ask(config_.DefaultWhoisHost, mapped ? *mapped : address), kIanaHolder);
  } catch (const TattloError& e) {
    ++failures_;
    status_->SetStatus(e.what());
    return std::nullopt;
  }
}

std::string Investigation::ReverseName(const std::string& address) const {
  try {
    if (reverse_) return reverse_(address);
    return SocketStackUse()->HostByAddr(address);
  } catch (const ESocketError&) {
    return kNoReverseName;
  }
}

std::string Investigation::IPBlockLookup(const std::string& input, const std::string& whois_host) {
  BusyScope busy(*this);
  const std::string flag = whois_host == config_.RipeWhoisHost ? "-a" : "+";
  try {
    const std::string address = SocketStackUse()->HostByName(Trimmed(input));
    return ToDisplayLineEnds(Ask(whois_host, flag + " " + address));
  } catch (const ESocketError& e) {
    ++failures_;
    status_->SetStatus(e.what());
    return std::string();
  } catch (const ERegistryLimit&) {
    return std::string();  // said in the status line
  }
}

void Investigation::Failed(const std::string& error) {
  ++failures_;
  last_error_ = error;
  status_->SetStatus(last_error_);
}

std::string Investigation::SearchContacts(const std::string& ip, std::uint16_t level) {
  BusyScope busy(*this);
  ProgressScope progress(*this, true);
  last_error_.clear();
  search_limited_ = false;
  const unsigned limits_before = limits_reached_;
  const bool repeated = has_answers_ && ip == answers_for_;
  if (!repeated) {
    // Answers kept from another address are never reused, even if this search fails.
    has_answers_ = false;
    answers_for_ = ip;
  }
  report_status_.SetStatus("Searching abuse contacts for " + ip + "...");
  // The abuse-contact service (a reverse lookup, then its question) needs nothing from the
  // registries: a worker asks it, with a client of its own, while this thread asks the
  // registries and the pump serves the windows.
  std::future<AbuseOutcome> abuse;
  if (!repeated) {
    auto client = std::make_shared<WhoisClient>();
    client->CopyOptionsFrom(*whois_);
    abuse = std::async(std::launch::async, [this, ip, host = config_.AbuseWhoisHost, client] {
      return AskAbuseService(ip, host, *client);
    });
  }

  report_status_.SetStatus("Searching whois contacts for " + ip + "...");
  // Locals: a search nested in a network wait must not swap its answers for these.
  std::string abuse_answer = abuse_text_;
  std::string whois_answer = whois_text_;
  if (!repeated) {
    whois_answer = RegistrySearch(ip, RegistryMode::kPlain);
    const std::string registry_error = last_error_;
    // Taken as if asked first: the registries' error, when there is one, stays the last.
    abuse_answer = Take(AwaitServed(abuse));
    if (!registry_error.empty()) Failed(registry_error);
    abuse_text_ = abuse_answer;
    whois_text_ = whois_answer;
    has_answers_ = answers_for_ == ip;
  }
  // A registry's limit: no list rather than a part of one, and no answers kept for later.
  if (limits_reached_ != limits_before) {
    has_answers_ = false;
    search_limited_ = true;
    return std::string();
  }
  std::string list = HarvestEmails(config_.AppPath, std::string(), abuse_answer, false, level);
  list = HarvestEmails(config_.AppPath, list, whois_answer, true, level);

  if (list.empty() || level >= 2) {
    // The detailed answer is asked for afresh every time.
    list = HarvestEmails(config_.AppPath, list, RegistrySearch(ip, RegistryMode::kDetailed), true,
                         level);
    if (limits_reached_ != limits_before) {
      search_limited_ = true;
      return std::string();
    }
  }
  return list;
}

}  // namespace tattlo
