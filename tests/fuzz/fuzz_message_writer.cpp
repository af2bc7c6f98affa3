// The message writer with a hostile subject and body: every line it hands the connection
// is one line, and the data never holds the end-of-data line "." before its real end.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "mail/mail_message.h"
#include "mail/message_writer.h"
#include "text/text.h"

namespace {

class CheckingSink : public tattlo::MessageSink {
 public:
  void WriteLine(std::string_view line) override {
    FUZZ_CHECK(line.find_first_of("\r\n") == std::string_view::npos);
    FUZZ_CHECK(line != ".");
    ++lines;
  }
  void Status(const std::string&) override {}
  std::size_t lines = 0;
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
  if (split != std::string_view::npos) {
    const std::string_view body = input.substr(split + 1);
    // Odd sizes give whole lines, even ones entries that still hold their line breaks.
    if (size % 2 == 1) {
      message.Body = SplitLines(body);
    } else {
      for (std::size_t start = 0; start < body.size(); start += 64) {
        message.Body.emplace_back(body.substr(start, 64));
      }
    }
  }
  CheckingSink sink;
  for (const char* codeset : {"UTF-8", "ISO-8859-1"}) {
    WriteMessageTo(message, LocaleInfo{"en", "US", codeset}, sink);
  }
  FUZZ_CHECK(sink.lines > 0);
  return 0;
}
