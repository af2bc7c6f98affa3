// The history's rows and statistics as text, CSV and JSON.
#include "history/history_text.h"

#include <chrono>
#include <cstdio>
#include <ostream>
#include <vector>

#include "text/text.h"

namespace tattlo {

namespace {

// The fields of a row in column order: the CSV header and the JSON names.
constexpr const char* kColumns[] = {"id",         "time",     "relay",      "registry",
                                    "recipients", "template", "format",     "subject",
                                    "outcome",    "reply",    "message_id", "message_date",
                                    "sha256",     "origin",   "file_key"};

// The texts of a row in the order of kColumns, after the id.
std::vector<std::string_view> TextFields(const HistoryEntry& e, const std::string& time) {
  // The views point into `e` and into `time`, so the caller keeps both alive while the views are
  // used.
  return {time,
          e.relay,
          e.registry,
          e.recipients,
          e.template_name,
          e.format,
          e.subject,
          HistoryOutcomeName(e.outcome),
          e.reply,
          e.message_id,
          e.message_date,
          e.sha256,
          e.origin,
          e.file_key};
}

// A field of a text line: "-" for nothing, control characters as blanks.
std::string LineField(std::string_view text) {
  // A dash keeps an empty column visible between two tabs.
  if (text.empty()) return "-";
  std::string out(text);
  for (char& c : out) {
    const auto byte = static_cast<unsigned char>(c);
    // Tabs and line breaks become blanks, so each row stays one line of tab-separated columns.
    if (byte < 0x20 || byte == 0x7F) c = ' ';
  }
  return out;
}

class TextWriter : public HistoryWriter {
 public:
  explicit TextWriter(std::ostream& out) : out_(out) {}
  void Write(const HistoryEntry& e) override {
    // The text line holds only time, outcome, relay, registry, recipients and subject.
    out_ << IsoUtcTime(e.sent_at) << '\t' << HistoryOutcomeName(e.outcome) << '\t'
         << LineField(e.relay) << '\t' << LineField(e.registry) << '\t' << LineField(e.recipients)
         << '\t' << LineField(e.subject) << '\n';
  }
  void Finish() override { out_.flush(); }

 private:
  std::ostream& out_;
};

class CsvWriter : public HistoryWriter {
 public:
  // The header is written when the writer is made, so an export with no rows still has it. Rows
  // end in CRLF.
  explicit CsvWriter(std::ostream& out) : out_(out) { out_ << HistoryCsvHeader() << "\r\n"; }
  void Write(const HistoryEntry& e) override {
    // The id is numeric and written bare; every text field goes through CsvField.
    out_ << e.id;
    const std::string time = IsoUtcTime(e.sent_at);
    for (std::string_view field : TextFields(e, time)) {
      out_ << ',' << CsvField(field);
    }
    out_ << "\r\n";
  }
  void Finish() override { out_.flush(); }

 private:
  std::ostream& out_;
};

class JsonWriter : public HistoryWriter {
 public:
  explicit JsonWriter(std::ostream& out) : out_(out) {}
  void Write(const HistoryEntry& e) override {
    // The first row opens the array and later rows are preceded by a comma. rows_ also tells
    // Finish whether an array was opened.
    out_ << (rows_++ == 0 ? "[\n" : ",\n") << "{\"" << kColumns[0] << "\":" << e.id;
    const std::string time = IsoUtcTime(e.sent_at);
    const std::vector<std::string_view> fields = TextFields(e, time);
    for (size_t i = 0; i < fields.size(); ++i) {
      // Offset by one because kColumns[0] is the id, written before the loop.
      out_ << ",\"" << kColumns[i + 1] << "\":" << JsonString(fields[i]);
    }
    out_ << '}';
  }
  void Finish() override {
    // With no rows it writes an empty array; otherwise it closes the one the first Write opened.
    out_ << (rows_ == 0 ? "[]\n" : "\n]\n");
    out_.flush();
  }

 private:
  std::ostream& out_;
  std::int64_t rows_ = 0;
};

void WriteNamesText(const char* title, const std::vector<CountedName>& names, std::ostream& out) {
  out << '\n' << title << ":\n";
  if (names.empty()) out << "  none\n";
  for (const CountedName& n : names) out << "  " << n.count << '\t' << LineField(n.name) << '\n';
}

void WriteNamesJson(const char* key, const std::vector<CountedName>& names, std::ostream& out) {
  // Adds a key to an object that is already open, hence the leading comma.
  out << ",\n\"" << key << "\":[";
  for (size_t i = 0; i < names.size(); ++i) {
    out << (i ? "," : "") << "{\"name\":" << JsonString(names[i].name)
        << ",\"count\":" << names[i].count << '}';
  }
  out << ']';
}

}  // namespace

// Names match exactly and are case-sensitive; any other name gives nullopt.
std::optional<HistoryFormat> HistoryFormatNamed(std::string_view name) {
  if (name == "text") return HistoryFormat::kText;
  if (name == "csv") return HistoryFormat::kCsv;
  if (name == "json") return HistoryFormat::kJson;
  return std::nullopt;
}

std::string IsoUtcTime(std::int64_t seconds_since_epoch) {
  using namespace std::chrono;
  // floor rounds toward the past, so negative counts work: -1 gives 1969-12-31T23:59:59Z.
  const sys_seconds moment{seconds(seconds_since_epoch)};
  const sys_days day = floor<days>(moment);
  const year_month_day date{day};
  const hh_mm_ss<seconds> time{moment - day};
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02ld:%02ld:%02ldZ",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<long>(time.hours().count()),
                static_cast<long>(time.minutes().count()),
                static_cast<long>(time.seconds().count()));
  return text;
}

