// The mail hand-over: a report given to the desktop's mail program through xdg-email, in
// one call that says what became of it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "text/errors.h"

namespace tattlo {

// The environment variable that names another hand-over program than xdg-email.
inline constexpr char kHandoverVariable[] = "TATTLO_MAIL_HANDOVER";
inline constexpr char kHandoverProgram[] = "xdg-email";

// A subject is handed over with at most this many bytes, as the mail program has always
// been given it.
inline constexpr std::size_t kHandoverSubjectLimit = 255;

// Raised by the report window's show step when reports are to go to a mail program that
// is not there.
class EHandoverUnavailable : public TattloError {
 public:
  EHandoverUnavailable() : TattloError("MAPI services are not available on this system") {}
};

// A mail to hand over. `to` and `bcc` are recipient lists as the report window's fields
// take them (read by ParseRecipientList); attachments are file paths. Empty parts are left
// out of the hand-over. Every member has a default, so a mail names only the parts it has.
struct HandoverMail {
  std::string to = {}, bcc = {}, subject = {}, body = {};
  std::vector<std::string> attachments = {};
};

enum class HandoverStatus {
  kHandedOver,          // the mail program took the mail (it ended with status 0)
  kNoMailProgram,       // no hand-over program was found when the MailHandover was made
  kAttachmentNotFound,  // an attachment names no file; nothing was started
  kNotStarted,          // the program could not be started (the error is in the text)
  kProgramFailed,       // the program ended with another status or by a signal
};

struct HandoverResult {
  HandoverStatus status = HandoverStatus::kHandedOver;
  std::string text;  // what went wrong, for the user; empty when handed over

  bool HandedOver() const { return status == HandoverStatus::kHandedOver; }
};

// The subject cut to kHandoverSubjectLimit bytes, never inside a UTF-8 character.
std::string HandoverSubject(std::string_view subject);

// The hand-over program's arguments for a mail: --bcc, --subject, --body and --attach
// options, then the To addresses; every address is an argument of its own. A recipient
// list that cannot be read gives no addresses: the mail program asks the user for them.
std::vector<std::string> HandoverArguments(const HandoverMail& mail);

class MailHandover {
 public:
  // Availability is decided here, once: the program TATTLO_MAIL_HANDOVER names, else
  // xdg-email, is looked up on PATH now.
  MailHandover();

  bool Available() const { return !program_.empty(); }

  // Starts the program with the mail's arguments and waits until it ends; the windows of
  // this program keep answering meanwhile. Every attachment must exist, or nothing starts.
  HandoverResult Send(const HandoverMail& mail) const;

 private:
  std::string wanted_;   // the program's name as given, for the texts
  std::string program_;  // its path, empty when it was not found
};

}  // namespace tattlo
