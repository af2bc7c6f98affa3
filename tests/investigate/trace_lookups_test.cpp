// The lookups trace route makes: dotted addresses as they are, reverse names through the
// investigation service's resolver with "No rDNS" for a socket error.
#include <gtest/gtest.h>

#include "config/settings.h"
#include "investigate/investigation.h"
#include "investigate/trace_names.h"
#include "net/net_errors.h"
#include "support/temp_dir.h"

namespace tattlo {
namespace {

class QuietStatus : public StatusLine {
 public:
  void SetStatus(const std::string&) override {}
};

TEST(TraceLookups, InvestigationObjectGivesTheReverseNames) {
  testing::TempDir app;
  Settings config(app.Path());
  QuietStatus report_status;
  Investigation investigation(config, report_status);
  investigation.SetReverseResolver([](const std::string& address) -> std::string {
    if (address == "10.0.0.1") return "gw.example";
    throw ESocketError(SocketErrorCode::FromResolver(EAI_NODATA));
  });
  InvestigationTraceNames names(investigation);
  EXPECT_EQ(names.ReverseName("10.0.0.1"), "gw.example");
  EXPECT_EQ(names.ReverseName("0.0.0.0"), "No rDNS");
  // A dotted address needs no resolver.
  EXPECT_EQ(names.HostByName("192.0.2.80"), "192.0.2.80");
  SystemTraceNames system;
  EXPECT_EQ(system.HostByName("192.0.2.80"), "192.0.2.80");
  EXPECT_EQ(system.HostByName("localhost"), "127.0.0.1");
}

}  // namespace
}  // namespace tattlo
