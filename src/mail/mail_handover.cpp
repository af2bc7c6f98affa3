// The mail hand-over: availability, session, name resolution and the run of xdg-email.
#include "mail/mail_handover.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "mail/email_address.h"
#include "net/anti_freeze.h"
#include "text/file_utils.h"
#include "text/text.h"

extern char** environ;

namespace tattlo {

namespace {

bool IsExecutable(const std::string& path) {
  return FileExists(path) && ::access(path.c_str(), X_OK) == 0;
}

std::string SearchPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return IsExecutable(name) ? name : std::string();
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= folders.size()) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    const std::string folder = folders.substr(start, end - start);
    const std::string candidate = WithTrailingSeparator(folder.empty() ? "." : folder) + name;
    if (IsExecutable(candidate)) return candidate;
    start = end + 1;
  }
  return std::string();
}

struct Resolved {
  std::string name, address;
};

// The desktop has no address book to ask: an entry resolves when it holds addresses, with
// an optional one-off "[SMTP:...]" wrapping. Anything else is an unknown recipient.
std::optional<Resolved> ResolveName(const std::string& entry) {
  std::string text = Trimmed(entry);
  if (text.starts_with("[")) text.erase(0, 1);
  if (text.ends_with("]")) text.pop_back();
  if (LowerCased(text).starts_with("smtp:")) text.erase(0, 5);
  AddressList list;
  try {
    list.ParseAddresses(text);
  } catch (const TattloError&) {
    return std::nullopt;
  }
  if (list.Empty()) return std::nullopt;
  Resolved resolved;
  for (const EmailAddress& mailbox : list) {
    if (mailbox.Address.find('@') == std::string::npos) return std::nullopt;
    resolved.address = JoinList(resolved.address, ",", mailbox.Address);
  }
  resolved.name = list.Size() == 1 && !list[0].Name.empty() ? list[0].Name : resolved.address;
  return resolved;
}

std::string WithoutOneOffPrefix(const std::string& address) {
  return LowerCased(address).starts_with("smtp:") ? address.substr(5) : address;
}

// The addresses of a recipient, one argument each.
void AddAddresses(const std::string& text, const char* option, std::vector<std::string>& args) {
  std::string current;
  for (const char c : WithoutOneOffPrefix(text) + ",") {
    if (c != ',' && c != ';') {
      current += c;
      continue;
    }
    const std::string address = Trimmed(current);
    current.clear();
    if (address.empty()) continue;
    if (option != nullptr) args.emplace_back(option);
    args.push_back(address);
  }
}

}  // namespace

std::string FindHandoverProgram() {
  const char* chosen = std::getenv(kHandoverVariable);
  if (chosen != nullptr && *chosen != '\0') return SearchPath(chosen);
  return SearchPath(kHandoverProgram);
}

std::string ShortAttachmentName(const std::string& name) {
  if (name.size() <= 12) return name;
  std::string result = name;
  const size_t dot = name.find('.');
  if (dot != std::string::npos && dot > 8) result = name.substr(dot - 8);
  if (result.size() > 12) result = result.substr(result.size() - 12);
  const size_t first = result.find_first_not_of('.');
  return first == std::string::npos ? std::string() : result.substr(first);
}

std::vector<std::string> HandoverArguments(const HandoverMessage& message) {
  std::vector<std::string> args;
  for (const auto& recipient : message.recipients) {
    if (recipient.recipient_class == kMapiCc) AddAddresses(recipient.address, "--cc", args);
    if (recipient.recipient_class == kMapiBcc) AddAddresses(recipient.address, "--bcc", args);
  }
  if (!message.subject.empty()) args.insert(args.end(), {"--subject", message.subject});
  if (!message.note_text.empty()) args.insert(args.end(), {"--body", message.note_text});
  for (const auto& file : message.files) args.insert(args.end(), {"--attach", file.path});
  for (const auto& recipient : message.recipients) {
    if (recipient.recipient_class == kMapiTo) AddAddresses(recipient.address, nullptr, args);
  }
  return args;
}

MailHandover::MailHandover() : program_(FindHandoverProgram()) {}

