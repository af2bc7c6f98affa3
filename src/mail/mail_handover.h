// The mail hand-over: a report given to the desktop's mail program through
// xdg-email, with the result codes of Simple MAPI.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "text/errors.h"

namespace tattlo {

// Result codes of Simple MAPI that the hand-over gives.
inline constexpr int kSuccessSuccess = 0;
inline constexpr int kMapiUserAbort = 1;
inline constexpr int kMapiEFailure = 2;
inline constexpr int kMapiELoginFailure = 3;
inline constexpr int kMapiETooManyFiles = 9;
inline constexpr int kMapiETooManyRecipients = 10;
inline constexpr int kMapiEAttachmentNotFound = 11;
inline constexpr int kMapiEUnknownRecipient = 14;
inline constexpr int kMapiEAmbiguousRecipient = 21;

// Recipient classes and send flags of the message record.
inline constexpr int kMapiTo = 1;
inline constexpr int kMapiCc = 2;
inline constexpr int kMapiBcc = 3;
inline constexpr std::uint32_t kMapiLogonUi = 0x1;
inline constexpr std::uint32_t kMapiNewSession = 0x2;
inline constexpr std::uint32_t kMapiDialog = 0x8;
inline constexpr std::uint32_t kMapiForceDownload = 0x1000;
inline constexpr std::uint32_t kMapiReceiptRequested = 0x2;

// The lists hold this many entries at most (the size of the platform's record arrays).
inline constexpr std::size_t kMapiListLimit = 89478486;

// The environment variable that names another hand-over program than xdg-email.
inline constexpr char kHandoverVariable[] = "TATTLO_MAIL_HANDOVER";
inline constexpr char kHandoverProgram[] = "xdg-email";

class EMapiUnavailable : public TattloError {
 public:
  EMapiUnavailable() : TattloError("MAPI services are not available on this system") {}
};

// The program that takes reports: TATTLO_MAIL_HANDOVER when set, else xdg-email, searched
// on PATH; empty when it is not found or cannot be run.
std::string FindHandoverProgram();

// The name a recipient sees of an attached file: at most 12 characters.
std::string ShortAttachmentName(const std::string& name);

// The message as handed over: what MAPISendMail receives.
struct HandoverMessage {
  struct Recipient {
    int recipient_class = kMapiTo;
    std::string name, address;
  };
  struct File {
    std::string path, name;
  };
  std::string subject, note_text;
  std::uint32_t message_flags = 0;
  std::uint32_t send_flags = 0;
  std::vector<Recipient> recipients;
  std::vector<File> files;
};

// The hand-over program's arguments for a message: --cc, --bcc, --subject, --body and
// --attach options, then the To addresses ("SMTP:" one-off prefixes removed).
std::vector<std::string> HandoverArguments(const HandoverMessage& message);

class MailHandover {
 public:
  // Availability is decided here, once: the hand-over program is looked up now.
  MailHandover();
  ~MailHandover();
  MailHandover(const MailHandover&) = delete;
  MailHandover& operator=(const MailHandover&) = delete;

  bool MapiAvail() const { return !program_.empty(); }
  const std::string& Program() const { return program_; }

  std::vector<std::string> Recipient, CC, Bcc, Attachment;
  std::string Subject, Text, Profile, Password;
  bool UseDefProfile = false;
  bool NewSession = false;
  bool DownLoadFirst = false;
  bool ShowDialog = false;
  bool Acknowledge = false;
  bool TruncAttFN = true;

  int Logon();
  int Logoff();
  int SendMail();
  void Clear();
  // A copy of the text as the long body (Text is cleared); nothing removes the long body.
  void SetLongText(std::optional<std::string> text);
  const std::optional<std::string>& LongText() const { return long_text_; }

  bool LoggedOn() const { return session_ != 0; }
  // The record of the last SendMail that reached the hand-over program.
  const HandoverMessage& LastMessage() const { return last_message_; }

 private:
  void CheckAvailable() const;
  // Resolves the entries of one list into the message; the list's last failure code.
  int ResolveList(std::vector<std::string>& list, int recipient_class, HandoverMessage& message);
  int RunProgram(const HandoverMessage& message);

  std::string program_;
  std::optional<std::string> long_text_;
  std::uint32_t session_ = 0;
  HandoverMessage last_message_;
};

}  // namespace tattlo
