// Certificates for the TLS tests, made with the openssl command in a temporary folder: a
// test authority and server certificates signed by it (good, for another name, expired),
// and one signed by an authority the client does not know.
#pragma once

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace tattlo::testing {

class TestCertificates {
 public:
  // Server certificates name the addresses `ips` and `dns_name`. Skips nothing itself:
  // Error() is not empty when openssl failed.
  TestCertificates(const std::vector<std::string>& ips, const std::string& dns_name);

  const std::string& Error() const { return error_; }
  // The test authority's certificate: what CAFile names.
  std::string Authority() const { return dir_.File("ca.pem"); }
  std::string Key() const { return dir_.File("server.key"); }
  // Certificates for Key(), all but Unknown() signed by Authority().
  std::string Good() const { return dir_.File("good.pem"); }
  std::string OtherName() const { return dir_.File("other-name.pem"); }
  std::string Expired() const { return dir_.File("expired.pem"); }
  std::string Unknown() const { return dir_.File("unknown.pem"); }

 private:
  void Run(const std::vector<std::string>& args);

  TempDir dir_;
  std::string error_;
};

}  // namespace tattlo::testing
