// Starting aiosmtpd and reading its spool back with Python's email package.
#include "support/aiosmtpd_peer.h"

#include <unistd.h>

#include <sstream>

#include "support/run_process.h"
#include "text/file_utils.h"
#include "text/text.h"

namespace tattlo::testing {

// Turns each pair of hex digits into one byte, so "4869" becomes "Hi". A trailing odd digit is
// dropped because the loop reads only while both i and i+1 are inside the string.
std::string Unhex(const std::string& hex) {
  // The scripts print "-" for an empty text because an empty token would vanish when the output is
  // read with >>.
  if (hex == "-") return "";
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

std::string MailTestDir() {
  // Absolute, so that tests may change the current directory.
  return std::string(TATTLO_FIXTURES_DIR) + "/../support/";
}

AiosmtpdServer::AiosmtpdServer(const std::string& host, int port, bool auth_required,
                               const AiosmtpdTls& tls, bool pipelining,
                               bool hold_data_reply) {
  // This checks that the interpreter exists and that it can import aiosmtpd. Either failure only
  // sets error_ and leaves process_ null, so Running() reports false.
  if (access(kSystemPython, X_OK) != 0 ||
      RunProcess(kSystemPython, {"-c", "import aiosmtpd"}).exit_code != 0) {
    error_ = "aiosmtpd (python3-aiosmtpd for /usr/bin/python3) is not installed";
    return;
  }
  std::vector<std::string> argv = {kSystemPython, MailTestDir() + "aiosmtpd_server.py",
                                   "--host",      host,
                                   "--port",      std::to_string(port),
                                   "--spool",     spool_.Path()};
  if (auth_required) argv.push_back("--auth-required");
  if (pipelining) argv.push_back("--pipelining");
  if (hold_data_reply) argv.push_back("--hold-data-reply");
  if (tls.mode != AiosmtpdTls::kNone) {
    // The array is indexed by the enum value, so its order must match AiosmtpdTls::Mode.
    static const char* const kModes[] = {"none", "starttls", "require-starttls", "implicit"};
    argv.insert(argv.end(), {"--tls", kModes[tls.mode], "--cert", tls.cert, "--key", tls.key});
  }
  auto process = std::make_unique<ServerProcess>(argv);
  // The constructor waits up to 20 seconds for the script's first line, and any line but "ready"
  // counts as a failed start.
  const std::string line = process->ReadLine(std::chrono::seconds(20));
  if (line != "ready") {
    error_ = "aiosmtpd did not start on " + host + ":" + std::to_string(port);
    return;
  }
  // process_ is set only after the handshake, so a process that failed it is dropped with the
  // local pointer.
  process_ = std::move(process);
}

std::vector<Received> AiosmtpdServer::Messages() const {
  std::vector<Received> messages;
  // Spool files are numbered from 1. The scan stops at the first missing N.eml, so a gap hides
  // every later message.
  for (int n = 1;; ++n) {
    const std::string base = spool_.Path() + std::to_string(n);
    if (!FileExists(base + ".eml")) break;
    Received received;
    received.path = base + ".eml";
    received.data = ReadFile(received.path);
    // The .peer file is optional; without it, peer stays empty.
    if (FileExists(base + ".peer")) received.peer = Trimmed(ReadFile(base + ".peer"));
    // The .env file holds the user on its first line, MAIL FROM on its second and one recipient on
    // each line after. With fewer than two lines, all three envelope fields stay empty.
    const Lines envelope = SplitLines(ReadFile(base + ".env"));
    if (envelope.size() >= 2) {
      received.user = envelope[0];
      received.mail_from = envelope[1];
      received.rcpt_to.assign(envelope.begin() + 2, envelope.end());
    }
    messages.push_back(std::move(received));
  }
  return messages;
}

ReadBack ReadBackMessage(const std::string& path) {
  const ProcessResult result = RunProcess(kSystemPython, {MailTestDir() + "read_message.py", path});
  if (result.exit_code != 0) throw std::runtime_error("read_message.py: " + result.err);
  ReadBack back;
  // Each record is whitespace-separated tokens that begin with its kind. Text fields arrive as
  // hex, so spaces and line breaks inside a value cannot split tokens.
  std::istringstream lines(result.out);
  std::string kind;
  while (lines >> kind) {
    if (kind == "header") {
      std::string name, value;
      lines >> name >> value;
      back.headers[name] = Unhex(value);
    } else if (kind == "address") {
      std::string header, name, address;
      lines >> header >> name >> address;
      back.mailboxes.push_back({header, Unhex(name), Unhex(address)});
    } else if (kind == "body") {
      std::string value;
      lines >> value;
      back.body = Unhex(value);
    } else if (kind == "attachment") {
      std::string name, file, type;
      lines >> name >> file >> type;
      // This record carries a file path instead of hex, and the attachment's bytes are read from
      // that file.
      back.attachments.push_back({Unhex(name), ReadFile(file), type});
    } else if (kind == "defect") {
      std::string defect;
      lines >> defect;
      // Defect names are stored as printed, without unhexing.
      back.defects.push_back(defect);
    }
  }
  return back;
}

std::vector<std::string> ReadableOwnAddresses(const std::string& path,
                                              const std::vector<std::string>& own) {
  std::vector<std::string> argv = {MailTestDir() + "readable_addresses.py", path};
  // The own addresses follow the message path as extra arguments.
  argv.insert(argv.end(), own.begin(), own.end());
  const ProcessResult result = RunProcess(kSystemPython, argv);
  if (result.exit_code != 0) throw std::runtime_error("readable_addresses.py: " + result.err);
  std::vector<std::string> found;
  std::istringstream lines(result.out);
  // Each output record is three tokens: a kind, which is ignored, the place, and the hex of the
  // readable text.
  std::string kind, where, text;
  while (lines >> kind >> where >> text) found.push_back(where + ": " + Unhex(text));
  return found;
}

}  // namespace tattlo::testing
