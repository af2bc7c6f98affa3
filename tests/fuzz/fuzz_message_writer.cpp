// The message writer with a hostile subject, body and message copy: every line it hands the
// connection is one line of at most 998 bytes once the server takes its dot-stuffing off,
// the data never holds the end-of-data line "." before its real end, a line with 8-bit
// bytes stands only in a part labelled 8bit, and none at all goes to a server without
// 8BITMIME.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "mail/mail_message.h"
#include "mail/message_writer.h"
#include "text/text.h"

namespace {

class CheckingSink : public tattlo::MessageSink {
 public:
  CheckingSink(const tattlo::MailMessage& message, bool eight_bit)
      : message_(message), eight_bit_(eight_bit) {}

  void WriteLine(std::string_view line) override {
    FUZZ_CHECK(line.find_first_of("\r\n") == std::string_view::npos);
    FUZZ_CHECK(line != ".");
    const std::string_view unstuffed = line.starts_with('.') ? line.substr(1) : line;
    FUZZ_CHECK(unstuffed.size() <= tattlo::kMaxMailLine);
    // A boundary line starts a part whose label is in the header lines that follow, up to
    // the first empty line; lines of the part's text never label it.
    // (A single-part body has no boundaries: a line of it may read like one.)
    if (!message_.MessageParts.empty() && line == "--" + message_.Boundary) {
      transfer_.clear();
      in_headers_ = true;
    } else if (line.empty()) {
      in_headers_ = false;
    }
    constexpr std::string_view kTransfer = "Content-Transfer-Encoding: ";
    if (in_headers_ && line.starts_with(kTransfer)) {
      transfer_ = std::string(line.substr(kTransfer.size()));
    }
    for (const char c : line) {
      if (static_cast<unsigned char>(c) < 128) continue;
      FUZZ_CHECK(eight_bit_);
      FUZZ_CHECK(transfer_ == "8bit");
      break;
    }
    ++lines;
  }
  void Status(const std::string&) override {}
  std::size_t lines = 0;

 private:
  const tattlo::MailMessage& message_;
  bool eight_bit_;
  bool in_headers_ = true;
  std::string transfer_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tattlo;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // The first line is the subject, the rest the body (lines or entries holding breaks).
  const std::size_t split = input.find('\n');
  MailMessage message;
  message.From.Address = "reporter@example.org";
  message.Recipients.ParseAddresses("abuse@example.net");
  message.Date = 1;
  message.Subject = std::string(input.substr(0, split));
  std::string rest;
  if (split != std::string_view::npos) {
    rest = std::string(input.substr(split + 1));
    // Odd sizes give whole lines, even ones entries that still hold their line breaks.
    if (size % 2 == 1) {
      message.Body = SplitLines(rest);
    } else {
      for (std::size_t start = 0; start < rest.size(); start += 64) {
        message.Body.emplace_back(rest.substr(start, 64));
      }
    }
  }
  for (const bool eight_bit : {true, false}) {
    for (const char* codeset : {"UTF-8", "ISO-8859-1"}) {
      CheckingSink sink(message, eight_bit);
      WriteMessageTo(message, LocaleInfo{"en", "US", codeset}, sink, WriteOptions{eight_bit});
      FUZZ_CHECK(sink.lines > 0);
    }
  }
  // The same text as the copy of a report: a mail message part and a text part, in a mixed
  // body and in a report.
  const auto text = std::make_shared<const std::string>(rest);
  message.MessageParts.push_back(Attachment::FromText("message.eml", "message/rfc822", text));
  message.MessageParts.push_back(Attachment::FromText("message.txt", "text/plain", text));
  for (const char* type : {"mixed", "report"}) {
    message.MultipartType = type;
    for (const bool eight_bit : {true, false}) {
      CheckingSink sink(message, eight_bit);
      WriteMessageTo(message, LocaleInfo{"en", "US", "UTF-8"}, sink, WriteOptions{eight_bit});
    }
  }
  return 0;
}