// Accepts a date alone, or a date with time and a zone ("Z" or a ±hh[:mm] offset). Anything else
// gives nullopt.
std::optional<std::int64_t> ParseIsoTime(std::string_view text) {
  size_t at = 0;
  // Exactly `count` digits at the reading place, read as a number.
  const auto digits = [&](size_t count) -> std::optional<int> {
    if (at + count > text.size()) return std::nullopt;
    int value = 0;
    for (size_t i = 0; i < count; ++i) {
      const char c = text[at + i];
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    at += count;
    return value;
  };
  const auto skip = [&](char c) {
    if (at >= text.size() || text[at] != c) return false;
    ++at;
    return true;
  };
  using namespace std::chrono;
  const auto y = digits(4);
  if (!y || !skip('-')) return std::nullopt;
  const auto m = digits(2);
  if (!m || !skip('-')) return std::nullopt;
  const auto d = digits(2);
  if (!d) return std::nullopt;
  const year_month_day date{year(*y), month(static_cast<unsigned>(*m)),
                            day(static_cast<unsigned>(*d))};
  // Rejects days past the month's end and months over 12.
  if (!date.ok()) return std::nullopt;
  // A date alone means midnight UTC of that day.
  std::int64_t moment = sys_seconds(sys_days(date)).time_since_epoch().count();
  if (at == text.size()) return moment;

  // Date and time may be joined by 'T', 't' or a blank.
  if (!skip('T') && !skip('t') && !skip(' ')) return std::nullopt;
  const auto hh = digits(2);
  if (!hh || *hh > 23 || !skip(':')) return std::nullopt;
  const auto mm = digits(2);
  if (!mm || *mm > 59) return std::nullopt;
  int ss = 0;
  if (skip(':')) {
    const auto read = digits(2);
    if (!read || *read > 60) return std::nullopt;  // 60: a leap second
    ss = *read;
    if (skip('.') || skip(',')) {
      bool fraction = false;
      size_t count = 0;
      for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++count) {
        if (text[at] != '0') fraction = true;
      }
      if (count == 0) return std::nullopt;
      // For example, "12:00:00.5" reads as 12:00:01, and "12:00:00.000" stays 12:00:00.
      if (fraction) ++ss;  // "at or after" a moment inside a second starts at the next
    }
  }
  moment += *hh * 3600 + *mm * 60 + ss;

  // After 'Z', nothing may follow.
  if (skip('Z') || skip('z')) return at == text.size() ? std::optional(moment) : std::nullopt;
  int sign;
  if (skip('+')) {
    sign = 1;
  } else if (skip('-')) {
    sign = -1;
  } else {
    return std::nullopt;  // no zone
  }
  const auto zh = digits(2);
  if (!zh || *zh > 23) return std::nullopt;
  int zm = 0;
  // The minutes may follow with or without a colon, so "+0530" and "+05:30" both work. "+05" alone
  // is also accepted.
  if (at < text.size()) {
    skip(':');
    const auto read = digits(2);
    if (!read || *read > 59) return std::nullopt;
    zm = *read;
  }
  // For example, 10:00 at +02:00 gives 08:00 UTC.
  if (at != text.size()) return std::nullopt;
  // The zone's local time is ahead of UTC by the offset.
  return moment - sign * (*zh * 3600 + zm * 60);
}

// kText and any value outside the enum get the text writer.
std::unique_ptr<HistoryWriter> MakeHistoryWriter(HistoryFormat format, std::ostream& out) {
  switch (format) {
    case HistoryFormat::kCsv:
      return std::make_unique<CsvWriter>(out);
    case HistoryFormat::kJson:
      return std::make_unique<JsonWriter>(out);
    case HistoryFormat::kText:
      break;
  }
  return std::make_unique<TextWriter>(out);
}

// Built from kColumns, so it always matches the order TextFields uses.
std::string HistoryCsvHeader() {
  std::string header;
  for (const char* column : kColumns) {
    if (!header.empty()) header += ',';
    header += column;
  }
  return header;
}

