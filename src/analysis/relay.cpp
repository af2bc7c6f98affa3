// Relay discovery.
#include "analysis/relay.h"

#include <optional>
#include <utility>
#include <vector>

#include "analysis/own_servers.h"
#include "analysis/received_header.h"
#include "text/ip_address.h"
#include "text/text.h"

namespace tattlo {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

using LineViews = std::vector<std::string_view>;

// The header block: the lines up to the first blank line. The body is never split up.
LineViews HeaderBlock(std::string_view text) {
  LineViews lines;
  std::string_view line;
  for (LineReader reader(text); reader.Next(line);) {
    if (IsBlank(line)) break;
    lines.push_back(line);
  }
  return lines;
}

std::optional<IpAddress> FindRelayIn(const LineViews& lines, const std::string& own_hosts,
                                     RelayChecks& checks, const RelayExplainer& explain,
                                     RelayWalkEnd* end);

// An address found in a line, with the position where its text starts.
struct Found {
  size_t at;
  std::string text;
};

// The first run of exactly four dot-joined digit groups followed by neither a digit nor a
// dot. A fifth group or a trailing dot spoils the run and the scan goes on after it.
std::optional<Found> FirstDottedQuad(std::string_view line) {
  std::string run;
  std::string collected;
  size_t start = 0;
  int dots = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (IsDigit(c)) {
      if (run.empty() && collected.empty()) start = i;
      run += c;
    } else if (c == '.' && !run.empty()) {
      collected += run;
      collected += '.';
      run.clear();
      ++dots;
    } else {
      if (dots == 3 && !run.empty()) return Found{start, collected + run};
      run.clear();
      collected.clear();
      dots = 0;
    }
  }
  if (dots == 3 && !run.empty()) return Found{start, collected + run};
  return std::nullopt;
}

bool IsAlphaNumeric(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Characters of a word that may hold an address: host names, address literals, and the
// "IPv6:" tag of RFC 5321 address literals.
bool IsWordChar(char c) {
  return IsAlphaNumeric(c) || c == ':' || c == '.' || c == '-' || c == '_';
}

// The first word that is an IPv6 literal: "2001:db8::25" as Exim, qmail and Exchange write
// it, "IPv6:2001:db8::25" as RFC 5321 address literals (Postfix, Sendmail) do, also with
// an IPv4 tail; a full stop after it (as in "host. [addr]." prose) is not part of it. A
// zone ("%eth0") or port ("]:25") ends the word.
std::optional<Found> FirstIPv6(std::string_view line) {
  size_t i = 0;
  while (i < line.size()) {
    if (!IsWordChar(line[i])) {
      ++i;
      continue;
    }
    const size_t start = i;
    while (i < line.size() && IsWordChar(line[i])) ++i;
    std::string_view word = line.substr(start, i - start);
    if (word.size() > 5 && EqualsIgnoringCase(word.substr(0, 5), "IPv6:")) word.remove_prefix(5);
    while (!word.empty() && word.back() == '.') word.remove_suffix(1);
    // A word without a hex digit ("::") is punctuation, not an address.
    bool has_digit = false;
    for (char c : word) has_digit = has_digit || IsHexDigit(c);
    if (has_digit && IsIPv6Address(word)) return Found{start, std::string(word)};
  }
  return std::nullopt;
}

}  // namespace

std::string ExtractIP(std::string_view line) {
  const std::optional<Found> quad = FirstDottedQuad(line);
  const std::optional<Found> ipv6 = FirstIPv6(line);
  // An IPv6 token that ends in a dotted quad starts before it: the whole token counts.
  if (ipv6 && (!quad || ipv6->at <= quad->at)) return CanonicalAddress(ipv6->text);
  return quad ? quad->text : std::string();
}

std::optional<IpAddress> FindRelay(const Lines& lines, const std::string& own_hosts,
                                   RelayChecks& checks, const RelayExplainer& explain,
                                   RelayWalkEnd* end) {
  return FindRelayIn(LineViews(lines.begin(), lines.end()), own_hosts, checks, explain, end);
}

std::optional<IpAddress> FindRelay(std::string_view message, const std::string& own_hosts,
                                   RelayChecks& checks, const RelayExplainer& explain,
                                   RelayWalkEnd* end) {
  return FindRelayIn(HeaderBlock(message), own_hosts, checks, explain, end);
}

