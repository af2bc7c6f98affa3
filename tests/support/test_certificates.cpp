// Making the test certificates with openssl.
#include "support/test_certificates.h"

#include <vector>

#include "support/run_process.h"

namespace tattlo::testing {

namespace {
constexpr char kOpenssl[] = "/usr/bin/openssl";
}

// Once one command fails, all later ones are skipped, so error_ keeps the first failure. Each
// command runs in the temporary folder, so its relative file names land there.
void TestCertificates::Run(const std::vector<std::string>& args) {
  if (!error_.empty()) return;
  const ProcessResult result = RunProcess(kOpenssl, args, "", dir_.Path());
  if (result.exit_code != 0) error_ = "openssl " + args.front() + " failed: " + result.err;
}

TestCertificates::TestCertificates(const std::vector<std::string>& ips,
                                   const std::string& dns_name) {
  // A P-256 EC key without a passphrase (-nodes), so openssl never prompts for one.
  const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                       "-nodes"};
  // Makes a self-signed authority marked CA:TRUE, allowed to sign certificates and CRLs, and valid
  // for 3650 days.
  auto authority = [&](const std::string& name, const std::string& cn) {
    std::vector<std::string> args = {"req", "-x509"};
    args.insert(args.end(), ec.begin(), ec.end());
    args.insert(args.end(), {"-keyout", name + ".key", "-out", name + ".pem", "-subj", "/CN=" + cn,
                             "-days", "3650", "-addext", "basicConstraints=critical,CA:TRUE",
                             "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    Run(args);
  };
  authority("ca", "Tattlo Test Authority");
  authority("stranger", "Unknown Test Authority");

  // One key and one signing request serve all four server certificates, so each of them pairs with
  // Key(). It must exist before any call to `sign`.
  std::vector<std::string> request = {"req"};
  request.insert(request.end(), ec.begin(), ec.end());
  request.insert(request.end(),
                 {"-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=" + dns_name});
  Run(request);

  // Each certificate gets its own extension file with the names, serverAuth and CA:FALSE.
  // -CAcreateserial creates the authority's serial file on first use.
  auto sign = [&](const std::string& out, const std::string& names, const std::string& days,
                  const std::string& ca) {
    dir_.Write(out + ".ext", "subjectAltName=" + names +
                                 "\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n");
    Run({"x509", "-req", "-in", "server.csr", "-CA", ca + ".pem", "-CAkey", ca + ".key",
         "-CAcreateserial", "-out", out + ".pem", "-days", days, "-extfile", out + ".ext"});
  };
  std::string names;
  for (const std::string& ip : ips) names += "IP:" + ip + ",";
  names += "DNS:" + dns_name;
  sign("good", names, "30", "ca");
  // This one names neither the given IPs nor dns_name.
  sign("other-name", "DNS:other-name.example", "30", "ca");
  // A negative validity ends before it starts: the certificate expired a day ago.
  sign("expired", names, "-1", "ca");
  // This one is signed by the second authority, which the client is not given.
  sign("unknown", names, "30", "stranger");
}

}  // namespace tattlo::testing
