// Own mail servers inferred from a message's topmost Received: field, the registered domain
// decided by the Public Suffix List.
#include "analysis/own_servers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tattlo {
namespace {

// Each case gives InferOwnServers a raw header block and checks the top host, its registered
// domain, the Names() text and HostList(). The top host is lowercased and loses its trailing dot,
// so "MX.Example.NET." gives "mx.example.net". Only Received: fields count, so X-Received: is
// passed over. A writer that is an address, a single label or a public suffix is also skipped, and
// the next field down is used.
TEST(InferOwnServers, TakesTheWriterOfTheTopFieldAndItsRegisteredDomain) {
  struct Case {
    std::string label, headers, top_host, domain, names;
    std::vector<std::string> list;
  };
  // HostList holds the top host, then the domain, then the domain with a leading dot. When the top
  // host is the domain itself, as with example.org, it appears once in both lists. When no usable
  // writer exists, or the only Received: line follows the blank line that ends the header, all
  // four results are empty.
  const std::vector<Case> cases = {
      {"a plain chain",
       "Received: from relay.bad.example (relay.bad.example [185.234.72.91])\r\n"
       "\tby MX.Example.NET. with ESMTP id 1; Tue, 8 Dec 2026 09:14:03 +0100\r\n"
       "Received: from a (a [185.234.72.92]) by relay.bad.example\r\n",
       "mx.example.net",
       "example.net",
       "mx.example.net, example.net",
       {"mx.example.net", "example.net", ".example.net"}},
      {"a suffix of two labels",
       "Received: from a (a [185.234.72.91]) by mx2.mail.example.co.uk\r\n",
       "mx2.mail.example.co.uk",
       "example.co.uk",
       "mx2.mail.example.co.uk, example.co.uk",
       {"mx2.mail.example.co.uk", "example.co.uk", ".example.co.uk"}},
      {"the writer is its registered domain",
       "Received: from a (a [185.234.72.91]) by example.org (Postfix)\r\n",
       "example.org",
       "example.org",
       "example.org",
       {"example.org", ".example.org"}},
      {"an address, a single label and a public suffix above the server that took it in",
       "Received: by 2002:a05:6a10:d48d:b0:4d1:1b2c:1f3e with SMTP id x;\r\n"
       "Received: from mailbox (mailbox [127.0.0.1]) by localhost with LMTP\r\n"
       "Received: from a (a [185.234.72.91]) by co.uk\r\n"
       "Received: from b (b [185.234.72.92]) by [192.0.2.25]\r\n"
       "X-Received: by 2002:a17:906:1::1 with SMTP id y;\r\n"
       "Received: from mail-sor-f41.google.com (mail-sor-f41.google.com. [209.85.220.41])\r\n"
       "        by mx.google.com with SMTPS id z;\r\n",
       "mx.google.com",
       "google.com",
       "mx.google.com, google.com",
       {"mx.google.com", "google.com", ".google.com"}},
      {"no field names its writer",
       "Received: (qmail 123 invoked by uid 0); Tue, 8 Dec 2026\r\n"
       "Received: from a (a [185.234.72.91]) by localhost\r\n",
       "",
       "",
       "",
       {}},
      {"only the header block counts",
       "Subject: hello\r\n\r\nReceived: from a (a [185.234.72.91]) by mx.example.net\r\n",
       "",
       "",
       "",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const InferredOwnServers inferred = InferOwnServers(std::string_view(c.headers));
    EXPECT_EQ(inferred.top_host, c.top_host);
    EXPECT_EQ(inferred.domain, c.domain);
    EXPECT_EQ(inferred.Names(), c.names);
    EXPECT_EQ(inferred.HostList(), c.list);
  }
}

// The domain is one label below the longest matching suffix, and private suffixes count too, so
// user.github.io is its own registered domain. A bare suffix, an IPv4 or IPv6 address, and a
// single label each give an empty string.
TEST(RegisteredDomain, IsThePublicSuffixListsWord) {
  EXPECT_EQ(RegisteredDomain("mx.example.net"), "example.net");
  EXPECT_EQ(RegisteredDomain("a.b.example.com.au"), "example.com.au");
  EXPECT_EQ(RegisteredDomain("user.github.io"), "user.github.io");  // a private suffix
  EXPECT_EQ(RegisteredDomain("com.au"), "");
  EXPECT_EQ(RegisteredDomain("185.234.72.91"), "");
  EXPECT_EQ(RegisteredDomain("2001:db8::1"), "");
  EXPECT_EQ(RegisteredDomain("localhost"), "");
}

}  // namespace
}  // namespace tattlo
