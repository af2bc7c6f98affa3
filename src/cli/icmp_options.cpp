// Parsing the arguments of the ICMP commands.
#include "cli/icmp_options.h"

#include <charconv>
#include <ostream>

namespace tattlo::cli {

namespace {

// from_chars reads base 10 and takes a leading '-', but refuses "+5", leading spaces and
// out-of-range text. The end check refuses trailing text such as "10ms". *value is written only on
// success, so the IcmpOptions defaults stay when parsing fails.
bool ParseNumber(const std::string& text, int low, int high, int* value) {
  int number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size() || number < low || number > high) {
    return false;
  }
  *value = number;
  return true;
}

}  // namespace

std::optional<IcmpOptions> ParseIcmpOptions(Context& context, const std::string& command,
                                            bool allow_ttl) {
  IcmpOptions options;
  const auto& args = context.args;
  const std::string prefix = "tattlo-cli " + command + ": ";
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Without allow_ttl, "--ttl" is not an option here: it begins with '-' and is reported as an
    // unexpected argument.
    const bool is_ttl = allow_ttl && arg == "--ttl";
    if (is_ttl || arg == "--wait") {
      // TTL is 1 to 255; the wait is 1 to 600000 ms, which is ten minutes.
      const int high = is_ttl ? 255 : 600000;
      if (i + 1 >= args.size() ||
          !ParseNumber(args[i + 1], 1, high, is_ttl ? &options.ttl : &options.wait_ms)) {
        context.err << prefix << arg << " needs a number from 1 to " << high << "\n";
        return std::nullopt;
      }
      // Skips the number that was just parsed.
      ++i;
    } else if (options.host.empty() && !arg.empty() && arg[0] != '-') {
      options.host = arg;
    } else {
      context.err << prefix << "unexpected argument '" << arg << "'\n";
      return std::nullopt;
    }
  }
  if (options.host.empty()) {
    context.err << prefix << "which host?\n";
    return std::nullopt;
  }
  return options;
}

}  // namespace tattlo::cli
