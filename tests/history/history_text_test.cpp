// The history's writers: CSV read back by Python's csv module, JSON by its json module (which
// refuses raw control characters and invalid UTF-8), the text lines, and the statistics.
#include "history/history_text.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/run_process.h"

namespace tattlo {
namespace {

using testing::ProcessResult;
using testing::RunProcess;

// Prints every field of every row as the hex of its bytes (JSON: "name=hex", numbers as
// they are), one row per line. The JSON is decoded as strict UTF-8 first.
constexpr char kFieldsAsHex[] = R"(
import csv, io, json, sys
data = sys.stdin.buffer.read()
if sys.argv[1] == 'json':
    for row in json.loads(data.decode('utf-8')):
        print(' '.join(k + '=' + (str(v) if isinstance(v, int) else v.encode('utf-8').hex())
                       for k, v in row.items()))
else:
    for row in csv.reader(io.StringIO(data.decode('latin-1'), newline=''), strict=True):
        print(' '.join(f.encode('latin-1').hex() for f in row))
)";

// Turns each byte into two lowercase hex digits, high half first, so the result matches what
// Python's bytes.hex() prints in kFieldsAsHex; "id" becomes "6964". Reading the bytes as unsigned
// char keeps bytes of 0x80 and above from shifting as negative values.
std::string Hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Gives the writer's output to python3 on stdin, with the script and "csv" or "json" as its one
// argument. A nonzero exit code means the reader refused the text, and err then holds Python's
// message.
ProcessResult ReadBack(const std::string& kind, const std::string& output) {
  return RunProcess("/usr/bin/python3", {"-c", kFieldsAsHex, kind}, output);
}

// Drives a writer in the order a caller must use: MakeHistoryWriter, then one Write per entry,
// then Finish. The stream is read only after Finish, so whatever Finish writes is part of the
// result.
std::string Written(HistoryFormat format, const std::vector<HistoryEntry>& entries) {
  std::ostringstream out;
  auto writer = MakeHistoryWriter(format, out);
  for (const HistoryEntry& e : entries) writer->Write(e);
  writer->Finish();
  return out.str();
}

// 2026-12-13T21:05:00Z
constexpr std::int64_t kDecember13 = 1797195900;

// A row with every text field filled, so each writer test changes only what it varies. sha256 is
// 64 characters, the length of a hex SHA-256 digest, and file_key is empty.
HistoryEntry Entry(std::int64_t id, const std::string& subject) {
  HistoryEntry e;
  e.id = id;
  e.sent_at = kDecember13;
  e.relay = "2001:db8::25";
  e.registry = "RIPE";
  e.recipients = "abuse@net.example,noc@net.example";
  e.template_name = "SpamReport.txt";
  e.format = "plain report, the message inline";
  e.subject = subject;
  e.outcome = HistoryOutcome::kAccepted;
  e.reply = "250 2.0.0 Ok: queued as 4F2A1";
  e.message_id = "<a1@spam.example>";
  e.message_date = "Sun, 13 Dec 2026 21:04:10 +0000";
  e.sha256 = std::string(64, 'a');
  e.origin = "cli";
  e.file_key = "";
  return e;
}

// Covers the epoch, a negative moment (one second earlier falls on the previous day and year) and
// the last second of a leap day.
TEST(HistoryTimeTest, IsoUtcTimes) {
  EXPECT_EQ(IsoUtcTime(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(IsoUtcTime(-1), "1969-12-31T23:59:59Z");
  EXPECT_EQ(IsoUtcTime(kDecember13), "2026-12-13T21:05:00Z");
  EXPECT_EQ(IsoUtcTime(1835481599), "2028-02-29T23:59:59Z");
}

// The table fixes what the parser takes. A bare date means midnight UTC, and the separator may be
// T, t or a blank. Seconds are optional, and an offset may have a colon, no colon or hours alone.
// A fraction rounds up to the next whole second, so 21:04:59.001 gives 21:05:00. Text without a
// zone, an impossible date or time, padding, trailing text or an empty string gives nullopt.
TEST(HistoryTimeTest, DatesAndTimesWithTheirZone) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> moment;
  };
  const Case cases[] = {
      {"2026-12-13", 1797120000},
      {"2026-12-13T21:05:00Z", kDecember13},
      {"2026-12-13t21:05z", kDecember13},
      {"2026-12-13 21:05:00Z", kDecember13},
      {"2026-12-13T22:05:00+01:00", kDecember13},
      {"2026-12-13T22:05+0100", kDecember13},
      {"2026-12-13T16:05:00-05", kDecember13},
      {"2026-12-14T02:35:00+05:30", kDecember13},
      {"2026-12-13T21:05:00.000Z", kDecember13},
      {"2026-12-13T21:04:59.001Z", kDecember13},  // at or after: the next whole second
      {"2026-12-13T21:04:59,5Z", kDecember13},
      {"2028-02-29", 1835395200},
      {"1970-01-01", 0},
      {"2026-12-13T21:05:00", std::nullopt},  // no zone: local time of where?
      {"2026-12-13T21:05", std::nullopt},
      {"2027-02-29", std::nullopt},
      {"2026-13-01", std::nullopt},
      {"2026-00-10", std::nullopt},
      {"2026-12-32", std::nullopt},
      {"2026-12-1", std::nullopt},
      {"26-12-13", std::nullopt},
      {"2026/12/13", std::nullopt},
      {"20261213", std::nullopt},
      {"2026-12-13T24:00Z", std::nullopt},
      {"2026-12-13T21:60Z", std::nullopt},
      {"2026-12-13T21:05:00.Z", std::nullopt},
      {"2026-12-13T21:05:00+24:00", std::nullopt},
      {"2026-12-13T21:05:00+01:", std::nullopt},
      {"2026-12-13T21:05:00Zjunk", std::nullopt},
      {"2026-12-13 ", std::nullopt},
      {" 2026-12-13", std::nullopt},
      {"yesterday", std::nullopt},
      {"", std::nullopt},
  };
  // SCOPED_TRACE adds the input text to each failure, since the loop otherwise reports only the
  // two values it compared.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseIsoTime(c.text), c.moment);
  }
}

