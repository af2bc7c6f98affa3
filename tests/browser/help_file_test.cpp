// The shipped help file: its links lead somewhere and it explains every setting.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "browser/help_topics.h"
#include "config/settings.h"
#include "support/temp_dir.h"

namespace tattlo {
namespace {

// The help file as installed in the data folder, not a copy of it.
std::string ShippedHelp() {
  return testing::ReadFile(std::string(TATTLO_DATA_DIR) + "/" + kHelpFileName);
}

// Keeps the first capture group of each match; a set collapses anchors or links that repeat.
std::set<std::string> Matches(const std::string& text, const std::regex& pattern) {
  std::set<std::string> found;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
       it != std::sregex_iterator(); ++it) {
    found.insert((*it)[1]);
  }
  return found;
}

TEST(HelpFileTest, EveryLinkWithinTheFileHasItsAnchorAndTheWindowTopicExists) {
  const std::string help = ShippedHelp();
  // Anchors and internal links must match exactly. Links to other places have no '#' after href="
  // and are not checked.
  const std::set<std::string> anchors = Matches(help, std::regex(R"re(<a name="([^"]+)">)re"));
  const std::set<std::string> links = Matches(help, std::regex(R"re(href="#([^"]+)")re"));
  EXPECT_TRUE(anchors.count(HelpTopicAnchor(kReportWindowHelpTopic)));
  EXPECT_FALSE(links.empty());
  for (const std::string& link : links) EXPECT_TRUE(anchors.count(link)) << link;
}

TEST(HelpFileTest, ExplainsEverySettingsKey) {
  const std::string help = ShippedHelp();
  testing::TempDir program;
  testing::TempDir user;
  testing::ScopedEnv xdg("XDG_CONFIG_HOME", user.Path());
  for (const auto& [name, value] : SettingsEntries(Settings(program.Path()))) {
    // Only the part after the last dot is searched for, standing alone between '>' and '<'. For a
    // name with no dot, rfind gives npos, npos + 1 wraps to 0, and the whole name is used.
    const std::string key = name.substr(name.rfind('.') + 1);
    EXPECT_NE(help.find(">" + key + "<"), std::string::npos) << key;
  }
}

}  // namespace
}  // namespace tattlo
