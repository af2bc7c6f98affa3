// tattlo-cli mail: composes one message as the report sender does and submits it by SMTP.
#include <exception>
#include <string>
#include <vector>

#include "cli/command.h"
#include "config/settings.h"
#include "mail/mail_errors.h"
#include "mail/mail_message.h"
#include "mail/recipient_list.h"
#include "mail/smtp_client.h"
#include "mail/smtp_options.h"
#include "report/message_file.h"
#include "text/file_utils.h"
#include "text/text.h"

namespace tattlo::cli {

namespace {

constexpr char kMailAgent[] = "Tattlo Mail";
// A script must not hang on a server that stops answering (or answers a byte now and then):
// ten minutes is the longest wait for any whole SMTP reply (RFC 5321, 4.5.3.2).
constexpr int kReplyTimeOut = 10 * 60 * 1000;

// The *_given flags let an explicit empty value such as "--cc=" clear the settings' CC or subject,
// instead of falling back to them. --to has no flag because it never falls back.
struct MailOptions {
  std::string to, cc, bcc, subject;
  bool cc_given = false, bcc_given = false, subject_given = false;
  std::vector<std::string> attachments;
  std::string body_file;
};

// Reads the options; false (with a message on stderr) for bad usage.
bool ParseOptions(Context& context, MailOptions& options) {
  const std::vector<std::string>& args = context.args;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::string name = arg, value;
    bool has_value = false;
    // "--name=value" is split at the first '=', so "--subject=a=b" gives the value "a=b". Other
    // arguments keep the whole text as the name.
    if (arg.starts_with("--") && arg.find('=') != std::string::npos) {
      name = arg.substr(0, arg.find('='));
      value = arg.substr(arg.find('=') + 1);
      has_value = true;
    }
    const bool takes_value = name == "--to" || name == "--cc" || name == "--bcc" ||
                             name == "--subject" || name == "--attach";
    // The next argument becomes the value even when it begins with '-'.
    if (takes_value && !has_value) {
      if (i + 1 >= args.size()) {
        context.err << "tattlo-cli mail: " << name << " needs a value\n";
        return false;
      }
      value = args[++i];
    }
    if (name == "--to") {
      options.to = value;
    } else if (name == "--cc") {
      options.cc = value;
      options.cc_given = true;
    } else if (name == "--bcc") {
      options.bcc = value;
      options.bcc_given = true;
    } else if (name == "--subject") {
      options.subject = value;
      options.subject_given = true;
    } else if (name == "--attach") {
      options.attachments.push_back(value);
    } else if (arg != "-" && arg.starts_with("-")) {
      context.err << "tattlo-cli mail: unknown option " << arg << "\n";
      return false;
    } else if (!options.body_file.empty()) {
      context.err << "tattlo-cli mail: one body file only\n";
      return false;
    } else {
      options.body_file = arg;
    }
  }
  return true;
}

// Only trailing CR and LF are removed; breaks inside the text stay.
std::string WithoutLineBreaks(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Every local check runs before the network is touched: the recipient lists, the sender, then the
// attachments and the body. An error found there exits before Connect is called.
int RunMail(Context& context) {
  MailOptions options;
  if (!ParseOptions(context, options)) return kExitUsage;
  const Settings config(context.app_dir);
  const MailSettings& mail = config.Mail;

  MailMessage message;
  message.From = {mail.DefaultFromName, mail.DefaultFromEMailAddress};
  // Read receipts go back to the sender.
  message.ReceiptRecipient = message.From;
  message.Subject = options.subject_given ? options.subject : mail.Subject;
  // A list that is not addresses is refused before anything is sent, naming the entry.
  struct List {
    AddressList& list;
    const std::string& text;
    bool from_option;
  };
  // --to has no settings fallback; --cc and --bcc fall back to the settings' CC and BCC. A bad
  // list exits with status 2 when the user typed it, and status 1 when it came from the settings.
  for (const List& list :
       {List{message.Recipients, options.to, true},
        List{message.CCList, options.cc_given ? options.cc : mail.CC, options.cc_given},
        List{message.BccList, options.bcc_given ? options.bcc : mail.BCC, options.bcc_given}}) {
    try {
      list.list = ParseRecipientList(list.text);
    } catch (const EEmailParseError& e) {
      context.err << "tattlo-cli mail: " << e.what() << "\n";
      return list.from_option ? kExitUsage : kExitFailed;
    }
  }
  // This runs after parsing, so lists that are given but parse to nothing count as no recipients.
  if (message.Recipients.Empty() && message.CCList.Empty() && message.BccList.Empty()) {
    context.err << "tattlo-cli mail: no recipients (give --to, --cc or --bcc)\n";
    return kExitUsage;
  }
  // Missing recipients are reported before a missing sender.
  if (message.From.Address.empty()) {
    context.err << "No sender address: set MailOptions.DefaultFromEMailAddress in "
                << config.MachineSettingsPath() << "\n";
    return kExitFailed;
  }
  // A file that is missing now would cut the message off in the middle of the data, and a
  // FIFO or a device would hold it there: each is looked at, without waiting, first.
  for (const std::string& path : options.attachments) {
    if (!FileExists(path)) {
      context.err << "Cannot open file " << path << "\n";
      return kExitFailed;
    }
    if (const std::optional<std::string> fault = RegularFileFault(path)) {
      context.err << "Cannot attach " << path << ": it " << *fault << ".\n";
      return kExitFailed;
    }
    message.AddAttachment(path);
  }
  if (!options.body_file.empty()) {
    // The body is read whole through ReadInput, which applies the settings' size limit and may
    // throw, then split into lines. Without a body file, Body keeps its default.
    message.Body = SplitLines(ReadInput(options.body_file, context));
  }

  SmtpClient client;
  try {
    ConfigureSmtpClient(mail, client);
  } catch (const std::exception& e) {
    context.err << e.what() << "\n";
    return kExitFailed;
  }
  // These are assigned after ConfigureSmtpClient, so these values are the ones in force whatever
  // it set.
  client.MailAgent = kMailAgent;
  client.ReadTimeOut = kReplyTimeOut;
  client.ReplyTimeOut = kReplyTimeOut;
  // Status text goes to stderr so that stdout carries only the acceptance line.
  client.OnStatus = [&context](TcpConnection&, ConnectionStatus, const std::string& text) {
    context.err << text << "\n";
  };
  try {
    client.Connect();
  } catch (const std::exception& e) {
    context.err << WithoutLineBreaks(e.what()) << "\n";
    return kExitFailed;
  }
  std::string error;
  // A send failure is caught rather than returned, so Disconnect still runs before the error is
  // reported.
  try {
    client.SendMessage(message);
  } catch (const std::exception& e) {
    error = WithoutLineBreaks(e.what());
  }
  // This is the server's last reply after SendMessage, taken before Disconnect. Its first line
  // follows "Sent: ", or nothing follows when the reply has no text.
  const Lines accepted = client.LastCmdResult.Text;
  client.Disconnect();
  if (!error.empty()) {
    context.err << error << "\n";
    return kExitFailed;
  }
  context.out << "Sent: " << (accepted.empty() ? "" : accepted.front()) << "\n";
  return kExitOk;
}

const Registration mail_registration({
    "mail",
    "mail [--to LIST] [--cc LIST] [--bcc LIST] [--subject TEXT] [--attach FILE]... "
    "[BODYFILE|-]",
    "Sends one message by SMTP to MailOptions.HostAddress and Port with the TLS that "
    "MailOptions.Security asks for (CAFile: trusted authorities), as a report is sent: "
    "sender and read receipt from DefaultFromName and DefaultFromEMailAddress, LOGIN "
    "authentication when Authentication is on. --cc, --bcc and --subject default to the "
    "settings CC, BCC and the template's DefaultSubject; the body is read from BODYFILE or "
    "stdin (-). Status lines go to stderr; prints the server's acceptance.",
    RunMail,
});

}  // namespace

}  // namespace tattlo::cli
