// The port through which relay discovery and the contact cache reach the one investigation
// object: the desktop program gives its investigation window's (creating the window hidden
// when it does not exist); tests and the command-line front end keep their own.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace tattlo {

class Investigation;
class StatusLine;
class Settings;
struct ReportState;

class InvestigatorHost {
 public:
  virtual ~InvestigatorHost() = default;
  // The investigation object, created (not shown) when there is none.
  virtual Investigation& Investigator() = 0;
};

// A host that keeps the investigation object itself, for the command-line front end and
// tests: created on first use, destroyed with the host or by Close.
class OwnInvestigatorHost : public InvestigatorHost {
 public:
  OwnInvestigatorHost(const Settings& config, ReportState& state, StatusLine& report_status,
                      StatusLine& status);
  ~OwnInvestigatorHost() override;

  Investigation& Investigator() override;
  // Drops the object, as closing the investigation window does.
  void Close();
  bool Exists() const { return investigation_ != nullptr; }
  // How many objects this host has created.
  int Created() const { return created_; }
  // Given to every object this host creates.
  void SetReverseResolver(std::function<std::string(const std::string&)> resolver);

 private:
  const Settings& config_;
  ReportState& state_;
  StatusLine& report_status_;
  StatusLine& status_;
  std::function<std::string(const std::string&)> resolver_;
  std::unique_ptr<Investigation> investigation_;
  int created_ = 0;
};

}  // namespace tattlo
