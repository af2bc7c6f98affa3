// IMAP folder names between UTF-8 and the server's modified UTF-7.
#include "mail/imap_utf7.h"

#include <gtest/gtest.h>

namespace tattlo {
namespace {

TEST(ImapUtf7Test, NamesGoBothWays) {
  const struct {
    const char* utf8;
    const char* wire;
  } cases[] = {
      {"INBOX", "INBOX"},
      {"[Gmail]/Spam", "[Gmail]/Spam"},
      {"Sp\xC3\xA4m", "Sp&AOQ-m"},
      {"Courrier ind\xC3\xA9sirable", "Courrier ind&AOk-sirable"},
      {"Tom & Jerry", "Tom &- Jerry"},
      // RFC 3501's own example.
      {"~peter/mail/\xE5\x8F\xB0\xE5\x8C\x97/\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",
       "~peter/mail/&U,BTFw-/&ZeVnLIqe-"},
      // Beyond the 16-bit plane: a surrogate pair.
      {"Junk \xF0\x9F\x97\x91", "Junk &2D3d0Q-"},
      {"\xD0\xA1\xD0\xBF\xD0\xB0\xD0\xBC", "&BCEEPwQwBDw-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wire);
    EXPECT_EQ(ImapUtf7Encode(c.utf8), c.wire);
    EXPECT_EQ(ImapUtf7Decode(c.wire), c.utf8);
  }
}

TEST(ImapUtf7Test, WhatIsNoModifiedUtf7IsNotDecoded) {
  for (const char* wire : {"&AOQ", "&AO?-m", "&2D0-", "&3dE-", "Sp\xC3\xA4m", "&AOR-"}) {
    SCOPED_TRACE(wire);
    EXPECT_EQ(ImapUtf7Decode(wire), std::nullopt);
  }
}

}  // namespace
}  // namespace tattlo