// Names match exactly and are case-sensitive: "CSV" and an empty name are both refused.
TEST(HistoryTextTest, FormatsAreNamed) {
  EXPECT_EQ(HistoryFormatNamed("text"), HistoryFormat::kText);
  EXPECT_EQ(HistoryFormatNamed("csv"), HistoryFormat::kCsv);
  EXPECT_EQ(HistoryFormatNamed("json"), HistoryFormat::kJson);
  EXPECT_EQ(HistoryFormatNamed("CSV"), std::nullopt);
  EXPECT_EQ(HistoryFormatNamed(""), std::nullopt);
}

// The fields a subject (or any text of a row) may hold: what each format must carry.
struct TrickyField {
  // name only labels the SCOPED_TRACE output; text is what goes into the writers.
  const char* name;
  std::string text;
  std::string csv;   // the CSV field as written
  std::string json;  // the text JSON gives back, as UTF-8
};

// Built once in a static and returned by reference, so an index in CsvAndJsonReadBackFieldForField
// picks the same field the entries were built from. In the CSV column a field is quoted only for a
// comma, quote, CR, LF or NUL, and inner quotes are doubled; blanks, tabs, other controls and
// invalid bytes pass unquoted. In the JSON column each invalid byte becomes U+FFFD.
const std::vector<TrickyField>& TrickyFields() {
  static const std::vector<TrickyField> fields = {
      {"plain", "Spam from 192.0.2.1", "Spam from 192.0.2.1", "Spam from 192.0.2.1"},
      {"empty", "", "", ""},
      {"comma", "a, b", "\"a, b\"", "a, b"},
      {"quotes", "say \"hi\"", "\"say \"\"hi\"\"\"", "say \"hi\""},
      {"LF", "one\ntwo", "\"one\ntwo\"", "one\ntwo"},
      {"CR LF", "one\r\ntwo", "\"one\r\ntwo\"", "one\r\ntwo"},
      {"lone CR", "one\rtwo", "\"one\rtwo\"", "one\rtwo"},
      {"only a quote", "\"", "\"\"\"\"", "\""},
      {"blanks around", "  x  ", "  x  ", "  x  "},
      {"tab and other controls", "a\tb\x01\x1b[31m\x7f", "a\tb\x01\x1b[31m\x7f",
       "a\tb\x01\x1b[31m\x7f"},
      {"backslashes", "C:\\x\\\"", "\"C:\\x\\\"\"\"", "C:\\x\\\""},
      {"UTF-8", "Gr\xc3\xbc\xc3\x9f\x65 \xe2\x82\xac \xf0\x9f\x93\xa7",
       "Gr\xc3\xbc\xc3\x9f\x65 \xe2\x82\xac \xf0\x9f\x93\xa7",
       "Gr\xc3\xbc\xc3\x9f\x65 \xe2\x82\xac \xf0\x9f\x93\xa7"},
      {"line separator",
       "a\xe2\x80\xa8"
       "b\xe2\x80\xa9",
       "a\xe2\x80\xa8"
       "b\xe2\x80\xa9",
       "a\xe2\x80\xa8"
       "b\xe2\x80\xa9"},
      // Text in the locale's 8-bit charset, or cut mid-character: CSV keeps the bytes, JSON
      // stays valid with a replacement character for each bad byte.
      {"Latin-1",
       "Gr\xfc\xdf"
       "e",
       "Gr\xfc\xdf"
       "e",
       "Gr\xef\xbf\xbd\xef\xbf\xbd"
       "e"},
      {"cut sequence at the end", "x\xe2\x82", "x\xe2\x82", "x\xef\xbf\xbd\xef\xbf\xbd"},
      {"lone continuation byte", "\x80", "\x80", "\xef\xbf\xbd"},
      {"overlong slash", "\xc0\xaf", "\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"surrogate", "\xed\xa0\x80", "\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", "\xf4\x90\x80\x80",
       "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      // Many readers end the text at a NUL byte: CSV writes U+FFFD for it, quoted.
      {"NUL", std::string("a\0b", 3),
       "\"a\xef\xbf\xbd"
       "b\"",
       std::string("a\0b", 3)},
  };
  return fields;
}

// Compares CsvField byte for byte, so a needless quote fails the test just as a missing one does.
TEST(HistoryTextTest, CsvQuotesOnlyWhatMustBeQuoted) {
  for (const TrickyField& f : TrickyFields()) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(CsvField(f.text), f.csv);
  }
}

