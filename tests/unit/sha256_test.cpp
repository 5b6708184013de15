// The system's SHA-256 against the published test vectors, fed whole and in
// uneven pieces (the way a transfer hands over its bytes).
#include "platform/sha256.h"

#include "row_name.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct DigestCase {
    const char* name;
    std::string input;
    std::size_t piece;  // bytes per add(); 0: all at once
    const char* digest;
};

class Sha256Vectors : public ::testing::TestWithParam<DigestCase> {};

}  // namespace

TEST_P(Sha256Vectors, MatchTheStandard)
{
    const DigestCase& c = GetParam();
    vyk::platform::Sha256 hash;
    if (c.piece == 0) {
        hash.add(c.input.data(), c.input.size());
    } else {
        for (std::size_t at = 0; at < c.input.size(); at += c.piece)
            hash.add(c.input.data() + at, std::min(c.piece, c.input.size() - at));
    }
    EXPECT_EQ(hash.hexDigest(), c.digest);
}

INSTANTIATE_TEST_SUITE_P(
    Fips180, Sha256Vectors,
    ::testing::Values(DigestCase{"Empty", "", 0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
                      DigestCase{"Abc", "abc", 0, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
                      DigestCase{"TwoBlocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 7,
                                 "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
                      DigestCase{"MillionAInOddPieces", std::string(1000000, 'a'), 4099,
                                 "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"}),
    vyk::test::RowName());
