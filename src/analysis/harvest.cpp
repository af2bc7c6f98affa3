// Complaint-address harvesting.
#include "analysis/harvest.h"

#include <array>
#include <vector>

#include "analysis/substring_index.h"
#include "text/file_utils.h"
#include "text/text.h"

namespace tattlo {

namespace {

// Words that mark a whois line as a contact line, tested on the lower-cased line.
constexpr std::array<std::string_view, 4> kContactKeywords = {"abuse", "security",
                                                              "email:", "e-mail:"};

bool IsLocalChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
}

bool IsDomainChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

bool IsContactLine(std::string_view lower_line) {
  for (std::string_view keyword : kContactKeywords) {
    if (Contains(lower_line, keyword)) return true;
  }
  return false;
}

std::string ListFileText(const std::string& path) {
  if (!FileExists(path)) return std::string();
  return ReadTextFile(path);
}

}  // namespace

std::string ExtractEmail(std::string_view line) {
  std::string result;
  std::string local;
  std::string domain;
  bool at_seen = false;
  auto end_token = [&] {
    if (at_seen && !local.empty() && !domain.empty()) {
      if (domain.back() == '.') domain.pop_back();
      if (!domain.empty() && domain.back() == '-') domain.pop_back();
      // A domain made only of what the two rules drop ("user@." at the end of a sentence)
      // is no address; the earlier result stands.
      if (!domain.empty()) result = local + "@" + domain;
    }
    local.clear();
    domain.clear();
    at_seen = false;
  };
  for (char c : line) {
    if (!at_seen && IsLocalChar(c)) {
      local += c;
    } else if (!at_seen && c == '@') {
      at_seen = true;
    } else if (at_seen && IsDomainChar(c)) {
      domain += c;
    } else {
      end_token();
    }
  }
  end_token();
  return result;
}

std::string HarvestEmails(const std::string& app_path, const std::string& list,
                          std::string_view answer, bool strict, std::uint16_t level) {
  const std::string blacklist = ListFileText(app_path + kBlacklistFileName);
  const std::string blocklist = ListFileText(app_path + kBlocklistFileName);
  std::vector<std::string> candidates;
  std::string lower;
  std::string_view line;
  for (LineReader reader(answer); reader.Next(line);) {
    lower.assign(line);
    for (char& c : lower) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (strict && level <= 1 && !IsContactLine(lower)) continue;
    std::string candidate = ExtractEmail(lower);
    if (!candidate.empty()) candidates.push_back(std::move(candidate));
  }
  // Whole-text substring tests, as users' lists rely on: a candidate is left out when it
  // is part of the list built so far or of an exclusion file, so an entry also excludes
  // every address that is part of it. They are answered for all candidates at once.
  const std::vector<bool> contained = ContainedCandidates(candidates, {list, blacklist, blocklist});
  std::string result = list;
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (contained[i]) continue;
    // JoinList, appending in place.
    if (!result.empty()) result += ',';
    result += candidates[i];
  }
  return result;
}

}  // namespace tattlo