MailHandover::~MailHandover() {
  if (MapiAvail()) Logoff();
}

void MailHandover::CheckAvailable() const {
  if (!MapiAvail()) throw EMapiUnavailable();
}

int MailHandover::Logon() {
  CheckAvailable();
  if (session_ != 0) return kSuccessSuccess;
  // The desktop's mail program has no profiles to choose: the default one is the user's.
  if (UseDefProfile) Profile.clear();
  static std::uint32_t next_session = 0;
  session_ = ++next_session == 0 ? ++next_session : next_session;
  return kSuccessSuccess;
}

int MailHandover::Logoff() {
  CheckAvailable();
  session_ = 0;
  return kSuccessSuccess;
}

void MailHandover::Clear() {
  Recipient.clear();
  CC.clear();
  Bcc.clear();
  Attachment.clear();
  Subject.clear();
  Text.clear();
  long_text_.reset();
  Acknowledge = false;
}

void MailHandover::SetLongText(std::optional<std::string> text) {
  long_text_ = std::move(text);
  if (long_text_) Text.clear();
}

int MailHandover::ResolveList(std::vector<std::string>& list, int recipient_class,
                              HandoverMessage& message) {
  int result = kSuccessSuccess;
  for (std::string& entry : list) {
    if (entry.empty()) continue;
    // A second attempt would let the mail program ask the user; there is none to ask.
    std::optional<Resolved> resolved = ResolveName(entry);
    if (!resolved) {
      result = kMapiEUnknownRecipient;
      continue;
    }
    const bool bracketed = Contains(entry, "[") && Contains(entry, "]");
    if (bracketed && !Contains(resolved->name, "[") && !Contains(resolved->name, "]")) {
      std::string one_off = entry;
      one_off.erase(one_off.find('['), 1);
      one_off.erase(one_off.find(']'), 1);
      message.recipients.push_back({recipient_class, one_off, one_off});
      continue;
    }
    entry = resolved->name;
    message.recipients.push_back({recipient_class, resolved->name, resolved->address});
  }
  return result;
}

int MailHandover::SendMail() {
  CheckAvailable();
  if (Recipient.size() + CC.size() + Bcc.size() >= kMapiListLimit) {
    return kMapiETooManyRecipients;
  }
  if (Attachment.size() >= kMapiListLimit) return kMapiETooManyFiles;
  const bool had_session = session_ != 0;
  if (Logon() != kSuccessSuccess) return kMapiELoginFailure;

  HandoverMessage message;
  message.subject = Subject;
  message.note_text = long_text_ ? *long_text_ : Text;
  message.message_flags = Acknowledge ? kMapiReceiptRequested : 0;
  ResolveList(Recipient, kMapiTo, message);
  ResolveList(CC, kMapiCc, message);
  ResolveList(Bcc, kMapiBcc, message);
  message.send_flags = message.recipients.empty() || ShowDialog ? kMapiDialog : 0;

  int result = kSuccessSuccess;
  for (const std::string& path : Attachment) {
    if (!FileExists(path)) {
      result = kMapiEAttachmentNotFound;
      break;
    }
    const size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (TruncAttFN) name = ShortAttachmentName(name);
    message.files.push_back({path, name});
  }
  if (result == kSuccessSuccess) {
    last_message_ = message;
    result = RunProgram(message);
  }
  if (!had_session) Logoff();
  return result;
}

int MailHandover::RunProgram(const HandoverMessage& message) {
  std::vector<std::string> args = HandoverArguments(message);
  args.insert(args.begin(), program_);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // No shell: every text reaches the program as one argument, whatever it holds.
  if (posix_spawn(&pid, program_.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    return kMapiEFailure;
  }
  // The mail program may stay in the foreground until its window closes; the windows of
  // this program keep answering meanwhile.
  int status = 0;
  auto pause = std::chrono::microseconds(500);
  while (true) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return kMapiEFailure;
    AntiFreeze::DoProcess(true);
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(20000));
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? kSuccessSuccess : kMapiEFailure;
}

}  // namespace tattlo
