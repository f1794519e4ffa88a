/*
 * Checks one-shot hashing through sha256_hex against known digests, then uses that one-shot result
 * as the reference for a Sha256 object fed the same bytes in pieces.
 */
#include "support/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace xm::test {
namespace {

struct Vector {
    std::string message;
    const char* digest;
};

// The published example digests of the SHA-256 standard.
TEST(Sha256, MatchesPublishedDigests) {
    const Vector cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Vector& c : cases) {
        EXPECT_EQ(sha256_hex(c.message.data(), c.message.size()), c.digest) << c.message.size() << " bytes";
    }
}

TEST(Sha256, PiecewiseUpdatesEqualOneUpdate) {
    std::string message;
    for (int i = 0; i < 1000; ++i) message += static_cast<char>(i * 7);
    const std::string whole = sha256_hex(message.data(), message.size());
    // SHA-256 works on 64-byte blocks, and its padding spills into an extra block once 56 or more
    // bytes sit in the last one. The sizes straddle both limits, so update must carry partial
    // blocks from call to call.
    for (size_t piece : {1u, 3u, 55u, 56u, 63u, 64u, 65u, 200u}) {
        Sha256 hash;
        for (size_t at = 0; at < message.size(); at += piece) {
            hash.update(message.data() + at, std::min(piece, message.size() - at));
        }
        EXPECT_EQ(hash.hex_digest(), whole) << "pieces of " << piece;
    }
}

}  // namespace
}  // namespace xm::test
