// The mail hand-over: finding the program, its arguments for a mail and its run.
#include "mail/mail_handover.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "mail/email_address.h"
#include "mail/mail_errors.h"
#include "mail/recipient_list.h"
#include "net/anti_freeze.h"
#include "text/file_utils.h"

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

std::string HandoverProgramName() {
  const char* chosen = std::getenv(kHandoverVariable);
  return chosen != nullptr && *chosen != '\0' ? chosen : kHandoverProgram;
}

// The addresses of a recipient list, one argument each, after `option` when one is given.
// The list is read as the report window's fields are; one that cannot be read adds nothing.
void AddAddresses(const std::string& list, const char* option, std::vector<std::string>& args) {
  AddressList mailboxes;
  try {
    mailboxes = ParseRecipientList(list);
  } catch (const EEmailParseError&) {
    return;
  }
  for (const EmailAddress& mailbox : mailboxes) {
    if (option != nullptr) args.emplace_back(option);
    args.push_back(mailbox.Address);
  }
}

// What the exit statuses of xdg-email say.
std::string ExitMeaning(int status) {
  switch (status) {
    case 1:
      return "it refused its arguments";
    case 2:
      return "a file it was given does not exist";
    case 3:
      return "a tool it needs was not found";
    case 4:
      return "it could not pass the mail on";
    case 5:
      return "a file it was given cannot be read";
    default:
      return "it failed";
  }
}

}  // namespace

std::string HandoverSubject(std::string_view subject) {
  size_t size = std::min(subject.size(), kHandoverSubjectLimit);
  // A character of UTF-8 has at most three continuation bytes; text in another encoding
  // loses no more than those.
  for (int back = 0; back < 3 && size < subject.size() && size > 0; ++back) {
    if ((static_cast<unsigned char>(subject[size]) & 0xC0) != 0x80) break;
    --size;
  }
  return std::string(subject.substr(0, size));
}

std::vector<std::string> HandoverArguments(const HandoverMail& mail) {
  std::vector<std::string> args;
  AddAddresses(mail.bcc, "--bcc", args);
  if (!mail.subject.empty()) args.insert(args.end(), {"--subject", mail.subject});
  if (!mail.body.empty()) args.insert(args.end(), {"--body", mail.body});
  for (const std::string& path : mail.attachments) args.insert(args.end(), {"--attach", path});
  AddAddresses(mail.to, nullptr, args);
  return args;
}

MailHandover::MailHandover() : wanted_(HandoverProgramName()), program_(SearchPath(wanted_)) {}

HandoverResult MailHandover::Send(const HandoverMail& mail) const {
  if (!Available()) {
    return {HandoverStatus::kNoMailProgram,
            "The mail program " + wanted_ + " was not found or cannot be run."};
  }
  for (const std::string& path : mail.attachments) {
    if (!FileExists(path)) {
      return {HandoverStatus::kAttachmentNotFound, "There is no file " + path + " to attach."};
    }
  }
  std::vector<std::string> args = HandoverArguments(mail);
  args.insert(args.begin(), program_);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // No shell: every text reaches the program as one argument, whatever it holds.
  if (const int error =
          posix_spawn(&pid, program_.c_str(), nullptr, nullptr, argv.data(), environ)) {
    return {HandoverStatus::kNotStarted,
            "The mail program " + program_ + " could not be started: " + std::strerror(error)};
  }
  // The mail program may stay in the foreground until its window closes; the windows of
  // this program keep answering meanwhile.
  int status = 0;
  auto pause = std::chrono::microseconds(500);
  while (true) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) {
      const int error = errno;
      return {HandoverStatus::kProgramFailed,
              "The mail program " + program_ + " was lost: " + std::strerror(error)};
    }
    AntiFreeze::DoProcess(true);
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(20000));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFSIGNALED(status)) {
    return {HandoverStatus::kProgramFailed, "The mail program " + program_ +
                                                " was ended by signal " +
                                                std::to_string(WTERMSIG(status)) + "."};
  }
  const int code = WEXITSTATUS(status);
  return {HandoverStatus::kProgramFailed, "The mail program " + program_ + " ended with status " +
                                              std::to_string(code) + ": " + ExitMeaning(code) +
                                              "."};
}

}  // namespace tattlo
