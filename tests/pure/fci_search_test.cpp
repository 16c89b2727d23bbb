/*
 * Checks how a serial number is dug out of a card's answer made of nested tag-length-value
 * elements, and how a single element header is read. Small builders assemble answers from the
 * inside out, with the length encoding chosen per level, and a table pairs each answer with the
 * expected result and the expected content of the serial buffer. One parameterized test runs the
 * whole table through Calypso_FciFindSerial; plain tests add null data and a length shorter than
 * the buffer. The last tests call Calypso_TlvNext directly, carrying one position from call to
 * call. Output variables start with marker values, so a write on a failed read shows up.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "card/fci.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Serial = std::array<uint8_t, 8>;

// Joins the parts in order; an empty part adds nothing. A braced part such as {0xFF} is a vector
// holding that one byte, not 255 zeros, because the initializer-list constructor wins, so raw
// bytes can be mixed with built elements.
Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes &part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The form is picked by the caller, not by the size, so lengths need not be in their shortest
// encoding: 8 can be written 08, 81 08 or 82 00 08, and the table expects the same serial from
// each.
enum class Form { Short, Long81, Long82 };

// One element: its tag (one or two bytes), the length field in the form
// asked for, the value.
Bytes tlv(uint16_t tag, const Bytes &value, Form form = Form::Short)
{
    Bytes out;
    // BF0C is written as BF 0C, while 6F takes one byte. A two-byte tag whose first byte is 00
    // can't be built here; rows needing odd leading bytes spell them out.
    if (tag > 0xFF)
        out.push_back(static_cast<uint8_t>(tag >> 8));
    out.push_back(static_cast<uint8_t>(tag));
    const auto n = value.size();
    switch (form) {
    case Form::Short:
        // There is no range check: the size is cut to its low byte, and from 0x80 on that byte
        // would read as a long-form marker. Values given to this form must therefore stay below
        // 128 bytes; larger ones need Long81 or Long82.
        out.push_back(static_cast<uint8_t>(n));
        break;
    case Form::Long81:
        out.insert(out.end(), {0x81, static_cast<uint8_t>(n)});
        break;
    case Form::Long82:
        // High byte first: 256 bytes give 82 01 00.
        out.insert(out.end(), {0x82, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
        break;
    }
    return cat({out, value});
}

const Bytes kDfName = {0x84, 0x08, 0x31, 0x54, 0x49, 0x43, 0x2E, 0x49, 0x43, 0x41};
const Bytes kSerial = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
// The same bytes as kSerial, in the array type of the output buffer so that the two can be
// compared directly.
const Serial kSerialFound = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
// Filler that differs from zero on purpose: an empty C7 yields eight zeros, and only a non-zero
// marker tells that result from a buffer nobody wrote to.
const Serial kUntouched = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};

// The full chain 6F / A5 / BF0C / C7, each level's length field in its own form.
Bytes chain(const Bytes &serial, Form f1 = Form::Short, Form f2 = Form::Short,
            Form f3 = Form::Short, Form f4 = Form::Short)
{
    // Built from the innermost element outwards, so each length already counts the header bytes
    // below it. With an 8-byte serial and short forms, C7 takes 10 bytes, BF0C 13, A5 15, and 6F
    // holds 10 + 15 = 25 (0x19), 27 bytes in total, the same bytes as the EightByteSerial row. f1
    // applies to 6F and f4 to C7.
    return tlv(0x6F, cat({kDfName, tlv(0xA5, tlv(0xBF0C, tlv(0xC7, serial, f4), f3), f2)}), f1);
}

// The name becomes part of the test's name, so it must be unique in the table and use only
// characters GoogleTest accepts there.
struct SearchCase {
    const char *name;
    Bytes answer;
    bool found;
    Serial serial;  // the buffer afterwards; kUntouched when nothing was found
};

// GoogleTest finds this by argument lookup and prints the row's name instead of a dump of its
// bytes.
void PrintTo(const SearchCase &c, std::ostream *out)
{
    *out << c.name;
}

class FciSearch : public ::testing::TestWithParam<SearchCase> {};

// Every answer is searched in a buffer of exactly its size, so a read beyond
// the data shows under the sanitizer; and once more without a serial buffer,
// which must give the same result.
TEST_P(FciSearch, FindsTheLastSerialOfTheFullChain)
{
    const SearchCase &c = GetParam();
    const auto len = static_cast<uint16_t>(c.answer.size());
    Serial serial = kUntouched;
    EXPECT_EQ(talvo::Calypso_FciFindSerial(c.answer.data(), len, serial.data()) != 0, c.found);
    // All eight bytes are compared, which also covers the leading zeros of a short serial and, for
    // rows without one, that nothing was written.
    EXPECT_EQ(serial, c.serial);
    EXPECT_EQ(talvo::Calypso_FciFindSerial(c.answer.data(), len, nullptr) != 0, c.found);
}

// 256 is the smallest size whose low length byte is zero: a reader that dropped the high byte
// would see an empty value and take the filler for further elements.
const Bytes kFiller256(256, 0x5A);

// A bad element ends only the level it stands in, and a serial found earlier stays found. In
// InnerValueBeyondItsParent, 6F 02 encloses just A5 0F; those 15 bytes do not fit in the parent,
// so its level ends, and the scan goes on after it with BF0C, which does not count outside the
// chain. The rows call chain() and use the constants above while they are initialized, so those
// definitions must stay ahead of the table.
const SearchCase kCases[] = {
    // The three answers of a Calypso card, as bytes.
    {"EightByteSerial",
     {0x6F, 0x19, 0x84, 0x08, 0x31, 0x54, 0x49, 0x43, 0x2E, 0x49, 0x43, 0x41, 0xA5, 0x0D,
      0xBF, 0x0C, 0x0A, 0xC7, 0x08, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88},
     true, kSerialFound},
    {"FourByteSerialIsRightAligned",
     {0x6F, 0x15, 0x84, 0x08, 0x31, 0x54, 0x49, 0x43, 0x2E, 0x49, 0x43, 0x41, 0xA5, 0x09,
      0xBF, 0x0C, 0x06, 0xC7, 0x04, 0xAA, 0xBB, 0xCC, 0xDD},
     true, {0, 0, 0, 0, 0xAA, 0xBB, 0xCC, 0xDD}},
    {"EmptySerialIsEightZeros",
     {0x6F, 0x11, 0x84, 0x08, 0x31, 0x54, 0x49, 0x43, 0x2E, 0x49, 0x43, 0x41, 0xA5, 0x05,
      0xBF, 0x0C, 0x02, 0xC7, 0x00},
     true, {0, 0, 0, 0, 0, 0, 0, 0}},

    // Long-form lengths at every level.
    {"Long81AtLevel1", chain(kSerial, Form::Long81), true, kSerialFound},
    {"Long81AtLevel2", chain(kSerial, Form::Short, Form::Long81), true, kSerialFound},
    {"Long81AtLevel3", chain(kSerial, Form::Short, Form::Short, Form::Long81), true, kSerialFound},
    {"Long81AtLevel4", chain(kSerial, Form::Short, Form::Short, Form::Short, Form::Long81), true,
     kSerialFound},
    {"Long81Everywhere", chain(kSerial, Form::Long81, Form::Long81, Form::Long81, Form::Long81),
     true, kSerialFound},
    {"Long82AtLevel1", chain(kSerial, Form::Long82), true, kSerialFound},
    {"Long82AtLevel2", chain(kSerial, Form::Short, Form::Long82), true, kSerialFound},
    {"Long82AtLevel3", chain(kSerial, Form::Short, Form::Short, Form::Long82), true, kSerialFound},
    {"Long82AtLevel4", chain(kSerial, Form::Short, Form::Short, Form::Short, Form::Long82), true,
     kSerialFound},
    // 82 01 00 and 82 01 09: the high byte counts.
    {"Long82HighByteFirst",
     tlv(0x6F, cat({tlv(0x84, kFiller256, Form::Long82),
                    tlv(0xA5, tlv(0xBF0C, tlv(0xC7, kSerial)))}),
         Form::Long82),
     true, kSerialFound},

    // A length field 83 (or 80) ends the scan of its level.
    {"Length83EndsLevel1", {0x6F, 0x83, 0x00, 0x00, 0x02, 0xA5, 0x00}, false, kUntouched},
    {"Length83EndsLevel1BeforeTheChain", cat({{0x53, 0x83, 0x00, 0x00, 0x00}, chain(kSerial)}),
     false, kUntouched},
    {"Length83EndsLevel2BeforeTheChain",
     tlv(0x6F, cat({{0x85, 0x83, 0x00, 0x00, 0x00}, tlv(0xA5, tlv(0xBF0C, tlv(0xC7, kSerial)))})),
     false, kUntouched},
    {"Length83EndsLevel3BeforeTheChain",
     tlv(0x6F, tlv(0xA5, cat({{0x87, 0x83, 0x00, 0x00, 0x00}, tlv(0xBF0C, tlv(0xC7, kSerial))}))),
     false, kUntouched},
    {"Length83EndsLevel4BeforeTheSerial",
     tlv(0x6F, tlv(0xA5, tlv(0xBF0C, cat({{0x53, 0x83, 0x00, 0x00, 0x00}, tlv(0xC7, kSerial)})))),
     false, kUntouched},
    {"Length80EndsLevel4BeforeTheSerial",
     tlv(0x6F, tlv(0xA5, tlv(0xBF0C, cat({{0x53, 0x80}, tlv(0xC7, kSerial)})))), false,
     kUntouched},
    {"Length83AfterTheSerialLeavesItFound",
     tlv(0x6F, tlv(0xA5, tlv(0xBF0C, cat({tlv(0xC7, kSerial), {0xC7, 0x83, 0x00, 0x00, 0x01}})))),
     true, kSerialFound},

    // Only a C7 of at most 8 bytes is a serial number.
    {"NineByteSerialIsPassedOver", chain(Bytes(9, 0x99)), false, kUntouched},
    {"NineByteSerialThenAShortOne",
     tlv(0x6F, tlv(0xA5, tlv(0xBF0C, cat({tlv(0xC7, Bytes(9, 0x99)), tlv(0xC7, {0x01, 0x02})})))),
     true, {0, 0, 0, 0, 0, 0, 0x01, 0x02}},
    {"ShortSerialThenANineByteOne",
     tlv(0x6F, tlv(0xA5, tlv(0xBF0C, cat({tlv(0xC7, {0x01, 0x02}), tlv(0xC7, Bytes(9, 0x99))})))),
     true, {0, 0, 0, 0, 0, 0, 0x01, 0x02}},

    // Other elements at any level are passed over, in any order.
    {"ProprietaryTemplateBeforeTheDfName",
     tlv(0x6F, cat({tlv(0xA5, tlv(0xBF0C, tlv(0xC7, kSerial))), kDfName})), true, kSerialFound},
    {"OtherElementsAroundTheChain",
     cat({tlv(0x62, {0x01}),
          tlv(0x6F, cat({tlv(0x87, {0x02}),
                         tlv(0xA5, cat({tlv(0x9F1F, {0x03, 0x04}),
                                        tlv(0xBF0C, cat({tlv(0x53, {0x05}), tlv(0xC7, kSerial),
                                                         tlv(0xC8, {0x06})})),
                                        tlv(0x88, {})})),
                         kDfName})),
          tlv(0x90, {0x07})}),
     true, kSerialFound},
    {"SerialOutsideTheChainIsNotFound",
     cat({tlv(0xC7, kSerial), tlv(0xA5, tlv(0xBF0C, tlv(0xC7, kSerial))),
          tlv(0x6F, cat({tlv(0xC7, kSerial), tlv(0xBF0C, tlv(0xC7, kSerial)),
                         tlv(0xA5, cat({tlv(0xC7, kSerial), tlv(0xBF0D, tlv(0xC7, kSerial))}))}))}),
     false, kUntouched},
    // BF 8C is one tag, 0xBF8C, whatever its second byte; 02 is its length.
    {"SecondTagByteIsNeverALength",
     tlv(0x6F, tlv(0xA5, cat({{0xBF, 0x8C, 0x02, 0xC7, 0x00}, tlv(0xBF0C, tlv(0xC7, kSerial))}))),
     true, kSerialFound},

    // Every path is searched: the last serial number of the answer wins.
    {"TwoSerialsInOneLevel",
     tlv(0x6F, tlv(0xA5, tlv(0xBF0C, cat({tlv(0xC7, kSerial), tlv(0xC7, {0xAB, 0xCD})})))), true,
     {0, 0, 0, 0, 0, 0, 0xAB, 0xCD}},
    {"TwoChains", cat({chain({0xAB, 0xCD}), chain(kSerial)}), true, kSerialFound},
    {"TwoProprietaryTemplates",
     tlv(0x6F, cat({tlv(0xA5, tlv(0xBF0C, tlv(0xC7, kSerial))),
                    tlv(0xA5, tlv(0xBF0C, tlv(0xC7, {0x42})))})),
     true, {0, 0, 0, 0, 0, 0, 0, 0x42}},

    // Where no element can start.
    {"EmptyAnswer", {}, false, kUntouched},
    {"LeadingZeroByte", cat({{0x00}, chain(kSerial)}), false, kUntouched},
    {"LeadingFFByte", cat({{0xFF}, chain(kSerial)}), false, kUntouched},
    {"PaddingAfterTheChain", cat({chain(kSerial), {0x00, 0x00, 0xFF}}), true, kSerialFound},
    {"PaddingInsideBeforeTheSerial",
     tlv(0x6F, tlv(0xA5, tlv(0xBF0C, cat({{0xFF}, tlv(0xC7, kSerial)})))), false, kUntouched},

    // Truncated elements: the answer ends inside a header or a value.
    {"EndsAfterTheFirstTagByte", {0xBF}, false, kUntouched},
    {"EndsBeforeTheLength", {0x6F}, false, kUntouched},
    {"EndsBeforeTheLengthOfATwoByteTag", {0x6F, 0x03, 0xA5, 0x01, 0xBF}, false, kUntouched},
    {"EndsInsideALengthOf81", {0x6F, 0x81}, false, kUntouched},
    {"EndsInsideALengthOf82", {0x6F, 0x82, 0x00}, false, kUntouched},
    {"EndsBeforeTheLengthOf82", {0x6F, 0x82}, false, kUntouched},
    {"SerialValueBeyondTheAnswer",
     {0x6F, 0x0A, 0xA5, 0x08, 0xBF, 0x0C, 0x05, 0xC7, 0x08, 0x11, 0x22, 0x33}, false, kUntouched},
    {"OuterValueBeyondTheAnswer", [] {
         Bytes a = chain(kSerial);
         // Byte 1 is the length of 6F: it goes from 25 to 26 while 25 bytes follow, so the value
         // ends one byte past the answer.
         a[1] = static_cast<uint8_t>(a[1] + 1);
         return a;
     }(), false, kUntouched},
    {"OuterValueOf82BeyondTheAnswer", {0x6F, 0x82, 0xFF, 0xFF, 0xA5, 0x00}, false, kUntouched},
    // An element reaching beyond its parent's value ends the parent's level,
    // even where the answer itself goes on.
    {"InnerValueBeyondItsParent",
     cat({{0x6F, 0x02}, tlv(0xA5, tlv(0xBF0C, tlv(0xC7, kSerial)))}), false, kUntouched},
    {"SerialBeyondItsParent",
     cat({tlv(0x6F, tlv(0xA5, tlv(0xBF0C, {0xC7, 0x08}))), kSerial}), false, kUntouched},
    {"TruncatedElementAfterTheSerialLeavesItFound",
     cat({chain(kSerial), {0x6F, 0x81, 0x40, 0xA5}}), true, kSerialFound},
};

INSTANTIATE_TEST_SUITE_P(Answers, FciSearch, ::testing::ValuesIn(kCases),
                         [](const auto &row) { return std::string(row.param.name); });

// The length is that of a complete 27-byte answer, so the null pointer alone has to stop the
// search.
TEST(FciSearch, NullDataHoldsNoSerial)
{
    Serial serial = kUntouched;
    EXPECT_EQ(talvo::Calypso_FciFindSerial(nullptr, 27, serial.data()), 0);
    EXPECT_EQ(serial, kUntouched);
}

// The search gets the answer without its status word; the word's bytes are
// not data.
TEST(FciSearch, ReadsOnlyTheLengthItIsGiven)
{
    const Bytes answer = cat({chain(kSerial), {0x90, 0x00}});
    Serial serial = kUntouched;
    // Three bytes are 6F 19 84: the header announces 25 bytes and one is left, so the element is
    // refused although the rest lies in the buffer.
    EXPECT_EQ(talvo::Calypso_FciFindSerial(answer.data(), 3, serial.data()), 0);
    EXPECT_EQ(talvo::Calypso_FciFindSerial(answer.data(), static_cast<uint16_t>(answer.size() - 2),
                                           serial.data()),
              1);
    EXPECT_EQ(serial, kSerialFound);
}

// Expected outcome of one read. Both positions are offsets from the start of the data, and next
// equals value_at + len.
struct Element {
    uint16_t tag;
    uint16_t len;
    uint16_t value_at;
    uint16_t next;
};

TEST(TlvNext, ReadsEachHeaderForm)
{
    const Bytes data = {0x84, 0x01, 0xAA,                           // one-byte tag, short length
                        0xBF, 0x8C, 0x02, 0xBB, 0xCC,               // two-byte tag
                        0xC7, 0x81, 0x01, 0xDD,                     // 81 nn
                        0x1F, 0x00, 0x82, 0x00, 0x02, 0xEE, 0xEF};  // 82 hh ll
    // The second row shows that BF 8C stays a two-byte tag although the top bit of 8C is set: the
    // tag is at offsets 3 and 4, the length at 5, the value at 6 and 7, and the next element at 8.
    // In the last row the 00 after 1F belongs to the tag as well.
    const Element expected[] = {{0x84, 1, 2, 3},
                                {0xBF8C, 2, 6, 8},
                                {0xC7, 1, 11, 12},
                                {0x1F00, 2, 17, 19}};
    // Shared by all the reads: each success moves it to the next header, so a wrong step in one
    // row also breaks the rows after it.
    uint16_t pos = 0;
    for (const Element &e : expected) {
        uint16_t tag = 0;
        uint16_t len = 0;
        const uint8_t *value = nullptr;
        ASSERT_EQ(talvo::Calypso_TlvNext(data.data(), static_cast<uint16_t>(data.size()), &pos,
                                         &tag, &len, &value),
                  1);
        EXPECT_EQ(tag, e.tag);
        EXPECT_EQ(len, e.len);
        EXPECT_EQ(value, data.data() + e.value_at);
        EXPECT_EQ(pos, e.next);
    }
    // The position is now 19, the size of the data, and the end is reported as 0, which is what
    // stops a loop over the elements.
    EXPECT_EQ(talvo::Calypso_TlvNext(data.data(), static_cast<uint16_t>(data.size()), &pos, nullptr,
                                     nullptr, nullptr),
              0);
}

TEST(TlvNext, WithoutAPositionReadsAtTheStartAndOutputsAreOptional)
{
    const Bytes data = {0x6F, 0x00};
    EXPECT_EQ(talvo::Calypso_TlvNext(data.data(), 2, nullptr, nullptr, nullptr, nullptr), 1);
    uint16_t tag = 0;
    // Without a position nothing is remembered between calls, so this second read gets the same 6F
    // again.
    EXPECT_EQ(talvo::Calypso_TlvNext(data.data(), 2, nullptr, &tag, nullptr, nullptr), 1);
    EXPECT_EQ(tag, 0x6F);
    EXPECT_EQ(talvo::Calypso_TlvNext(nullptr, 2, nullptr, &tag, nullptr, nullptr), 0);
}

// A failed read writes none of the outputs.
TEST(TlvNext, FailedReadLeavesTheOutputs)
{
    // In order: 00 and FF, which cannot start an element even with a well-formed length and value
    // behind them; the length forms 83 and 80, which are not accepted; a value of two bytes with
    // one present; a tag with no length.
    const Bytes rows[] = {{0x00, 0x01, 0xAA}, {0xFF, 0x01, 0xAA}, {0x6F, 0x83, 0, 0, 0},
                          {0x6F, 0x80},       {0x6F, 0x02, 0xAA}, {0x6F}};
    for (const Bytes &data : rows) {
        uint16_t pos = 0;
        uint16_t tag = 0x1234;
        uint16_t len = 0x5678;
        const uint8_t *value = nullptr;
        EXPECT_EQ(talvo::Calypso_TlvNext(data.data(), static_cast<uint16_t>(data.size()), &pos,
                                         &tag, &len, &value),
                  0);
        // The position stays on the element that failed, so calling again would fail at the same
        // place rather than skip ahead.
        EXPECT_EQ(pos, 0);
        EXPECT_EQ(tag, 0x1234);
        EXPECT_EQ(len, 0x5678);
        EXPECT_EQ(value, nullptr);
    }
    // A position equal to the given length is the end, even though this row's buffer holds a third
    // byte.
    uint16_t at_end = 2;
    EXPECT_EQ(talvo::Calypso_TlvNext(rows[0].data(), 2, &at_end, nullptr, nullptr, nullptr), 0);
}

}  // namespace
