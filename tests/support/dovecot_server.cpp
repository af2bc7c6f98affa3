/*
 * Builds a private Dovecot instance for tests. The constructor checks the certificates and the
 * binary, lays out run, state and home folders with a password file, a global ACL and Maildir++
 * folders, writes dovecot.conf, then spawns Dovecot in the foreground and waits for both ports and
 * its start-up log line. Any failing step sets error_ and returns early. Append, Create, Delete,
 * Expunge and Show all go through Peek, which runs imap_peek.py against the plain port as kUser,
 * while Deliver writes straight into a folder's Maildir. The destructor stops the spawned server,
 * first gently and then by force.
 */
#include "support/dovecot_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/aiosmtpd_peer.h"
#include "support/run_process.h"

// Passed to posix_spawn so that Dovecot inherits the test's own environment.
extern char** environ;

namespace tattlo::testing {

namespace {

constexpr char kDovecot[] = "/usr/sbin/dovecot";
// What the server names after the login without MOVE (and without UIDPLUS).
constexpr char kCapabilitiesNoMove[] =
    "IMAP4rev1 SASL-IR LITERAL+ ID ENABLE IDLE NAMESPACE CHILDREN SPECIAL-USE UNSELECT "
    "UIDPLUS";
constexpr char kCapabilitiesNoMoveUidplus[] =
    "IMAP4rev1 SASL-IR LITERAL+ ID ENABLE IDLE NAMESPACE CHILDREN SPECIAL-USE UNSELECT";

// Falls back to the numeric id when the group database has no entry, so the config line still gets
// a value.
std::string GroupName(gid_t gid) {
  const group* entry = getgrgid(gid);
  return entry != nullptr ? entry->gr_name : std::to_string(gid);
}

// Same fallback as GroupName; it names the login and internal users when the test does not run as
// root.
std::string UserName(uid_t uid) {
  const passwd* entry = getpwuid(uid);
  return entry != nullptr ? entry->pw_name : std::to_string(uid);
}

// The Maildir++ folder of a mailbox name ("Junk/Reported" is ".Junk.Reported").
std::string MaildirOf(const std::string& root, const std::string& folder) {
  if (folder == "INBOX") return root;
  std::string name = folder;
  for (char& c : name) {
    if (c == '/') c = '.';
  }
  return root + "." + name + "/";
}

}  // namespace

DovecotServer::DovecotServer(const std::string& address, const std::string& wrong_name_address,
                             DovecotCapabilities capabilities)
    : certificates_({address}, "imap.tattlo.test"), address_(address) {
  // Returning here leaves pid_ at -1, so the destructor has nothing to stop and Error() carries
  // the reason.
  if (!certificates_.Error().empty()) {
    error_ = "openssl: " + certificates_.Error();
    return;
  }
  if (access(kDovecot, X_OK) != 0) {
    error_ = std::string(kDovecot) + " is missing (Debian package dovecot-imapd)";
    return;
  }
  const bool root = geteuid() == 0;
  // Dovecot serves mail as no system user below 1 and never as root.
  mail_uid_ = root ? 65534 : geteuid();
  mail_gid_ = root ? 65534 : getegid();
  const std::string base = dir_.Path();
  // Opens the base folder to other users so that processes running under the mail uid can reach
  // home/ below it.
  chmod(base.c_str(), 0755);
  dir_.MakeDir("run");
  dir_.MakeDir("state");
  dir_.MakeDir("home");
  // The {PLAIN} scheme matches the passdb's scheme=PLAIN, so the password is stored and compared
  // as written.
  dir_.Write("passwd", std::string(kUser) + ":{PLAIN}" + kPassword + "\n");
  // The user reads the read-only folder and may neither change nor add to it.
  dir_.Write("global-acl", std::string(kReadOnlyFolder) + " user=" + kUser + " lr\n");
  // Must match the userdb's home=<base>home/%u, or the user would get a different, empty store.
  const std::string home = base + "home/" + kUser + "/";
  const std::string maildir = home + "Maildir/";
  dir_.MakeDir(std::string("home/") + kUser);
  // Only INBOX and the read-only folder are made on disk; Junk is created by Dovecot itself
  // through auto = create. The repeated mkdir of the root fails harmlessly after the first pass
  // and must run before the INBOX path, which is the same folder.
  for (const std::string& folder : {std::string("INBOX"), std::string(kReadOnlyFolder)}) {
    const std::string path = MaildirOf(maildir, folder);
    mkdir(maildir.c_str(), 0700);
    mkdir(path.c_str(), 0700);
    for (const char* sub : {"cur", "new", "tmp"}) mkdir((path + sub).c_str(), 0700);
  }
  // Under root the mail processes run as 65534, so the whole home tree is handed to that uid and
  // gid before Dovecot opens it.
  if (root) {
    RunProcess("/bin/chown",
               {"-R", std::to_string(mail_uid_) + ":" + std::to_string(mail_gid_), base + "home"});
  }

  // Under root these are Dovecot's own service users; otherwise every process runs as the current
  // user, who cannot switch to others.
  const std::string login_user = root ? "dovenull" : UserName(geteuid());
  const std::string internal_user = root ? "dovecot" : UserName(geteuid());
  std::ostringstream conf;
  conf << "base_dir = " << base << "run\n"
       << "state_dir = " << base << "state\n"
       << "log_path = " << base << "log\n"
       << "instance_name = tattlo-test-" << address << "\n"
       << "protocols = imap\n"
       << "listen = " << address << ", " << wrong_name_address << "\n"
       << "ssl = yes\n"
       << "ssl_cert = <" << certificates_.Good() << "\n"
       << "ssl_key = <" << certificates_.Key() << "\n"
       << "disable_plaintext_auth = no\n"
       << "auth_mechanisms = plain login\n"
       << "default_login_user = " << login_user << "\n"
       << "default_internal_user = " << internal_user
       << "\n"
       // Its sockets' group: one the user is in (root's default, "dovecot", is not).
       << (root ? "" : "default_internal_group = " + GroupName(getegid()) + "\n")
       << "first_valid_uid = 1\n"
       << "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN " << base << "passwd\n}\n"
       << "userdb {\n  driver = static\n  args = uid=" << mail_uid_ << " gid=" << mail_gid_
       << " home=" << base << "home/%u\n}\n"
       << "mail_location = maildir:~/Maildir\n"
       << "namespace inbox {\n  inbox = yes\n  separator = /\n"
       << "  mailbox Junk {\n    special_use = \\Junk\n    auto = create\n  }\n}\n"
       << "mail_plugins = acl\n"
       << "protocol imap {\n  mail_plugins = $mail_plugins imap_acl\n";
  // kAll writes no imap_capability, leaving Dovecot to announce its own list, MOVE included.
  if (capabilities == DovecotCapabilities::kNoMove) {
    conf << "  imap_capability = " << kCapabilitiesNoMove << "\n";
  } else if (capabilities == DovecotCapabilities::kNoMoveUidplus) {
    conf << "  imap_capability = " << kCapabilitiesNoMoveUidplus << "\n";
  }
  // The empty chroot settings keep imap-login and anvil out of a chroot, which needs privileges a
  // non-root run lacks.
  conf << "}\n"
       << "plugin {\n  acl = vfile:" << base << "global-acl\n}\n"
       << "service imap-login {\n  chroot =\n"
       << "  inet_listener imap {\n    port = " << kImapPort << "\n  }\n"
       << "  inet_listener imaps {\n    port = " << kImapsPort << "\n    ssl = yes\n  }\n}\n"
       << "service anvil {\n  chroot =\n}\n";
  dir_.Write("dovecot.conf", conf.str());

  // A server left over from a killed test would answer in this one's place.
  if (Listening(kImapPort) || Listening(kImapsPort)) {
    error_ = "something already listens on " + address + " port " + std::to_string(kImapPort) +
             " or " + std::to_string(kImapsPort) + " (a Dovecot left over from a killed test?)";
    return;
  }
  const std::string config = base + "dovecot.conf";
  // -F keeps the master in the foreground, so pid_ is the master itself and waitpid sees it exit.
  std::vector<std::string> argv = {kDovecot, "-F", "-c", config};
  std::vector<char*> args;
  for (std::string& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The open must come before the dup2: descriptor 1 goes to base/out first, then 2 is made a copy
  // of it, so stdout and stderr share one file that Log() reads.
  posix_spawn_file_actions_addopen(&actions, 1, (base + "out").c_str(), O_WRONLY | O_CREAT, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  const int rc = posix_spawn(&pid_, kDovecot, &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    pid_ = -1;
    error_ = "cannot start " + std::string(kDovecot);
    return;
  }
  // Ports are checked before the log line; each wait returns false early when the master has
  // already exited.
  if (!WaitForPort(kImapPort) || !WaitForPort(kImapsPort) || !WaitForStart()) {
    error_ = "Dovecot did not start listening on " + address + ": " + Log();
  }
}

DovecotServer::~DovecotServer() {
  // A pid of -1 means it was never spawned or was already reaped by a wait.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  // 500 polls of 10 ms give the server five seconds to exit after SIGTERM before SIGKILL.
  for (int i = 0; i < 500; ++i) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

// A successful connect on address_:port counts as listening; the probe connection is closed at
// once.
bool DovecotServer::Listening(int port) const {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, address_.c_str(), &peer.sin_addr);
  const bool up = connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0;
  close(fd);
  return up;
}

bool DovecotServer::WaitForStart() {
  // The master binds its listeners before it sets up its services, which may still fail.
  for (int i = 0; i < 500; ++i) {
    int status = 0;
    // An exited master is reaped here and pid_ reset, so the destructor does not signal a pid that
    // is gone.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    if (Log().find("starting up") != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// 500 polls of 20 ms wait up to ten seconds per port, giving up as soon as the master exits.
bool DovecotServer::WaitForPort(int port) {
  for (int i = 0; i < 500; ++i) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    if (Listening(port)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::string DovecotServer::Log() const {
  // Dovecot's stdout and stderr come first, then its log_path file.
  return ReadFile(dir_.File("out")) + ReadFile(dir_.File("log"));
}

// Fixed arguments come first (address, plain port, user, password), then the command. A non-zero
// exit throws with stderr followed by stdout.
std::string DovecotServer::Peek(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {MailTestDir() + "imap_peek.py", address_,
                                   std::to_string(kImapPort), kUser, kPassword};
  argv.insert(argv.end(), args.begin(), args.end());
  const ProcessResult result = RunProcess(kSystemPython, argv);
  if (result.exit_code != 0) {
    throw std::runtime_error("imap_peek.py failed: " + result.err + result.out);
  }
  return result.out;
}

void DovecotServer::Append(const std::string& folder, const std::vector<std::string>& messages,
                           const std::string& flags) {
  // The message files only need to last until Peek returns, because the script runs to completion
  // inside it.
  TempDir files;
  std::vector<std::string> args = {"append", folder};
  if (!flags.empty()) {
    args.push_back("--flags");
    args.push_back(flags);
  }
  // Files are named m0, m1, … in list order, so the script receives the paths in the order the
  // messages must be appended.
  for (size_t i = 0; i < messages.size(); ++i) {
    const std::string name = "m" + std::to_string(i);
    files.Write(name, messages[i]);
    args.push_back(files.File(name));
  }
  Peek(args);
}

void DovecotServer::Create(const std::string& folder) { Peek({"create", folder}); }

void DovecotServer::Delete(const std::string& folder) { Peek({"delete", folder}); }

void DovecotServer::Expunge(const std::string& folder, unsigned uid) {
  Peek({"expunge", folder, std::to_string(uid)});
}

// Each output line is split on tabs; only lines with exactly four fields become messages, e.g.
// "INBOX\t3\t\\Seen\t<hash>" gives folder INBOX and uid 3. A non-numeric uid makes stoul throw.
std::vector<PeekedMessage> DovecotServer::Show() {
  std::vector<PeekedMessage> messages;
  std::istringstream lines(Peek({"show"}));
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
      fields.push_back(line.substr(start, tab - start));
    }
    fields.push_back(line.substr(start));
    if (fields.size() != 4) continue;
    messages.push_back(
        {fields[0], static_cast<unsigned>(std::stoul(fields[1])), fields[2], fields[3]});
  }
  return messages;
}

void DovecotServer::Deliver(const std::string& folder, const std::string& bytes) {
  // delivered_ counts up from 1 per server, so the first file is new/1.tattlo-test and later names
  // do not collide.
  const std::string path = MaildirOf(dir_.Path() + "home/" + kUser + "/Maildir/", folder) + "new/" +
                           std::to_string(++delivered_) + ".tattlo-test";
  std::ofstream(path, std::ios::binary) << bytes;
  // A failed chown throws only under root; otherwise the file already belongs to the current user,
  // who is the mail user.
  if (chown(path.c_str(), mail_uid_, mail_gid_) != 0 && geteuid() == 0) {
    throw std::runtime_error("cannot hand " + path + " to the mail user");
  }
}

}  // namespace tattlo::testing
