// The state the report window keeps for the logic that runs in it: the relay address in
// use, the whois answers last fetched for it and the state of a send or bulk run.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tattlo {

struct ReportState {
  std::string SmtpHost;
  std::vector<std::string> UnprocessedFiles;
  std::optional<std::vector<std::string>> TemplateLines;  // present only while a send runs
  bool ForwardingUnprocessed = false;
  bool BulkActive = false;
  std::string RelayIP;
  std::string WhoisText;
  std::string AbuseText;
};

}  // namespace tattlo