std::string CsvField(std::string_view text) {
  // A spreadsheet that opens the file runs a field that starts like a formula, and a
  // spammer writes the subject: such a field starts with an apostrophe, which spreadsheets
  // take as "this is text". Spreadsheets read the full-width and small forms of the
  // formula signs as the signs themselves.
  static constexpr std::string_view kWideStarts[] = {
      "\xEF\xBC\x9D", "\xEF\xBC\x8B", "\xEF\xBC\x8D", "\xEF\xBC\xA0",  // ＝ ＋ － ＠
      "\xEF\xB9\xA6", "\xEF\xB9\xA2", "\xEF\xB9\xA3", "\xEF\xB9\xAB",  // ﹦ ﹢ ﹣ ﹫
  };
  // Tab, CR and LF also count as formula starts.
  bool formula =
      !text.empty() && std::string_view("=+-@\t\r\n").find(text[0]) != std::string_view::npos;
  for (std::string_view start : kWideStarts) formula = formula || text.starts_with(start);
  const bool nul = text.find('\0') != std::string_view::npos;
  // A field with nothing to quote is written as it is.
  if (!formula && !nul && text.find_first_of(",\"\r\n") == std::string_view::npos) {
    return std::string(text);
  }
  // A formula field gets the apostrophe inside the quotes, so =1+1 is written as "'=1+1".
  std::string out = formula ? "\"'" : "\"";
  for (char c : text) {
    // Quotes are doubled, so a"b is written as "a""b".
    if (c == '"') out += '"';
    // A NUL byte ends the text for many readers: it is written as U+FFFD.
    if (c == '\0') {
      out += "\xEF\xBF\xBD";
      continue;
    }
    out += c;
  }
  out += '"';
  return out;
}

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  out.reserve(text.size() + 2);
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Quote and backslash get a backslash in front.
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
      ++i;
    } else if (const size_t length = Utf8SequenceAt(text, i); length == 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD, the replacement character
      ++i;
    } else if (length == 3 && c == 0xE2 && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xA8) {
      // The line and paragraph separators are valid JSON but end a line in JavaScript.
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 3;
    } else {
      out.append(text, i, length);
      i += length;
    }
  }
  out += '"';
  return out;
}

void WriteStatsText(const HistoryStats& s, std::ostream& out) {
  // The range by its days, as they are counted; by its moments when it holds no day.
  if (s.per_day.empty()) {
    out << "Reports from " << IsoUtcTime(s.from) << " to " << IsoUtcTime(s.to);
  } else {
    out << "Reports from " << s.per_day.front().day << " to " << s.per_day.back().day
        << " (UTC days)";
  }
  // The outcome counts follow the total, each with its name.
  out << ": " << s.reports << '\n'
      << "  accepted " << s.accepted << ", handed over " << s.handed_over << ", failed " << s.failed
      << ", unsettled " << s.unsettled << '\n'
      << "  relays " << s.relays << '\n';
  WriteNamesText("Top networks (relay prefix)", s.top_prefixes, out);
  WriteNamesText("Top recipient domains", s.top_domains, out);
  WriteNamesText("Registries", s.registries, out);
  WriteNamesText("Failures by reason", s.failure_reasons, out);
  out << "\nReports per day (UTC): reports, failed\n";
  if (s.per_day.empty()) out << "  none\n";
  for (const DayCount& d : s.per_day) {
    out << "  " << d.day << '\t' << d.reports << '\t' << d.failed << '\n';
  }
  out.flush();
}

void WriteStatsJson(const HistoryStats& s, std::ostream& out) {
  // JSON always gives the range as moments, even when days were counted.
  out << "{\"from\":" << JsonString(IsoUtcTime(s.from))
      << ",\"to\":" << JsonString(IsoUtcTime(s.to)) << ",\"reports\":" << s.reports
      << ",\"accepted\":" << s.accepted << ",\"handed_over\":" << s.handed_over
      << ",\"failed\":" << s.failed << ",\"unsettled\":" << s.unsettled
      << ",\"relays\":" << s.relays;
  out << ",\n\"per_day\":[";
  for (size_t i = 0; i < s.per_day.size(); ++i) {
    const DayCount& d = s.per_day[i];
    // Each day's object starts on its own line.
    out << (i ? ",\n" : "\n") << "{\"day\":" << JsonString(d.day) << ",\"reports\":" << d.reports
        << ",\"failed\":" << d.failed << '}';
  }
  out << ']';
  WriteNamesJson("top_prefixes", s.top_prefixes, out);
  WriteNamesJson("top_domains", s.top_domains, out);
  WriteNamesJson("registries", s.registries, out);
  WriteNamesJson("failure_reasons", s.failure_reasons, out);
  out << "}\n";
  out.flush();
}

}  // namespace tattlo
