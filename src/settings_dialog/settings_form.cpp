// The settings dialog's logic: load, check, write, and the connection test.
#include "settings_dialog/settings_form.h"

#include <unistd.h>

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>

#include "config/profile_file.h"
#include "config/report_options.h"
#include "mail/recipient_list.h"
#include "mail/smtp_client.h"
#include "mail/smtp_options.h"
#include "net/anti_freeze.h"
#include "text/file_utils.h"

namespace tattlo {

namespace {

// Section of the machine settings file that holds the mail keys: Load reads OwnAddresses from it,
// and Accept writes every mail key, OwnAddresses included, into it.
constexpr char kMailOptions[] = "MailOptions";

// A template's options into its section. The attachment type is written only for an
// attached copy, so that a choice made before stays when the copy goes inline.
void SaveTemplateOptions(const TemplateOptionValues& o, const std::string& name,
                         ProfileFile& file) {
  // The feedback type is written only for ARF, so that a choice made before stays.
  const bool arf = o.format != FormatChoice::kPlain;
  // Both ARF choices store the ARF format, and only kPlain stores plain. The virus-or-abuse
  // distinction goes into FeedbackType, which is skipped for plain.
  file.SetValue(name, "ReportFormat",
                ReportFormatName(arf ? ReportFormat::kArf : ReportFormat::kPlain));
  if (arf) {
    // kArfVirus stores the virus feedback type, and any other ARF choice (kArfAbuse) stores abuse.
    file.SetValue(name, "FeedbackType",
                  FeedbackTypeName(o.format == FormatChoice::kArfVirus ? FeedbackType::kVirus
                                                                       : FeedbackType::kAbuse));
  }
  // The headers-only flag is written for every format, so it survives a switch to plain and back.
  file.SetValue(name, "ARFHeadersOnly", o.arf_headers_only ? "1" : "0");
  // Every copy choice except kInline counts as attached. kAttachedText then stores the text type,
  // and any other attached choice stores rfc822.
  const bool attached = o.copy != CopyChoice::kInline;
  file.SetValue(name, "CopyAs", CopyFormName(attached ? CopyForm::kAttachment : CopyForm::kInline));
  if (attached) {
    file.SetValue(
        name, "CopyAttachmentType",
        CopyAttachmentTypeName(o.copy == CopyChoice::kAttachedText ? CopyAttachmentType::kText
                                                                   : CopyAttachmentType::kRfc822));
  }
  // The text is trimmed and parsed, and anything that does not parse is stored as 0. For example,
  // " 2048 " stores 2048 and "abc" stores 0.
  file.SetValue(name, "MaxCopyBytes",
                std::to_string(ParseProfileInteger(Trimmed(o.max_copy_bytes)).value_or(0)));
  file.SetValue(name, "RequestReadReceipt", o.read_receipt ? "1" : "0");
  file.SetValue(name, "MaskOwnAddresses", o.mask_own_addresses ? "1" : "0");
}
// Section for the general options: pause, repeat guard, own mail servers and the whois defaults.
constexpr char kOptions[] = "Options";

// The host names of a text that holds them one per line (commas also separate them).
Lines HostList(const std::string& text) {
  // An empty line still runs the inner loop once and yields nothing. Empty pieces between commas
  // are dropped, so "a, b,,c" gives a, b, c.
  Lines hosts;
  for (const std::string& line : SplitLines(text)) {
    size_t start = 0;
    // The `<=` lets the piece after the last comma (or the whole line when it has none) be read.
    // When comma reaches line.size(), start becomes size+1 and the loop ends.
    while (start <= line.size()) {
      size_t comma = line.find(',', start);
      if (comma == std::string::npos) comma = line.size();
      const std::string host = Trimmed(std::string_view(line).substr(start, comma - start));
      if (!host.empty()) hosts.push_back(host);
      start = comma + 1;
    }
  }
  return hosts;
}

// The separator goes before an item only once `out` holds text. With the never-empty items from
// HostList and OwnAddressEntries, {"a","b"} and ", " give "a, b".
std::string Joined(const Lines& items, const std::string& separator) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : separator) + item;
  return out;
}