namespace {

// The own servers of PopMailHostList: comma-separated, blanks around a name ignored; an
// empty item ends the list.
std::vector<std::string> OwnHosts(const std::string& list) {
  std::vector<std::string> hosts;
  for (int k = 0;; ++k) {
    std::string host = GetField(list, ',', k);
    if (host.empty()) return hosts;
    hosts.push_back(std::move(host));
  }
}

bool ReceivedByOwnHost(std::string_view text, const std::vector<std::string>& own_hosts) {
  for (const std::string& host : own_hosts) {
    if (ReceivedBy(text, host)) return true;
  }
  return false;
}

bool IsOwnHost(std::string_view name, const std::vector<std::string>& own_hosts) {
  for (const std::string& host : own_hosts) {
    if (HostNameMatches(name, host)) return true;
  }
  return false;
}

// The own servers the walk knows: a list that was set, or those inferred from the top field.
struct OwnServers {
  // Whose "by" makes a field one received by the own servers.
  std::vector<std::string> hosts;
  // The connecting hosts whose fields give no candidate.
  std::vector<std::string> senders;
  // With inferred servers: their names for a person ("mx.example.net, example.net") and
  // their registered domain. Empty for a list that was set.
  std::string inferred_names;
  std::string inferred_domain;
};

// The walk down the chain: which fields are read, and the candidates they give.
class RelayWalk {
 public:
  RelayWalk(OwnServers own, RelayChecks& checks, const RelayExplainer& explain)
      : own_(std::move(own)),
        inferred_(own_.inferred_names.empty()
                      ? ""
                      : " (own servers inferred from the top field: " + own_.inferred_names + ")"),
        checks_(checks),
        explain_(explain) {}

  std::optional<IpAddress> Run(const LineViews& lines) {
    for (const HeaderField& field : HeaderFields(lines)) {
      if (EqualsIgnoringCase(field.name, "Received")) {
        if (!ReadReceivedField(field.body) || !stopped_.empty()) break;
      } else if (!result_ && Contains(field.name, "X-Trace")) {
        if (!ReadXTrace(field.body) || !stopped_.empty()) break;
      }
    }
    if (!result_ && stopped_.empty()) TakeKeptHop();
    return result_;
  }

  // Why the walk stopped early; empty when it did not.
  const std::string& Stopped() const { return stopped_; }

 private:
  bool Inferred() const { return !own_.inferred_domain.empty(); }

  // With inferred own servers, the connecting host as a host of their registered domain, or
  // empty. Where the receiving server recorded only the client's greeting (Exchange and
  // Microsoft 365 do, also between their own servers), the greeting names it.
  std::string InferredOwnSender(const ReceivedConnection& connection) const {
    if (!Inferred()) return std::string();
    const std::string& name = connection.host.empty() ? connection.greeting : connection.host;
    return !name.empty() && IsOwnHost(name, own_.senders) ? name : std::string();
  }

  // False when the chain has left the own servers and the walk ends.
  bool ReadReceivedField(const std::string& body) {
    const ReceivedConnection connection = ReadReceived(body);
    // A hop inside one machine, or the user's client fetching the user's own mailbox,
    // records no connection from outside: it neither starts nor ends the own servers' run.
    if (!connection.has_from) {
      Tell("Received", "", "passed over", "no connection recorded (no from-part)");
      return true;
    }
    const std::string address = TextOf(connection.address);
    if (connection.mail_fetch) {
      Tell("Received", address, "passed over", "a mail fetch from the own mailbox");
      return true;
    }
    if (connection.address && connection.address->IsLoopback()) {
      Tell("Received", address, "passed over", "a hand-over inside one machine");
      return true;
    }
    // A hop between two servers of the inferred domain stays inside the own servers even
    // where the receiving one names itself under another domain (outlook.office365.com
    // among the outlook.com servers of Microsoft 365).
    const std::string inferred_sender = InferredOwnSender(connection);
    const bool own = ReceivedByOwnHost(body, own_.hosts) || !inferred_sender.empty();
    if (!EnterField(own, "Received", address, connection.by)) return false;
    if (!connection.address) {
      Tell("Received", "", "passed over", "no address in the from-part: " + connection.from_part);
      return true;
    }
    if (!inferred_sender.empty()) {
      kept_ = *connection.address;
      Tell("Received", address, "own hop",
           "the connecting host " + inferred_sender + " is a host of " + own_.inferred_domain +
               ", the inferred own servers' domain: kept in case no relay lies below");
      return true;
    }
    if (!Inferred() && !connection.host.empty() && IsOwnHost(connection.host, own_.senders)) {
      Tell("Received", address, "own hop",
           "the connecting host " + connection.host + " is one of the own servers");
      return true;
    }
    Judge("Received", *connection.address, own_host_ ? "" : " (not received by an own server)");
    return true;
  }

