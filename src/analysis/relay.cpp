// Relay discovery.
#include "analysis/relay.h"

#include <optional>
#include <vector>

#include "app/report_state.h"
#include "config/settings.h"
#include "contacts/tdm.h"
#include "investigate/investigation.h"
#include "investigate/investigator_host.h"
#include "text/ip_address.h"

namespace tattlo {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

using LineViews = std::vector<std::string_view>;

bool IsHeaderLine(std::string_view line, bool nothing_accepted) {
  return Contains(line, "Received: ") || (nothing_accepted && Contains(line, "X-Trace"));
}

// The header line with its tab-indented continuation lines, joined by line breaks.
std::string HeaderText(const LineViews& lines, size_t first) {
  std::string text(lines[first]);
  for (size_t i = first + 1; i < lines.size() && !lines[i].empty() && lines[i][0] == '\t'; ++i) {
    text += "\r\n";
    text += lines[i];
  }
  return text;
}

// The lines discovery reads: the header block up to its first blank line, and the tab-led
// lines after it that a header's continuation takes in. The body is never split up.
LineViews HeaderBlock(std::string_view text) {
  LineViews lines;
  bool ended = false;
  std::string_view line;
  for (LineReader reader(text); reader.Next(line);) {
    if (ended && (line.empty() || line[0] != '\t')) break;
    lines.push_back(line);
    ended = ended || IsBlank(line);
  }
  return lines;
}

std::string FindRelayIn(const LineViews& lines, const TConfig& config, const ReportState& state,
                        TDM& dm, InvestigatorHost& host);

bool ReceivedByOwnHost(const std::string& header, const std::string& own_hosts) {
  for (int k = 0;; ++k) {
    const std::string host = GetField(own_hosts, ',', k);
    if (host.empty()) return false;
    if (Contains(header, "by " + host)) return true;
  }
}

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

bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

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

std::string FindRelayIP(const Lines& lines, const TConfig& config, const ReportState& state,
                        TDM& dm, InvestigatorHost& host) {
  return FindRelayIn(LineViews(lines.begin(), lines.end()), config, state, dm, host);
}

std::string FindRelayIP(std::string_view message, const TConfig& config, const ReportState& state,
                        TDM& dm, InvestigatorHost& host) {
  return FindRelayIn(HeaderBlock(message), config, state, dm, host);
}

namespace {

std::string FindRelayIn(const LineViews& lines, const TConfig& config, const ReportState& state,
                        TDM& dm, InvestigatorHost& host) {
  std::string result;
  bool own_host = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    // The blank line ends the headers: the body is never read.
    if (IsBlank(line)) break;
    if (!IsHeaderLine(line, result.empty())) continue;

    const std::string header = HeaderText(lines, i);
    const bool previous_own_host = own_host;
    own_host = ReceivedByOwnHost(header, config.PopMailHostList);
    // The chain has left the user's own servers: the address before stays the result.
    if (previous_own_host && !own_host) break;

    // Only the first line carries the sending address; continuations serve the "by" test.
    const std::string candidate = ExtractIP(line);
    Investigation& investigation = host.Investigator();
    if (candidate.empty()) continue;
    if (candidate == state.RelayIP || dm.IsCached(candidate) ||
        !investigation.IsIanaAddress(candidate)) {
      result = candidate;
    }
  }
  return result;
}

}  // namespace

}  // namespace tattlo
