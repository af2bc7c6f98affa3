// The investigation object kept by the command-line front end and by tests.
#include "investigate/investigator_host.h"

#include "investigate/investigation.h"

namespace tattlo {

OwnInvestigatorHost::OwnInvestigatorHost(const Settings& config, ReportState& state,
                                         StatusLine& report_status, StatusLine& status)
    : config_(config), state_(state), report_status_(report_status), status_(status) {}

OwnInvestigatorHost::~OwnInvestigatorHost() = default;

// Creates the object on first call, and again after Close dropped it; each creation raises
// Created.
Investigation& OwnInvestigatorHost::Investigator() {
  if (!investigation_) {
    investigation_ = std::make_unique<Investigation>(config_, state_, report_status_, status_);
    // A resolver set while no object existed is handed on here, so every object this host creates
    // gets it.
    if (resolver_) investigation_->SetReverseResolver(resolver_);
    ++created_;
  }
  return *investigation_;
}

void OwnInvestigatorHost::Close() { investigation_.reset(); }

void OwnInvestigatorHost::SetReverseResolver(
    std::function<std::string(const std::string&)> resolver) {
  resolver_ = std::move(resolver);
  // An existing object gets the new resolver now; later ones get it in Investigator.
  if (investigation_) investigation_->SetReverseResolver(resolver_);
}

}  // namespace tattlo