// A subject is the spammer's text: a spreadsheet must not run it.
TEST(HistoryTextTest, CsvFieldsThatStartLikeAFormulaAreText) {
  // A text starting with =, +, -, @, a tab, CR or LF, or with a full-width or small form of a
  // sign, gets a leading apostrophe and is then always quoted. For example, "-2+3" becomes "'-2+3"
  // inside quotes although it holds no comma. Only the first character counts: "a=1" and a sign
  // after a letter pass unchanged.
  const struct {
    const char* text;
    const char* csv;
  } cases[] = {
      {"=HYPERLINK(\"http://x.example\",\"y\")",
       "\"'=HYPERLINK(\"\"http://x.example\"\",\"\"y\"\")\""},
      {"+1+cmd|' /C calc'!A0", "\"'+1+cmd|' /C calc'!A0\""},
      {"-2+3", "\"'-2+3\""},
      {"@SUM(1)", "\"'@SUM(1)\""},
      {"\t=1", "\"'\t=1\""},
      {"\r=1", "\"'\r=1\""},
      {"\n=1+2", "\"'\n=1+2\""},
      // The full-width and small forms of the signs, which spreadsheets take as the signs.
      {"\xef\xbc\x9dHYPERLINK(1)", "\"'\xef\xbc\x9dHYPERLINK(1)\""},
      {"\xef\xbc\x8bSUM(1)", "\"'\xef\xbc\x8bSUM(1)\""},
      {"\xef\xbc\x8dSUM(1)", "\"'\xef\xbc\x8dSUM(1)\""},
      {"\xef\xbc\xa0SUM(1)", "\"'\xef\xbc\xa0SUM(1)\""},
      {"\xef\xb9\xa6SUM(1)", "\"'\xef\xb9\xa6SUM(1)\""},
      {"a\xef\xbc\x9dSUM(1)", "a\xef\xbc\x9dSUM(1)"},
      {"a=1", "a=1"},
      {"250 2.0.0 Ok", "250 2.0.0 Ok"},
  };
  // The << c.text names the input in a failure message, since these cases carry no label.
  for (const auto& c : cases) EXPECT_EQ(CsvField(c.text), c.csv) << c.text;
}

