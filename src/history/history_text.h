// The report history and its statistics written out: as lines for people, as CSV and as
// JSON, for tattlo-cli history and stats and the statistics window's Copy and Export.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "history/report_history.h"

namespace tattlo {

enum class HistoryFormat { kText, kCsv, kJson };

// The format of its name ("text", "csv", "json"); nothing for any other text.
std::optional<HistoryFormat> HistoryFormatNamed(std::string_view name);

// A moment as ISO 8601 in UTC: "2026-12-13T21:05:00Z".
std::string IsoUtcTime(std::int64_t seconds_since_epoch);

// The moment a date or time names, in seconds since the epoch: "2026-12-01" is that day's
// UTC midnight; a time needs its zone ("2026-12-01T08:30Z", "2026-12-01 08:30:15+01:00",
// "...-0500"), as a time without one could be any of them. A fraction of a second counts as
// the next whole second. Nothing for any other text and for dates that do not exist.
std::optional<std::int64_t> ParseIsoTime(std::string_view text);

// Writes history rows one at a time as they come, so a long history is never held.
class HistoryWriter {
 public:
  virtual ~HistoryWriter() = default;
  // Writes one report.
  virtual void Write(const HistoryEntry& entry) = 0;
  // Ends the output (JSON's closing bracket; CSV's header when no row came). Call it once,
  // after the last row, also when there was none.
  virtual void Finish() = 0;
};

// kText: one line per report, its fields separated by tabs: the UTC time, the outcome, the
//   relay, the registry, the recipients and the subject; an empty field shows as "-", and
//   control characters (line breaks, tabs, escapes) as blanks, so a line stays a line.
// kCsv: RFC 4180 (CR LF line ends) with a header row and every field of HistoryEntry; a
//   field is quoted when it holds a comma, a quote or a line break. Text is written as
//   stored, byte for byte, but for NUL bytes (see CsvField).
// kJson: an array of objects, one per line, with the same names as the CSV header; text
//   that is not valid UTF-8 has U+FFFD in place of each bad byte, so the output always is
//   valid JSON.
std::unique_ptr<HistoryWriter> MakeHistoryWriter(HistoryFormat format, std::ostream& out);

// The CSV header row's names, which are also the JSON objects' names, in column order.
std::string HistoryCsvHeader();

// One CSV field, quoted when it must be. A field that starts with "=", "+", "-", "@" (or
// their full-width and small forms), a tab, a CR or a LF, which a spreadsheet would run as a
// formula, is quoted with an apostrophe first. A NUL byte is written as U+FFFD.
std::string CsvField(std::string_view text);
// A JSON string literal, quotes included: '"' and '\' escaped, control characters as
// \u00XX, invalid UTF-8 bytes as U+FFFD.
std::string JsonString(std::string_view text);

// The statistics for people: the range's days, the totals, the top lists and the reports of
// every day.
void WriteStatsText(const HistoryStats& stats, std::ostream& out);
// The statistics as one JSON object with the fields of HistoryStats, "from" and "to" (the
// end, not included) as ISO 8601 times.
void WriteStatsJson(const HistoryStats& stats, std::ostream& out);

}  // namespace tattlo
