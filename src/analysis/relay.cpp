// Relay discovery.
#include "analysis/relay.h"

#include "app/report_state.h"
#include "config/settings.h"
#include "contacts/tdm.h"
#include "investigate/investigation.h"
#include "investigate/investigator_host.h"

namespace tattlo {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsHeaderLine(const std::string& line, bool nothing_accepted) {
  return Contains(line, "Received: ") || (nothing_accepted && Contains(line, "X-Trace"));
}

// The header line with its tab-indented continuation lines, joined by line breaks.
std::string HeaderText(const Lines& lines, size_t first) {
  std::string text = lines[first];
  for (size_t i = first + 1; i < lines.size() && !lines[i].empty() && lines[i][0] == '\t'; ++i) {
    text += "\r\n";
    text += lines[i];
  }
  return text;
}

bool ReceivedByOwnHost(const std::string& header, const std::string& own_hosts) {
  for (int k = 0;; ++k) {
    const std::string host = GetField(own_hosts, ',', k);
    if (host.empty()) return false;
    if (Contains(header, "by " + host)) return true;
  }
}

}  // namespace

std::string ExtractIP(std::string_view line) {
  std::string run;
  std::string collected;
  int dots = 0;
  for (char c : line) {
    if (IsDigit(c)) {
      run += c;
    } else if (c == '.' && !run.empty()) {
      collected += run;
      collected += '.';
      run.clear();
      ++dots;
    } else {
      if (dots == 3 && !run.empty()) return collected + run;
      run.clear();
      collected.clear();
      dots = 0;
    }
  }
  if (dots == 3 && !run.empty()) return collected + run;
  return std::string();
}

std::string FindRelayIP(const Lines& lines, const TConfig& config, const ReportState& state,
                        TDM& dm, InvestigatorHost& host) {
  std::string result;
  bool own_host = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    // The blank line ends the headers: the body is never read.
    if (Trimmed(line).empty()) break;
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

}  // namespace tattlo
