#include "text/sha256.h"

#include <gtest/gtest.h>

#include <string>

#include "support/run_process.h"

namespace tattlo {
namespace {

using testing::RunProcess;

struct KnownDigest {
  std::string message;
  const char* digest;
};

// The published test vectors of the SHA-256 standard.
TEST(Sha256, PublishedVectors) {
  const KnownDigest cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqr"
       "lmnopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1'000'000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Sha256Hex(c.message), c.digest) << "length " << c.message.size();
  }
}

// Bytes of every value, NUL included, in a pattern that differs from block to block.
std::string Pattern(std::size_t length) {
  std::string text(length, '\0');
  for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
  return text;
}

// The lengths where the padding changes shape (the length field fits in the last block or
// needs one more), checked against the system's sha256sum.
TEST(Sha256, BlockEdgesAgreeWithSha256sum) {
  for (const std::size_t length : {1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 1000}) {
    const std::string text = Pattern(length);
    const auto peer = RunProcess("/usr/bin/sha256sum", {}, text);
    ASSERT_EQ(peer.exit_code, 0) << peer.err;
    EXPECT_EQ(Sha256Hex(text), peer.out.substr(0, 64)) << "length " << length;
  }
}

TEST(Sha256, DigestIsLowerCaseHexOfFixedLength) {
  const std::string digest = Sha256Hex(Pattern(300));
  ASSERT_EQ(digest.size(), 64u);
  EXPECT_EQ(digest.find_first_not_of("0123456789abcdef"), std::string::npos);
}

}  // namespace
}  // namespace tattlo