  // No relay lies below the inferred own servers: the message came from another of their
  // users, and the last of their hosts that handed it on (the provider's outbound server)
  // is the relay to report.
  void TakeKeptHop() {
    if (!kept_) return;
    Judge("Received", *kept_,
          "; no relay lies below the own servers, so the last own host that handed the message "
          "on is taken");
  }

  bool ReadXTrace(const std::string& body) {
    const bool own = ReceivedByOwnHost(body, own_.hosts);
    const std::string text = ExtractIP(body);
    if (!EnterField(own, "X-Trace", text, "")) return false;
    const std::optional<IpAddress> candidate = IpAddress::Parse(text);
    if (!candidate) {
      Tell("X-Trace", "", "passed over", "no address");
      return true;
    }
    Judge("X-Trace", *candidate, own_host_ ? "" : " (not received by an own server)");
    return true;
  }

  // Keeps the own-server run: false when this field ends it.
  bool EnterField(bool own, const char* field, const std::string& address, const std::string& by) {
    const bool previous = own_host_;
    own_host_ = own;
    if (previous && !own) {
      Tell(field, address, "stop",
           (by.empty() ? std::string("not received by") : "received by " + by + ", not by") +
               " one of the own servers: the chain has left them");
      return false;
    }
    return true;
  }

  // `by_own` ends each reason.
  void Judge(const char* field, const IpAddress& candidate, const std::string& by_own) {
    if (candidate.IsReserved()) {
      Tell(field, candidate.Text(), "reserved",
           "special-purpose address space, not asked" + by_own);
      return;
    }
    if (const std::optional<std::string> known = checks_.KnownReason(candidate)) {
      return Accept(field, candidate, *known + by_own);
    }
    // Each question costs the registries' budgets, shared with every other message: a chain
    // of forged fields must not spend them.
    if (asked_ == kRelayWalkQuestions) {
      stopped_ =
          "the walk asked the registry about " + std::to_string(kRelayWalkQuestions) +
          " addresses, the most one message may cost; the fields below are not read" +
          (result_ ? ", and " + result_->Text() + ", the address accepted last, is taken" : "");
      Tell(field, candidate.Text(), "stop", stopped_);
      return;
    }
    ++asked_;
    switch (checks_.AskRegistry(candidate)) {
      case RelayChecks::Answer::kNoAnswer:
        return Accept(field, candidate, "the registry could not be asked" + by_own);
      case RelayChecks::Answer::kHeldByIana:
        return Tell(field, candidate.Text(), "reserved",
                    "the registry says IANA holds it" + by_own);
      case RelayChecks::Answer::kPublic:
        break;
    }
    Accept(field, candidate, "the registry says it is not reserved" + by_own);
  }

  void Accept(const char* field, const IpAddress& candidate, const std::string& why) {
    result_ = candidate;
    Tell(field, candidate.Text(), "accepted", why);
  }

  void Tell(const char* field, const std::string& address, const char* verdict,
            const std::string& reason) {
    if (explain_) explain_(RelayStep{field, address, verdict, reason + inferred_});
  }

  const OwnServers own_;
  const std::string inferred_;
  RelayChecks& checks_;
  const RelayExplainer& explain_;
  bool own_host_ = false;
  int asked_ = 0;  // the questions asked of the registry
  std::string stopped_;
  std::optional<IpAddress> result_;
  // The address of the last field passed over as a hop of the inferred own servers.
  std::optional<IpAddress> kept_;
};

// Without own servers set, the walk would read every field down to the lowest, where a
// sender may have forged one of an innocent address: the own servers are then those that
// wrote the topmost field, so the walk stops where the chain leaves them. A field whose
// connecting host is a host of their registered domain is an own hop; but the other hosts of
// a large provider's domain (mail-sor-f41.google.com for mx.google.com) also hand over mail
// from its other users, and for that mail they are the relay to report: the walk keeps the
// last such hop for the case that no relay lies below.
std::optional<IpAddress> FindRelayIn(const LineViews& lines, const std::string& own_hosts,
                                     RelayChecks& checks, const RelayExplainer& explain,
                                     RelayWalkEnd* end) {
  OwnServers own;
  own.hosts = OwnHosts(own_hosts);
  own.senders = own.hosts;
  if (own.hosts.empty()) {
    const InferredOwnServers servers = InferOwnServers(lines);
    own.hosts = servers.HostList();
    if (!servers.Empty()) own.senders = {servers.domain, "." + servers.domain};
    own.inferred_names = servers.Names();
    own.inferred_domain = servers.domain;
  }
  RelayWalk walk(std::move(own), checks, explain);
  std::optional<IpAddress> relay = walk.Run(lines);
  if (end != nullptr) end->stopped = walk.Stopped();
  return relay;
}

}  // namespace

}  // namespace tattlo
