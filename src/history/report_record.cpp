// The marks of a reported message and the guard's look at the history.
#include "history/report_record.h"

#include <chrono>
#include <vector>

#include "analysis/received_header.h"
#include "contacts/clock.h"
#include "text/sha256.h"
#include "text/text.h"

namespace tattlo {

namespace {

// The text's lines without their line ends (CR LF, LF or a lone CR); the header block's
// only when `headers_only` (up to the first empty line).
std::vector<std::string_view> LinesOf(std::string_view text, bool headers_only) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    lines.push_back(text.substr(start, i - start));
    if (headers_only && lines.back().empty()) return lines;
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// A field's text on one line: folding taken out, the ends trimmed.
std::string Unfolded(const std::string& body) {
  std::string out;
  for (const char c : body) {
    if (c != '\r' && c != '\n') out += c;
  }
  return Trimmed(out);
}

}  // namespace

MessageMarks MarksOf(std::string_view message) {
  MessageMarks marks;
  std::vector<std::string_view> lines = LinesOf(message, false);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  std::string canonical;
  canonical.reserve(message.size() + lines.size() + 2);
  for (const std::string_view line : lines) {
    canonical.append(line);
    canonical.append("\r\n");
  }
  // An empty message has no mark: reports of nothing are not one message.
  if (!lines.empty()) marks.sha256 = Sha256Hex(canonical);
  for (const HeaderField& field : HeaderFields(LinesOf(message, true))) {
    const std::string name = Trimmed(std::string(field.name));
    if (marks.message_id.empty() && EqualsIgnoringCase(name, "Message-ID")) {
      marks.message_id = Unfolded(field.body);
    } else if (marks.date.empty() && EqualsIgnoringCase(name, "Date")) {
      marks.date = Unfolded(field.body);
    }
  }
  return marks;
}

std::optional<EarlierReport> FindEarlierReport(ReportHistory& history, const MessageMarks& marks,
                                               const std::string& relay,
                                               const RepeatGuardSettings& guard) {
  if (guard.same_message) {
    if (std::optional<HistoryEntry> entry = history.EarlierMessage(marks.sha256, marks.message_id)) {
      return EarlierReport{std::move(*entry), true};
    }
  }
  if (guard.relay_days > 0 && !Trimmed(relay).empty()) {
    if (std::optional<HistoryEntry> entry = history.EarlierRelay(relay, guard.relay_days)) {
      return EarlierReport{std::move(*entry), false};
    }
  }
  return std::nullopt;
}

std::string EarlierReportText(const EarlierReport& earlier, const Clock& clock) {
  const HistoryEntry& entry = earlier.entry;
  const std::string when =
      DateTimeText(clock.LocalAt(std::chrono::sys_seconds(std::chrono::seconds(entry.sent_at))));
  std::string text = earlier.same_message ? std::string("This message was reported on ")
                                          : "The relay " + entry.relay + " was reported on ";
  text += when;
  text += " to ";
  text += entry.recipients.empty() ? std::string("no recipient") : entry.recipients;
  if (entry.outcome != HistoryOutcome::kAccepted && entry.outcome != HistoryOutcome::kHandedOver) {
    text += " (whether it arrived is not known: no answer of the server was recorded)";
  }
  return text;
}

}  // namespace tattlo
