// Where the SMTP and IMAP passwords are kept outside the settings file: the desktop's secret
// service.
#pragma once

#include <optional>
#include <string>

namespace tattlo {

// The SMTP account a kept password belongs to.
struct SmtpAccount {
  std::string host;
  std::string user;
  bool operator==(const SmtpAccount&) const = default;
};

class SecretStore {
 public:
  virtual ~SecretStore() = default;

  // The password kept for the account; nothing when none is kept or the store cannot be
  // reached.
  virtual std::optional<std::string> Lookup(const SmtpAccount& account) = 0;
  // Keeps the password for the account; false (with the reason in `why`) when the store
  // cannot be reached or refuses it, so the caller keeps it elsewhere.
  virtual bool Store(const SmtpAccount& account, const std::string& password, std::string& why) = 0;
  // Forgets the account's password; false when the store cannot be reached.
  virtual bool Remove(const SmtpAccount& account) = 0;
};

// The label the keyring shows beside the account's password: "Tattlo: SMTP password of
// reporter at smtp.example.org", or "Tattlo: IMAP password of ..." for a mailbox's account
// (whose host is kept as "imap:" + host).
std::string SecretLabel(const SmtpAccount& account);

// The desktop's secret service (GNOME Keyring, KWallet) through libsecret, which is loaded
// only when a session bus is named (DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus):
// without one, or without libsecret, it keeps nothing and finds nothing. One per process.
SecretStore& DesktopSecretStore();

}  // namespace tattlo