TEST(HistoryTextTest, JsonStringsEscapeControlsAndReplaceBadBytes) {
  EXPECT_EQ(JsonString(""), "\"\"");
  EXPECT_EQ(JsonString("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(JsonString("\n\t\x01\x1f\x7f"), "\"\\u000a\\u0009\\u0001\\u001f\\u007f\"");
  EXPECT_EQ(JsonString(std::string("\0", 1)), "\"\\u0000\"");
  EXPECT_EQ(JsonString("\xe2\x80\xa8"), "\"\\u2028\"");
  EXPECT_EQ(JsonString("\xff"), "\"\xef\xbf\xbd\"");
  EXPECT_EQ(JsonString("\xc3\xa9"), "\"\xc3\xa9\"");
}

// Every tricky field in every text column: Python's readers give each field back.
TEST(HistoryTextTest, CsvAndJsonReadBackFieldForField) {
  // One entry per tricky field, holding that text in all twelve text columns: the subject through
  // Entry and the eleven set on the next line. Each column thus meets every kind of text, and the
  // ids run from 1.
  std::vector<HistoryEntry> entries;
  for (const TrickyField& f : TrickyFields()) {
    HistoryEntry e = Entry(static_cast<std::int64_t>(entries.size()) + 1, f.text);
    e.relay = e.registry = e.recipients = e.template_name = e.format = e.reply = e.message_id =
        e.message_date = e.sha256 = e.origin = e.file_key = f.text;
    entries.push_back(e);
  }

  // Python's csv reader runs with strict=True, so a malformed quote makes the script exit nonzero
  // and the assertion stops the test.
  const ProcessResult csv = ReadBack("csv", Written(HistoryFormat::kCsv, entries));
  ASSERT_EQ(csv.exit_code, 0) << csv.err;
  std::istringstream csv_rows(csv.out);
  std::string line;
  // The first CSV row is the header. Its fifteen column names are compared as hex, like every
  // other field.
  std::getline(csv_rows, line);
  std::string header_hex;
  for (const char* name :
       {"id", "time", "relay", "registry", "recipients", "template", "format", "subject", "outcome",
        "reply", "message_id", "message_date", "sha256", "origin", "file_key"}) {
    // Fields are joined with single blanks, as the script's ' '.join does.
    header_hex += (header_hex.empty() ? "" : " ") + Hex(name);
  }
  EXPECT_EQ(line, header_hex);

  const ProcessResult json = ReadBack("json", Written(HistoryFormat::kJson, entries));
  ASSERT_EQ(json.exit_code, 0) << json.err;
  std::istringstream json_rows(json.out);

  // Rows come back in the order written, so row i belongs to TrickyFields()[i] and carries id i +
  // 1.
  for (size_t i = 0; i < entries.size(); ++i) {
    const TrickyField& f = TrickyFields()[i];
    SCOPED_TRACE(f.name);
    // CSV gives back the text itself, but for U+FFFD where it held a NUL byte.
    std::string csv_text;
    // The expected CSV text is the field with each NUL replaced by the three UTF-8 bytes of
    // U+FFFD; "a\0b" is expected as a, EF BF BD, b.
    for (char c : f.text) csv_text += c == '\0' ? std::string("\xef\xbf\xbd") : std::string(1, c);
    const std::string text = Hex(csv_text);
    const std::string id = std::to_string(i + 1);
    // The time column is IsoUtcTime of the sent_at that Entry set. The outcome kAccepted is
    // written as "accepted".
    std::string expected = Hex(id) + " " + Hex("2026-12-13T21:05:00Z");
    for (int k = 0; k < 6; ++k) expected += " " + text;  // relay .. subject
    expected += " " + Hex("accepted");
    for (int k = 0; k < 6; ++k) expected += " " + text;  // reply .. file_key
    ASSERT_TRUE(std::getline(csv_rows, line));
    EXPECT_EQ(line, expected);

    const std::string json_text = Hex(f.json);
    // id is a JSON number, so the script prints it with str() rather than as hex. The key order is
    // the one the writer used, which Python's dict keeps.
    expected = "id=" + id + " time=" + Hex("2026-12-13T21:05:00Z");
    for (const char* name : {"relay", "registry", "recipients", "template", "format", "subject"}) {
      expected += std::string(" ") + name + "=" + json_text;
    }
    expected += " outcome=" + Hex("accepted");
    for (const char* name :
         {"reply", "message_id", "message_date", "sha256", "origin", "file_key"}) {
      expected += std::string(" ") + name + "=" + json_text;
    }
    ASSERT_TRUE(std::getline(json_rows, line));
    EXPECT_EQ(line, expected);
  }
  // The CSV must end after the last entry, with no extra row.
  EXPECT_FALSE(std::getline(csv_rows, line));
}

// With no entries, text writes nothing, CSV still writes its header ended by CR LF, and JSON
// writes an empty array. Python then confirms that "[]\n" parses.
TEST(HistoryTextTest, AnEmptyHistoryIsAHeaderOrAnEmptyArray) {
  EXPECT_EQ(Written(HistoryFormat::kText, {}), "");
  EXPECT_EQ(Written(HistoryFormat::kCsv, {}), HistoryCsvHeader() + "\r\n");
  EXPECT_EQ(Written(HistoryFormat::kJson, {}), "[]\n");
  const ProcessResult json = ReadBack("json", "[]\n");
  EXPECT_EQ(json.exit_code, 0) << json.err;
}

// Each text line holds time, outcome, relay, registry, recipients and subject, joined by tabs. An
// empty field prints as "-". CR, LF and ESC in the subject each become one blank, so "Spam\r\nBcc"
// prints as "Spam  Bcc" and a subject can add no lines or terminal escapes.
TEST(HistoryTextTest, TextIsOneTabSeparatedLinePerReport) {
  HistoryEntry failed = Entry(7, "Spam\r\nBcc: x@y.example\x1b[2J");
  failed.outcome = HistoryOutcome::kFailed;
  failed.registry = "";
  HistoryEntry handed = Entry(8, "");
  handed.outcome = HistoryOutcome::kHandedOver;
  handed.relay = "";
  handed.recipients = "";
  handed.sent_at = 0;
  EXPECT_EQ(Written(HistoryFormat::kText, {failed, handed}),
            "2026-12-13T21:05:00Z\tfailed\t2001:db8::25\t-\tabuse@net.example,noc@net.example\t"
            "Spam  Bcc: x@y.example [2J\n"
            "1970-01-01T00:00:00Z\thanded over\t-\tRIPE\t-\t-\n");
}

// A long history goes out as it comes: nothing of an earlier row waits in the writer.
TEST(HistoryTextTest, RowsAreWrittenAsTheyCome) {
  // For every format, the first row's subject must be in the stream before the second Write, and
  // the second Write must add bytes. Finish is never called, so nothing may depend on it.
  for (HistoryFormat format : {HistoryFormat::kText, HistoryFormat::kCsv, HistoryFormat::kJson}) {
    std::ostringstream out;
    auto writer = MakeHistoryWriter(format, out);
    writer->Write(Entry(1, "first"));
    EXPECT_NE(out.str().find("first"), std::string::npos);
    const size_t after_first = out.str().size();
    writer->Write(Entry(2, "second"));
    EXPECT_GT(out.str().size(), after_first);
    EXPECT_NE(out.str().find("second"), std::string::npos);
  }
}

// Fixed statistics whose counts by outcome add up to reports (2+1+1+1 = 5). per_day includes a day
// with no reports, so the zero rows and every list can be compared exactly.
HistoryStats KnownStats() {
  HistoryStats s;
  s.from = 1797033600;  // 2026-12-12T00:00:00Z
  s.to = 1797206400;    // 2026-12-14T00:00:00Z
  s.reports = 5;
  s.accepted = 2;
  s.handed_over = 1;
  s.failed = 1;
  s.unsettled = 1;
  s.relays = 3;
  s.per_day = {{"2026-12-12", 0, 0}, {"2026-12-13", 5, 1}};
  s.top_prefixes = {{"192.0.2.0/24", 3}, {"2001:db8:1::/48", 2}};
  s.top_domains = {{"net.example", 4}};
  s.registries = {{"RIPE", 4}, {"unknown", 1}};
  s.failure_reasons = {{"550 5.7.1", 1}};
  return s;
}

// The text names the last day as the day before to: to is midnight opening December 14 and prints
// as 2026-12-13, while the JSON below prints to itself. Each list entry is a count, a tab and a
// name, indented by two blanks, in the order given.
TEST(HistoryStatsTextTest, TextNamesEveryCount) {
  std::ostringstream out;
  WriteStatsText(KnownStats(), out);
  EXPECT_EQ(out.str(),
            "Reports from 2026-12-12 to 2026-12-13 (UTC days): 5\n"
            "  accepted 2, handed over 1, failed 1, unsettled 1\n"
            "  relays 3\n"
            "\nTop networks (relay prefix):\n  3\t192.0.2.0/24\n  2\t2001:db8:1::/48\n"
            "\nTop recipient domains:\n  4\tnet.example\n"
            "\nRegistries:\n  4\tRIPE\n  1\tunknown\n"
            "\nFailures by reason:\n  1\t550 5.7.1\n"
            "\nReports per day (UTC): reports, failed\n"
            "  2026-12-12\t0\t0\n  2026-12-13\t5\t1\n");

  // With default statistics the failure list is empty, and its heading is followed by "none"
  // rather than nothing.
  std::ostringstream empty;
  WriteStatsText(HistoryStats{}, empty);
  EXPECT_NE(empty.str().find("Failures by reason:\n  none\n"), std::string::npos);
}

// The added reason holds a quote, an LF and an invalid byte. Python's strict decode must accept
// the output and gives the byte back as U+FFFD. sort_keys fixes the key order, so the comparison
// does not depend on the order the writer chose.
TEST(HistoryStatsTextTest, JsonReadsBackWithEveryField) {
  HistoryStats s = KnownStats();
  s.failure_reasons.push_back({"Connection refused \"10061\"\n\xff", 1});
  std::ostringstream out;
  WriteStatsJson(s, out);
  const ProcessResult read =
      RunProcess("/usr/bin/python3",
                 {"-c",
                  "import json,sys; print(json.dumps(json.loads(sys.stdin.buffer.read().decode()),"
                  " sort_keys=True))"},
                 out.str());
  // Adding out.str() shows the raw JSON whenever Python refuses it.
  ASSERT_EQ(read.exit_code, 0) << read.err << out.str();
  EXPECT_EQ(read.out,
            "{\"accepted\": 2, \"failed\": 1, \"failure_reasons\": [{\"count\": 1, \"name\": "
            "\"550 5.7.1\"}, {\"count\": 1, \"name\": \"Connection refused \\\"10061\\\"\\n"
            "\\ufffd\"}], \"from\": \"2026-12-12T00:00:00Z\", \"handed_over\": 1, "
            "\"per_day\": [{\"day\": \"2026-12-12\", \"failed\": 0, \"reports\": 0}, "
            "{\"day\": \"2026-12-13\", \"failed\": 1, \"reports\": 5}], \"registries\": "
            "[{\"count\": 4, \"name\": \"RIPE\"}, {\"count\": 1, \"name\": \"unknown\"}], "
            "\"relays\": 3, \"reports\": 5, \"to\": \"2026-12-14T00:00:00Z\", "
            "\"top_domains\": [{\"count\": 4, \"name\": \"net.example\"}], \"top_prefixes\": "
            "[{\"count\": 3, \"name\": \"192.0.2.0/24\"}, {\"count\": 2, \"name\": "
            "\"2001:db8:1::/48\"}], \"unsettled\": 1}\n");
}

}  // namespace
}  // namespace tattlo
