// Parsing of numbered server replies ("250-first", "250 last").
#include "net/tcp_connection.h"

namespace tattlo {

namespace {

// The line from its 5th character on.
std::string AfterCode(const std::string& line) { return line.size() > 4 ? line.substr(4) : ""; }

int DecimalOrZero(const std::string& text) {
  if (text.empty() || text.size() > 9) return 0;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

void ServerReply::Clear() {
  NumericCode = 0;
  TextCode.clear();
  Text.clear();
}

void ServerReply::Parse(const Lines& lines) {
  Clear();
  if (lines.empty()) return;
  const std::string& first = lines.front();
  // A line that does not start with a three-digit code is no reply: it is kept whole, so
  // that what the server said is shown as it said it.
  const auto digit = [&first](std::size_t i) { return first[i] >= '0' && first[i] <= '9'; };
  if (first.size() < 3 || !digit(0) || !digit(1) || !digit(2) ||
      (first.size() > 3 && first[3] != ' ' && first[3] != '-')) {
    Text = lines;
    return;
  }
  std::string code = Trimmed(first.substr(0, 4));
  if (code.size() == 4 && code.back() == '-') code.pop_back();
  TextCode = code;
  if (!code.empty()) NumericCode = DecimalOrZero(code);
  Text.push_back(AfterCode(first));
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (EqualsIgnoringCase(line.substr(0, 3), code)) {
      Text.push_back(AfterCode(line));
    } else {
      const std::size_t start = line.find_first_not_of(' ');
      Text.push_back(start == std::string::npos ? "" : line.substr(start));
    }
  }
}

}  // namespace tattlo
