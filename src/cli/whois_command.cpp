// tattlo-cli whois: one question to one whois server, the answer on stdout as received.
#include <ostream>
#include <string>

#include "cli/command.h"
#include "config/settings.h"
#include "net/tcp_connection.h"
#include "net/whois_client.h"

namespace tattlo::cli {

namespace {

constexpr char kName[] = "tattlo-cli whois: ";

// A port number 1..65535, or 0 when the text is none.
int ParsePort(const std::string& text) {
  if (text.empty() || text.size() > 5) return 0;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
  }
  return value <= 65535 ? value : 0;
}

int RunWhois(Context& context) {
  std::string host;
  int port = kWhoisPort;
  std::size_t i = 0;
  const auto& args = context.args;
  // Options come first; the first other argument (or the one after "--") starts the
  // question, so questions may carry flags of their own ("-B 192.0.2.1").
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (arg != "-h" && arg != "-p") break;
    if (i + 1 >= args.size()) {
      context.err << kName << arg << " needs a value\n";
      return kExitUsage;
    }
    const std::string& value = args[++i];
    if (arg == "-h") {
      host = value;
    } else if ((port = ParsePort(value)) == 0) {
      context.err << kName << "the port must be a number from 1 to 65535, not '" << value << "'\n";
      return kExitUsage;
    }
  }
  std::string question;
  for (; i < args.size(); ++i) question += (question.empty() ? "" : " ") + args[i];
  if (question.empty()) {
    context.err << kName << "no question; usage: tattlo-cli whois [-h HOST] [-p PORT] QUESTION\n";
    return kExitUsage;
  }
  if (host.empty()) host = Settings(context.app_dir).DefaultWhoisHost;

  WhoisClient client;
  client.Host = host;
  client.Port = port;
  client.OnStatus = [&context](TcpConnection&, ConnectionStatus, const std::string& text) {
    context.err << text << "\n";
  };
  const std::string answer = client.Query(question);
  context.out.write(answer.data(), static_cast<std::streamsize>(answer.size()));
  context.out.flush();
  return context.out ? kExitOk : kExitFailed;
}

const Registration whois_registration({
    "whois",
    "whois [-h HOST] [-p PORT] [--] QUESTION",
    "Asks one whois server (default: the settings' DefaultWhoisHost, port 43) and prints "
    "the answer exactly as received; status lines and errors go to stderr.",
    RunWhois,
});

}  // namespace

}  // namespace tattlo::cli
