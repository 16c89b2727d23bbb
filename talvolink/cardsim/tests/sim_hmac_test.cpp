// HMAC-SHA256 of the platform's crypto library (libcrypto, or CNG on
// Windows) against the published test vectors of RFC 4231, so both builds
// give the simulator the same MACs.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>

#include "cardsim/crypto/hmac_sha256.h"
#include "cardsim/crypto/sim_mac.h"
#include "sim_support.h"

namespace {

using talvolink::sim::HmacKey;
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

// 00 01 02 ... (size bytes).
Bytes key_of(std::size_t size)
{
    Bytes key(size);
    for (std::size_t i = 0; i < size; ++i)
        key[i] = static_cast<uint8_t>(i);
    return key;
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

// A key made ready once serves MAC after MAC, a MAC in progress under
// another key dropped, and so do its copies and the key it is moved to.
TEST_P(Rfc4231, KeyMadeReadyOnceGivesThePublishedMacEachTime)
{
    const Vector &v = GetParam();
    HmacKey key;
    ASSERT_TRUE(key.set(text("another key")));
    ASSERT_TRUE(key.set(v.key));
    HmacSha256 hmac;
    ASSERT_TRUE(hmac.start(text("another key")));
    ASSERT_TRUE(hmac.update(text("another message")));
    for (int round = 0; round < 3; ++round) {
        Mac mac{};
        ASSERT_TRUE(hmac.start(key));
        ASSERT_TRUE(hmac.update(v.data));
        ASSERT_TRUE(hmac.finish(mac));
        EXPECT_EQ(Bytes(mac.begin(), mac.end()), from_hex(v.mac)) << "round " << round;
    }
    const HmacKey copy = key;
    HmacKey moved = std::move(key);
    for (const HmacKey *k : {&copy, static_cast<const HmacKey *>(&moved)}) {
        const auto mac = talvolink::sim::hmac_sha256(*k, v.data);
        ASSERT_TRUE(mac.has_value());
        EXPECT_EQ(Bytes(mac->begin(), mac->end()), from_hex(v.mac));
    }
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
                             "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
                      // A key of a whole block is used as it is, one byte more
                      // is hashed (computed with Python's hmac module).
                      Vector{"Block", key_of(64), text("Sixty-four bytes make one block"),
                             "1f0aa15e65f31697fef84f362d5d8376b9af1d0eee686a0f4e3a256d15142d6c"},
                      Vector{"BlockAndOne", key_of(65), text("Sixty-four bytes make one block"),
                             "699d561c24f4e461d929fcbba1dbd4acdaea5dfae1417b5b6a60a46e71a61847"}),
    [](const auto &row) { return std::string(row.param.name); });

// A key that holds nothing, never set or cleared, or whose MAC has been
// taken, starts nothing: every later step fails until a start.
TEST(HmacKey, WithoutAKeyNothingStarts)
{
    HmacKey key;
    EXPECT_FALSE(key.ready());
    HmacSha256 hmac;
    EXPECT_FALSE(hmac.start(key));
    EXPECT_FALSE(hmac.update(text("data")));
    Mac mac{};
    EXPECT_FALSE(hmac.finish(mac));
    EXPECT_FALSE(talvolink::sim::hmac_sha256(key, text("data")).has_value());
    ASSERT_TRUE(key.set(text("Jefe")));
    EXPECT_TRUE(key.ready());
    ASSERT_TRUE(hmac.start(key));
    ASSERT_TRUE(hmac.finish(mac));
    EXPECT_FALSE(hmac.update(text("data"))) << "a finished MAC takes no more data";
    key.clear();
    EXPECT_FALSE(key.ready());
    EXPECT_FALSE(hmac.start(key));
    const HmacKey empty_copy = key;
    EXPECT_FALSE(empty_copy.ready());
}

}  // namespace