// A complaint about an address list text, or nothing when every entry is an address.
std::optional<std::string> ListComplaint(const std::string& text) {
  // The parsed list itself is discarded; only a parse exception matters, and its message becomes
  // the complaint.
  try {
    ParseRecipientList(text);
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

// A complaint about a single address (empty allowed or not).
std::optional<std::string> AddressComplaint(const std::string& text, const std::string& missing) {
  // A blank field is allowed only when `missing` is empty; otherwise `missing` is the complaint.
  // The forward address passes "" while forwarding is off.
  if (Trimmed(text).empty()) return missing.empty() ? std::nullopt : std::optional(missing);
  try {
    // Text that parses as two or more addresses is refused here, and a parse error's own message
    // is passed through.
    if (ParseRecipientList(text).Size() != 1) return std::string("Enter a single e-mail address.");
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

// The entries of the own addresses: separated by commas, semicolons or blanks.
Lines OwnAddressEntries(const std::string& text) {
  Lines entries;
  std::string entry;
  // The appended blank flushes the last entry. Every byte up to space (blanks, tabs, line ends,
  // control bytes) separates entries, while bytes above 127 stay in the entry thanks to the
  // unsigned cast. For example, "a@x; b@y,," gives two entries.
  for (const char c : text + ' ') {
    if (c == ',' || c == ';' || static_cast<unsigned char>(c) <= ' ') {
      if (!entry.empty()) entries.push_back(entry);
      entry.clear();
    } else {
      entry += c;
    }
  }
  return entries;
}

std::optional<std::string> OwnAddressesComplaint(const std::string& text) {
  for (const std::string& entry : OwnAddressEntries(text)) {
    // An entry passes only with exactly one '@' that is neither first nor last. "a@b" passes;
    // "@b", "a@" and "a@b@c" are refused, and the first bad entry is the one named.
    const size_t at = entry.find('@');
    if (at == 0 || at == std::string::npos || at + 1 == entry.size() ||
        entry.find('@', at + 1) != std::string::npos) {
      return "\"" + entry + "\" is not an e-mail address.";
    }
  }
  return std::nullopt;
}

// A label as a person reads it: without the ampersand of its mnemonic.
std::string Unmnemonic(const char* label) {
  // Every '&' is removed, so a label "&Test" reads "Test".
  std::string text(label);
  std::erase(text, '&');
  return text;
}

// The connection test quotes the dialog: the settings file's keys in a client's error become
// the names of the choices a person makes here.
std::string InDialogTerms(std::string text) {
  // Each key is wording an SMTP client error may contain about settings-file keys. Its pair is the
  // same statement in the words of the dialog's own labels.
  const std::pair<std::string, std::string> terms[] = {
      {"the setting MailOptions.Security=starttls requires",
       std::string("the security choice \"") + kLabelStartTlsRequired + "\" requires"},
      {"Set MailOptions.Security=none to allow that",
       std::string("Choose the security \"") + kLabelNoSecurity + "\" to allow that"},
      {"The setting MailOptions.Authentication=1 asks for one",
       // Built by appending: GCC 12 at -O3 takes `"..." + std::string&&` for an overlapping
       // copy (-Wrestrict), a known false alarm.
       std::string("\"").append(Unmnemonic(kLabelLogIn)).append("\" asks for one")},
      {"The setting MailOptions.Port is not a port number from 1 to 65535",
       "The port is not a number from 1 to 65535"},
  };
  for (const auto& [key, label] : terms) {
    // After a replacement the search resumes past the inserted label, so a label that contains its
    // own key cannot be matched again and loop forever.
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at)) {
      text.replace(at, key.size(), label);
      at += label.size();
    }
  }
  return text;
}

// What is wrong with a field, or nothing.
std::optional<std::string> Complaint(SettingsField field, const SettingsValues& v) {
  using Text = std::optional<std::string>;
  // kFromName and kPassword never complain. The return after the switch covers any value outside
  // the listed cases.
  switch (field) {
    case SettingsField::kFromName:
      return std::nullopt;
    case SettingsField::kFromAddress:
      return AddressComplaint(v.from_address,
                              "Enter your e-mail address: reports are sent from it.");
    case SettingsField::kOwnAddresses:
      return OwnAddressesComplaint(v.own_addresses);
    case SettingsField::kHost:
      return IsHostName(Trimmed(v.host)) ? std::nullopt
                                         : Text("Enter the mail server's host name.");
    case SettingsField::kPort: {
      // The text is trimmed first, so " 587 " passes, while "", "0", "65536" and "abc" all
      // complain.
      const auto port = ParseProfileInteger(Trimmed(v.port));
      return port && *port >= 1 && *port <= 65535 ? std::nullopt
                                                  : Text("A port is a number from 1 to 65535.");
    }
    case SettingsField::kCAFile: {
      // An empty CA file is allowed. A named one must exist and be readable by this process
      // according to access(R_OK).
      const std::string ca_file = Trimmed(v.ca_file);
      return ca_file.empty() || (FileExists(ca_file) && access(ca_file.c_str(), R_OK) == 0)
                 ? std::nullopt
                 : Text("This file cannot be read.");
    }
    case SettingsField::kLogin:
      // The login name is required only while authentication is on.
      return v.authentication && Trimmed(v.login).empty()
                 ? Text("Enter the login name, or turn the login off.")
                 : std::nullopt;
    case SettingsField::kPassword:
      return std::nullopt;
    case SettingsField::kCC:
      return ListComplaint(v.cc);
    case SettingsField::kBCC:
      return ListComplaint(v.bcc);
    case SettingsField::kForwardAddress:
      // The address is required only while forwarding is on. A non-blank address is still checked
      // as a single address when forwarding is off.
      return AddressComplaint(v.forward_address,
                              v.forward_unprocessed ? "Enter the address to forward to." : "");
    // Each bad entry overwrites bad_subject, so the one shown is the last found, and a bad byte
    // count outranks any bad subject because it is checked afterwards.
    case SettingsField::kSubjects: {
      Text bad_subject;
      for (const auto& [name, subject] : v.subjects) {
        if (!ProfileValueStorable(Trimmed(subject))) {
          bad_subject = "The subject of " + name + " cannot be stored.";
        }
      }
      // Subjects and option sets are paired by position, and the loop stops at the shorter list.
      for (size_t i = 0; i < v.subjects.size() && i < v.template_options.size(); ++i) {
        const auto bytes = ParseProfileInteger(Trimmed(v.template_options[i].max_copy_bytes));
        // "0" passes (no limit), while "-5" or "ten" complain.
        if (!bytes || *bytes < 0) {
          bad_subject = "The largest copy of " + v.subjects[i].first +
                        " is no number of bytes (0: no limit).";
        }
      }
      return bad_subject;
    }
    case SettingsField::kOwnMailServers: {
      Text bad_server;
      // Every host is checked and the last bad one is named. An empty list passes, because
      // HostList then yields nothing.
      for (const std::string& host : HostList(v.own_mail_servers)) {
        if (!IsHostName(host)) bad_server = "\"" + host + "\" is not a host name.";
      }
      return bad_server;
    }
    case SettingsField::kWhoisHost:
      // The whois host is required; the trimmed text must satisfy IsHostName.
      return IsHostName(Trimmed(v.whois_host))
                 ? std::nullopt
                 : Text("Enter the host name of the first whois server.");
  }
  return std::nullopt;
}

// The fields that can be wrong, in the dialog's order.
constexpr SettingsField kCheckedFields[] = {
    SettingsField::kFromAddress,
    SettingsField::kOwnAddresses,
    SettingsField::kHost,
    SettingsField::kPort,
    SettingsField::kCAFile,
    SettingsField::kLogin,
    SettingsField::kCC,
    SettingsField::kBCC,
    SettingsField::kForwardAddress,
    SettingsField::kSubjects,
    SettingsField::kOwnMailServers,
    SettingsField::kWhoisHost,
};

}  // namespace

// Only emptiness and these characters are checked (control bytes and blanks, comma, slash, '@'),
// so any other non-empty text, such as a bare word, passes.
bool IsHostName(const std::string& host) {
  if (host.empty()) return false;
  for (char c : host) {
    if (static_cast<unsigned char>(c) <= ' ' || c == ',' || c == '/' || c == '@') return false;
  }
  return true;
}

// The form keeps references to the settings and the view, so both must outlive it. The order of
// `templates` fixes the order of subjects and option sets.
SettingsForm::SettingsForm(Settings& config, SettingsView& view, Lines templates)
    : config_(config), view_(view), templates_(std::move(templates)) {}

// A first start is needed whenever the default From address is blank after trimming.
bool SettingsForm::NeedsFirstStart(const Settings& config) {
  return Trimmed(config.Mail.DefaultFromEMailAddress).empty();
}

void SettingsForm::Load() {
  const MailSettings& m = config_.Mail;
  SettingsValues v;
  v.host = m.HostAddress;
  // A port of 0 or less shows as an empty field, which FirstEmptyField can then point at.
  v.port = m.Port > 0 ? std::to_string(m.Port) : "";
  // A security name that does not parse is shown as the first entry of kSecurityNames.
  v.security = ParseSmtpSecurity(m.Security) ? SmtpSecurityName(*ParseSmtpSecurity(m.Security))
                                             : kSecurityNames[0];
  v.ca_file = m.CAFile;
  v.use_mapi = m.UseMAPI;
  v.authentication = m.Authentication;
  v.login = m.EMailLoginID;
  v.password = m.EMailPassword;
  v.from_name = m.DefaultFromName;
  v.from_address = m.DefaultFromEMailAddress;
  v.cc = m.CC;
  v.bcc = m.BCC;
  v.forward_unprocessed = m.ForwardUnProcessed;
  v.forward_address = m.ForwardUnProcessedEmail;
  v.pause_bulk = config_.PauseBulkReporting;
  v.repeat_guard = config_.RepeatGuard;
  v.repeat_relay_days = config_.RepeatRelayDays;
  // The stored comma list is shown one host per line, so "a,b" becomes "a\nb", and Accept joins
  // them back with commas.
  v.own_mail_servers = Joined(HostList(config_.PopMailHostList), "\n");
  v.whois_name = config_.DefaultWhoisName;
  v.whois_host = config_.DefaultWhoisHost;
  v.mailboxes = config_.Mailboxes;
  for (MailboxAccount& a : v.mailboxes) {
    // IMAP passwords are fetched through ImapPassword with the secret store into the dialog's copy
    // of the accounts. Other kinds keep what the settings hold.
    if (a.kind == MailboxKind::kImap) a.password = ImapPassword(a, config_.Secrets());
  }
  // The file is read again for what the Settings fields do not carry: own addresses and each
  // template's subject and options.
  const ProfileFile file = ProfileFile::Load(config_.MachineSettingsPath());
  v.own_addresses =
      Joined(OwnAddressEntries(file.ReadString(kMailOptions, "OwnAddresses", "")), ", ");
  for (const std::string& name : templates_) {
    // A template without DefaultSubject gets "Virus report".
    v.subjects.emplace_back(name, file.ReadString(name, "DefaultSubject", "Virus report"));
    const ReportOptions o = ReadReportOptions(file, name);
    TemplateOptionValues options;
    // Only ARF sets the format here. For any other format the choice keeps the
    // TemplateOptionValues default, and the same holds for copy when it is not attached.
    if (o.format == ReportFormat::kArf) {
      options.format = o.feedback_type == FeedbackType::kVirus ? FormatChoice::kArfVirus
                                                               : FormatChoice::kArfAbuse;
    }
    options.arf_headers_only = o.arf_headers_only;
    if (o.copy_as == CopyForm::kAttachment) {
      options.copy = o.copy_attachment_type == CopyAttachmentType::kText
                         ? CopyChoice::kAttachedText
                         : CopyChoice::kAttachedMessage;
    }
    options.max_copy_bytes = std::to_string(o.max_copy_bytes);
    options.read_receipt = o.request_read_receipt;
    options.mask_own_addresses = o.mask_own_addresses;
    v.template_options.push_back(options);
  }
  // The values go into the view before any complaint is cleared, so the cleared labels belong to
  // the new values.
  view_.SetValues(v);
  view_.ShowIntro("");
  // A copy is iterated because ShowComplaint erases from complaints_. An empty complaint clears
  // every label left from an earlier session.
  for (SettingsField field : std::set<SettingsField>(complaints_)) ShowComplaint(field, {});
  // Load always ends a first start; LoadForFirstStart sets the flag again after calling it.
  first_start_ = false;
  // The note is chosen from the loaded values, not from the view.
  ShowOwnServersNote(v);
}

void SettingsForm::LoadForFirstStart() {
  // Load must come first, because it resets first_start_ and the intro that the next lines set.
  Load();
  first_start_ = true;
  view_.ShowIntro(kTextFirstStart);
  // The focus goes to the first required field still blank, read back from the view that Load
  // filled.
  view_.FocusField(FirstEmptyField(view_.Values()));
}

void SettingsForm::OfferOwnServers(std::string_view message) {
  // The guess replaces any earlier offer, and the note follows it at once.
  offered_ = InferOwnServers(message);
  const SettingsValues v = view_.Values();
  ShowOwnServersNote(v);
  // The intro names the offer only during a first start, when something was inferred and no own
  // server is entered yet.
  if (first_start_ && !offered_.Empty() && HostList(v.own_mail_servers).empty()) {
    view_.ShowIntro(std::string(kTextFirstStart) + "\n" + kTextOwnServersOffered +
                    offered_.Names() + kTextOwnServersOfferedFrom + " (Lookups page).");
  }
}

void SettingsForm::UseOfferedServers() {
  // With nothing offered this does nothing, so the fields stay as typed.
  if (offered_.Empty()) return;
  view_.SetOwnMailServers(Joined(offered_.HostList(), "\n"));
  // The view is read back so that the note disappears once the list holds hosts.
  ShowOwnServersNote(view_.Values());
}

void SettingsForm::ShowOwnServersNote(const SettingsValues& v) {
  // Entered servers hide the note. Otherwise an offer shows with its button (true), and with
  // neither the empty-list note shows without it.
  if (!HostList(v.own_mail_servers).empty()) {
    view_.ShowOwnServersNote("", false);
  } else if (!offered_.Empty()) {
    view_.ShowOwnServersNote(kTextOwnServersOffered + offered_.Names() + kTextOwnServersOfferedFrom,
                             true);
  } else {
    view_.ShowOwnServersNote(kTextOwnServersEmpty, false);
  }
}

void SettingsForm::SecurityChanged() {
  const SettingsValues v = view_.Values();
  const std::string port = Trimmed(v.port);
  const auto security = ParseSmtpSecurity(v.security);
  // Only a port that is a default of the other mode is swapped, and a custom port is left alone.
  // For example, TLS with 587 switches to kImplicitTlsPort, and STARTTLS (required or if offered)
  // with 465 switches to kSubmissionPort.
  if (security == SmtpSecurity::kTls && (port == "25" || port == "587")) {
    view_.SetPort(std::to_string(kImplicitTlsPort));
  } else if ((security == SmtpSecurity::kStartTls ||
              security == SmtpSecurity::kStartTlsIfOffered) &&
             port == "465") {
    view_.SetPort(std::to_string(kSubmissionPort));
  }
}

void SettingsForm::ShowComplaint(SettingsField field, const std::optional<std::string>& complaint) {
  // An empty text clears the field's label. complaints_ records exactly the fields whose label
  // shows a complaint.
  view_.ShowFieldError(field, complaint.value_or(""));
  if (complaint) {
    complaints_.insert(field);
  } else {
    complaints_.erase(field);
  }
}

bool SettingsForm::Validate() {
  const SettingsValues v = view_.Values();
  bool ok = true;
  // Every field is checked even after a failure, so all complaints show at once rather than one
  // per press of OK.
  for (SettingsField field : kCheckedFields) {
    const std::optional<std::string> complaint = Complaint(field, v);
    ShowComplaint(field, complaint);
    ok = ok && !complaint;
  }
  return ok;
}

void SettingsForm::FieldsChanged() {
  const SettingsValues v = view_.Values();
  ShowOwnServersNote(v);
  // Only fields already complained about are re-checked, so typing can clear complaints but never
  // raises new ones before OK.
  if (complaints_.empty()) return;
  // A copy is iterated because ShowComplaint erases entries while the loop runs.
  const std::set<SettingsField> shown = complaints_;
  for (SettingsField field : shown) ShowComplaint(field, Complaint(field, v));
}

SettingsField SettingsForm::FirstEmptyField(const SettingsValues& v) {
  // The server and port count only for the own client, not the mail program, and the login and
  // password only when authentication is also on.
  const bool own_client = !v.use_mapi;
  const bool login = own_client && v.authentication;
  const std::pair<SettingsField, bool> empty[] = {
      {SettingsField::kFromName, Trimmed(v.from_name).empty()},
      {SettingsField::kFromAddress, Trimmed(v.from_address).empty()},
      {SettingsField::kHost, own_client && Trimmed(v.host).empty()},
      {SettingsField::kPort, own_client && Trimmed(v.port).empty()},
      {SettingsField::kLogin, login && Trimmed(v.login).empty()},
      {SettingsField::kPassword, login && v.password.empty()},
  };
  for (const auto& [field, is_empty] : empty) {
    if (is_empty) return field;
  }
  // With nothing blank the focus goes to the From address.
  return SettingsField::kFromAddress;
}

MailSettings SettingsForm::MailFromFields(const SettingsValues& v) const {
  // Starting from the current mail settings keeps the members the dialog does not edit.
  MailSettings m = config_.Mail;
  m.HostAddress = Trimmed(v.host);
  const auto port = ParseProfileInteger(Trimmed(v.port));
  // A port that is missing or outside 1..65535 becomes 0.
  m.Port = port && *port >= 1 && *port <= 65535 ? static_cast<int>(*port) : 0;
  m.Security = v.security;
  m.CAFile = Trimmed(v.ca_file);
  m.UseMAPI = v.use_mapi;
  m.Authentication = v.authentication;
  m.EMailLoginID = Trimmed(v.login);
  m.EMailPassword = v.password;
  m.DefaultFromName = Trimmed(v.from_name);
  m.DefaultFromEMailAddress = Trimmed(v.from_address);
  m.CC = Trimmed(v.cc);
  m.BCC = Trimmed(v.bcc);
  m.ForwardUnProcessed = v.forward_unprocessed;
  m.ForwardUnProcessedEmail = Trimmed(v.forward_address);
  return m;
}

bool SettingsForm::Accept() {
  // Nothing is written during a connection test or while any field has a complaint.
  if (testing_ || !Validate()) return false;
  const SettingsValues v = view_.Values();
  const MailSettings m = MailFromFields(v);
  const std::string path = config_.MachineSettingsPath();
  try {
    // The existing file is loaded and changed key by key, so keys the dialog does not know survive
    // the save.
    ProfileFile file = ProfileFile::Load(path);
    auto flag = [](bool on) { return std::string(on ? "1" : "0"); };
    file.SetValue(kMailOptions, "HostAddress", m.HostAddress);
    file.SetValue(kMailOptions, "Port", std::to_string(m.Port));
    file.SetValue(kMailOptions, "Security", m.Security);
    file.SetValue(kMailOptions, "CAFile", m.CAFile);
    file.SetValue(kMailOptions, "UseMAPI", flag(m.UseMAPI));
    file.SetValue(kMailOptions, "Authentication", flag(m.Authentication));
    file.SetValue(kMailOptions, "EMailLoginID", m.EMailLoginID);
    const PasswordPlace password_place =
        KeepPassword(config_.Secrets(), {m.HostAddress, m.EMailLoginID}, m.EMailPassword, file);
    file.SetValue(kMailOptions, "DefaultFromName", m.DefaultFromName);
    file.SetValue(kMailOptions, "DefaultFromEMailAddress", m.DefaultFromEMailAddress);
    file.SetValue(kMailOptions, "OwnAddresses", Joined(OwnAddressEntries(v.own_addresses), ", "));
    file.SetValue(kMailOptions, "CC", m.CC);
    file.SetValue(kMailOptions, "BCC", m.BCC);
    file.SetValue(kMailOptions, "ForwardUnProcessed", flag(m.ForwardUnProcessed));
    file.SetValue(kMailOptions, "ForwardUnProcessedEmail", m.ForwardUnProcessedEmail);
    file.SetValue(kOptions, "PauseBulkReporting", flag(v.pause_bulk));
    file.SetValue(kOptions, "RepeatGuard", flag(v.repeat_guard));
    // The repeat days are clamped, so a value below 0 stores 0 and one above the maximum stores
    // kMaxRepeatRelayDays.
    file.SetValue(kOptions, "RepeatRelayDays",
                  std::to_string(std::clamp(v.repeat_relay_days, 0, kMaxRepeatRelayDays)));
    // Own servers are stored comma-separated, the form Load splits back into lines.
    file.SetValue(kOptions, "PopMailHostList", Joined(HostList(v.own_mail_servers), ","));
    file.SetValue(kOptions, "DefaultWhoisName", Trimmed(v.whois_name));
    file.SetValue(kOptions, "DefaultWhoisHost", Trimmed(v.whois_host));
    for (size_t i = 0; i < v.subjects.size(); ++i) {
      const std::string& name = v.subjects[i].first;
      file.SetValue(name, "DefaultSubject", Trimmed(v.subjects[i].second));
      // A template with no option set at its position keeps the options already in the file.
      if (i < v.template_options.size()) SaveTemplateOptions(v.template_options[i], name, file);
    }
    // True when any mailbox password ended up in the file. Either that or the server password in
    // the file makes Save restrict the file.
    const bool mailbox_password_in_file = SaveMailboxes(v.mailboxes, file);
    // Scrambling hides the password only from a glance: nobody else may read the file.
    file.Save(path, password_place == PasswordPlace::kSettingsFile || mailbox_password_in_file);
  } catch (const std::exception& e) {
    // A failed load or save shows its message in the intro, returns false to keep the dialog open,
    // and leaves config_ unreloaded.
    view_.ShowIntro(e.what());
    return false;
  }
  // Reloading makes config_ match the file, including the Mailboxes list that the next
  // SaveMailboxes compares against.
  config_.LoadSettings();
  return true;
}

bool SettingsForm::SaveMailboxes(const std::vector<MailboxAccount>& accounts, ProfileFile& file) {
  // A password the store keeps for an account that is gone, or whose password was emptied,
  // is forgotten there.
  SecretStore& secrets = config_.Secrets();
  // Each previously saved IMAP account with a user keeps its stored password only when the new
  // list holds an IMAP account with the same host and user and a non-empty password. Changing the
  // host or user therefore drops the old entry.
  for (const MailboxAccount& old : config_.Mailboxes) {
    if (old.kind != MailboxKind::kImap || old.user.empty()) continue;
    const bool kept = std::any_of(accounts.begin(), accounts.end(), [&](const MailboxAccount& a) {
      return a.kind == MailboxKind::kImap && a.host == old.host && a.user == old.user &&
             !a.password.empty();
    });
    if (!kept) secrets.Remove({ImapSecretHost(old.host), old.user});
  }
  SaveMailboxAccounts(accounts, file, secrets);
  // Sections Mailbox1 through MailboxN, one per account, are searched for a PasswordHex value, and
  // the first non-empty one answers true.
  for (size_t n = 1; n <= accounts.size(); ++n) {
    if (!file.ReadString("Mailbox" + std::to_string(n), "PasswordHex", "").empty()) return true;
  }
  return false;
}

void SettingsForm::Test() {
  // The flag keeps a second test from starting while one runs, because the pumped events could
  // deliver another click on Test.
  if (testing_) return;
  testing_ = true;
  view_.SetTesting(true);
  view_.ClearTestLines();
  try {
    RunTest(view_.Values());
  } catch (...) {
    // RunTest reports every failure itself; nothing may reach the window.
  }
  // The flag and the view are reset on every path, since the catch swallows whatever escapes
  // RunTest.
  testing_ = false;
  view_.SetTesting(false);
}

void SettingsForm::RunTest(const SettingsValues& values) {
  // The windows stay live during the test even before the investigation window (whose
  // pump serves every other wait) exists.
  std::optional<AntiFreeze> own_pump;
  // A pump is created only when none is registered. OnlyWhenIdle off lets it serve events during
  // the test's waits, and it is destroyed when RunTest returns.
  if (AntiFreeze::Registered() == nullptr) {
    own_pump.emplace();
    own_pump->OnlyWhenIdle = false;
  }
  SmtpClient client;
  // Both waits use the test's own time-out, not the reporting one.
  client.ReadTimeOut = kSettingsTestTimeOut;
  client.ReplyTimeOut = kSettingsTestTimeOut;
  // Every status text of the connection is shown as a line of the test output as it happens.
  client.OnStatus = [this](TcpConnection&, ConnectionStatus, const std::string& text) {
    view_.AppendTestLine(text);
  };
  try {
    // The client is configured from the fields as they stand, not from the saved settings. A
    // refusal here lands in the catch below like a connection error.
    ConfigureSmtpClient(MailFromFields(values), client);
    client.Connect();
    std::string result = "The server answered";
    if (client.TlsActive()) result += " over TLS";
    // "When offered" goes on without TLS where the server offers none: say so, as every
    // report would cross the network unencrypted.
    const bool unencrypted = !client.TlsActive() &&
                             ParseSmtpSecurity(values.security) == SmtpSecurity::kStartTlsIfOffered;
    // With authentication on and no LOGIN offered, the test stops with a failure before trying to
    // log in.
    if (values.authentication && !client.OffersLogin()) {
      // A report would fail the same way: the login is asked for and cannot be done.
      client.Disconnect();
      view_.AppendTestLine(result + ", but offers no LOGIN.");
      view_.AppendTestLine(kTextTestFailed);
      return;
    }
    if (values.authentication) {
      // If LogIn throws, the catch below reports its message.
      client.LogIn();
      result += " and accepted the login";
    }
    // The warning is added only when "if offered" security ended up without TLS.
    result += unencrypted ? ", but offers no STARTTLS: reports would go unencrypted." : ".";
    client.Disconnect();
    view_.AppendTestLine(result);
  } catch (const std::exception& e) {
    client.Disconnect();
    // The client's error is reworded into the dialog's terms and shown one line at a time,
    // followed by the failure line.
    for (const std::string& line : SplitLines(InDialogTerms(e.what()))) view_.AppendTestLine(line);
    view_.AppendTestLine(kTextTestFailed);
  }
}

}  // namespace tattlo
