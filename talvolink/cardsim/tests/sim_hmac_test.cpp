// HMAC-SHA256 of the platform's crypto library (libcrypto, or CNG on
// Windows) against the published test vectors of RFC 4231, so both builds
// give the simulator the same MACs.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "cardsim/crypto/hmac_sha256.h"
#include "cardsim/crypto/sim_mac.h"
#include "sim_support.h"

namespace {

using talvolink::sim::HmacSha256;
using talvolink::sim::Mac;

Bytes text(const std::string &s)
{
    return Bytes(s.begin(), s.end());
}

Bytes from_hex(const std::string &hex)
{
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

struct Vector {
    const char *name;
    Bytes key;
    Bytes data;
    const char *mac;
};

// A failure names the vector, not its bytes.
void PrintTo(const Vector &v, std::ostream *os)
{
    *os << v.name;
}

class Rfc4231 : public ::testing::TestWithParam<Vector> {};

TEST_P(Rfc4231, OneShotGivesThePublishedMac)
{
    const auto mac = talvolink::sim::hmac_sha256(GetParam().key, GetParam().data);
    ASSERT_TRUE(mac.has_value());
    EXPECT_EQ(Bytes(mac->begin(), mac->end()), from_hex(GetParam().mac));
}

// Fed in pieces, through a copy taken half way, and started again with the
// key after an earlier MAC: the same value each time.
TEST_P(Rfc4231, PiecesCopiesAndRestartsGiveThePublishedMac)
{
    const Vector &v = GetParam();
    const std::size_t half = v.data.size() / 2;
    HmacSha256 first;
    ASSERT_TRUE(first.start(text("another key")));
    ASSERT_TRUE(first.update(text("another message")));
    Mac ignored{};
    ASSERT_TRUE(first.finish(ignored));

    ASSERT_TRUE(first.start(v.key));
    ASSERT_TRUE(first.update(std::span(v.data).first(half)));
    HmacSha256 copy = first;
    ASSERT_TRUE(first.update(std::span(v.data).subspan(half)));
    ASSERT_TRUE(copy.update(Bytes{}));
    ASSERT_TRUE(copy.update(std::span(v.data).subspan(half)));

    Mac a{}, b{};
    ASSERT_TRUE(first.finish(a));
    ASSERT_TRUE(copy.finish(b));
    EXPECT_EQ(Bytes(a.begin(), a.end()), from_hex(v.mac));
    EXPECT_EQ(Bytes(b.begin(), b.end()), from_hex(v.mac));
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, Rfc4231,
    ::testing::Values(Vector{"Case1", Bytes(20, 0x0B), text("Hi There"),
                             "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
                      Vector{"Case2", text("Jefe"), text("what do ya want for nothing?"),
                             "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
                      Vector{"Case3", Bytes(20, 0xAA), Bytes(50, 0xDD),
                             "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
                      // A key longer than the block: hashed first.
                      Vector{"Case6", Bytes(131, 0xAA),
                             text("Test Using Larger Than Block-Size Key - Hash Key First"),
                             "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"}),
    [](const auto &row) { return std::string(row.param.name); });

}  // namespace
