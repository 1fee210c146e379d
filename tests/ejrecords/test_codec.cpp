/*
 * Checks the field codec that turns register bytes into typed values and back. ReadField and
 * WriteField take a type code, a buffer, a position passed by reference, a decimal count and a
 * width, and by default they move the position on by the width. The same conversions are tried
 * under two numberings of the type codes, the program's and the library's. The program's reader
 * throws EFieldRange for a read outside the buffer, where the library's returns empty text and
 * keeps the position. The At variants read and write from a given position, and writing a short
 * text zeroes the rest of the field.
 */
#include <gtest/gtest.h>

#include "ejrecords/codec.h"

namespace torvaej {
namespace {

struct ReadCase {
    const char* what;
    uint8_t code;
    Bytes bytes;
    int decimals;
    int n;
    FieldValue expected;
};

TEST(Codec, ProgramReadConversions) {
    // Code 3 reads signed big-endian and divides by ten to the decimals: 00 00 00 01 E2 40 is
    // 123456, which with two decimals is 1234.56. Code 1 reads little-endian and ignores decimals,
    // so 34 12 is 4660. Codes 5, 6 and 7 read two-digit BCD fields, and an impossible date, a
    // nibble above 9 or hour 24 gives the zero TDateTime.
    const ReadCase cases[] = {
        {"scaled 0x7F", 3, {0x7F}, 0, 1, 127.0},
        {"scaled 0xFF is negative", 3, {0xFF}, 0, 1, -1.0},
        {"scaled amount, 2 decimals", 3, {0x00, 0x00, 0x00, 0x01, 0xE2, 0x40}, 2, 6, 1234.56},
        {"scaled 8 bytes negative", 3, Bytes(8, 0xFF), 0, 8, -1.0},
        {"little endian ignores decimals", 1, {0x34, 0x12}, 5, 2, 4660.0},
        {"little endian negative", 1, {0xFE, 0xFF}, 0, 2, -2.0},
        {"hex text", 0, {0x23, 0x0A}, 0, 2, "230A"},
        {"text ends at zero byte", 4, {0x41, 0x42, 0x00, 0x43, 0x44}, 0, 5, "AB"},
        {"text keeps high bytes", 4, {0xB3, 0xB9, 0x20}, 0, 3, "\xB3\xB9 "},
        {"date-time", 5, {0x24, 0x02, 0x29, 0x13, 0x05}, 0, 5, TDateTime{2024, 2, 29, 13, 5, 0}},
        {"no 29 February in 2023", 5, {0x23, 0x02, 0x29, 0x13, 0x05}, 0, 5, TDateTime{}},
        {"date-time nibble above 9", 5, {0x24, 0x1A, 0x01, 0x00, 0x00}, 0, 5, TDateTime{}},
        {"date-time hour 24", 5, {0x24, 0x01, 0x01, 0x24, 0x00}, 0, 5, TDateTime{}},
        {"date", 6, {0x24, 0x12, 0x31}, 0, 3, TDateTime{2024, 12, 31, 0, 0, 0}},
        {"date month 13", 6, {0x24, 0x13, 0x01}, 0, 3, TDateTime{}},
        {"time with seconds", 7, {0x13, 0x05, 0x59}, 0, 3, TDateTime{0, 0, 0, 13, 5, 59}},
        {"time without seconds", 7, {0x13, 0x05, 0x59}, 0, 2, TDateTime{0, 0, 0, 13, 5, 0}},
        {"double", 8, {0x40, 0x93, 0x4A, 0x00, 0x00, 0x00, 0x00, 0x00}, 1, 8, 123.45},
        {"skip", 2, {0x12, 0x34}, 0, 2, ""},
        {"code 9 converts nothing", 9, {0x12, 0x34}, 0, 2, ""},
        {"code 255 converts nothing", 255, {0x12}, 0, 1, ""},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.what);
        TTorvaencode codec;
        int32_t pos = 0;
        const FieldValue v = codec.ReadField(c.code, c.bytes, pos, c.decimals, c.n);
        if (c.expected.kind() == FieldValue::Kind::Number)
            EXPECT_DOUBLE_EQ(v.AsNumber(), c.expected.AsNumber());
        else
            EXPECT_EQ(v, c.expected);
        EXPECT_EQ(pos, c.n) << "the position advances by n whatever the code";
    }
}

TEST(Codec, ZeroDateTimeIsDistinguishable) {
    EXPECT_TRUE(TDateTime{}.IsZero());
    EXPECT_FALSE((TDateTime{2000, 1, 1, 0, 0, 0}).IsZero());
    EXPECT_EQ(TDateTime{}.ToString(), "");
    EXPECT_EQ((TDateTime{2024, 2, 29, 13, 5, 0}).ToString(), "2024-02-29 13:05:00");
}

TEST(Codec, AutoAdvanceOffLeavesPosition) {
    TTorvaencode codec;
    codec.AutoAdvance = false;
    const Bytes bytes{0x01, 0x02};
    int32_t pos = 1;
    // With AutoAdvance off the read still starts at pos, so position 1 yields the byte 02, but pos
    // stays 1.
    EXPECT_EQ(codec.ReadField(3, bytes, pos, 0, 1).AsNumber(), 2.0);
    EXPECT_EQ(pos, 1);
}

TEST(Codec, ReadOutsideBufferFailsWithoutTouchingMemory) {
    const Bytes bytes{0x01, 0x02, 0x03};
    TTorvaencode program;
    // A two-byte read needs the start plus two to fit in three bytes. A negative start and starts
    // 2, 3 and 1000 all throw, with pos left unchanged.
    for (int32_t start : {-1, 2, 3, 1000}) {
        int32_t pos = start;
        EXPECT_THROW(program.ReadField(3, bytes, pos, 0, 2), EFieldRange) << start;
        EXPECT_EQ(pos, start);
    }
    int32_t pos = 0;
    EXPECT_THROW(program.ReadField(4, bytes, pos, 0, -1), EFieldRange);
    EXPECT_THROW(program.ReadField(5, bytes, pos, 0, 5), EFieldRange);

    // The library's reader swallows the failure: empty text, position kept.
    TTorvaencode library(Numbering::Library);
    pos = 2;
    const FieldValue v = library.ReadField(2, bytes, pos, 0, 4);
    EXPECT_TRUE(v.IsEmptyText());
    EXPECT_EQ(pos, 2);
}

TEST(Codec, DigitText) {
    EXPECT_EQ(TTorvaencode::DigitText(Bytes{0x00, 0xFF, 0x12}, 0, 3), "0012");
    EXPECT_EQ(TTorvaencode::DigitText(Bytes{0x12, 0x34}, 0, 2), "1234");
    EXPECT_EQ(TTorvaencode::DigitText(Bytes{0x00, 0x00}, 0, 2), "");
}

TEST(Codec, HexTextWrite) {
    // Hex text is written one pair at a time from the right end of the field, so 1A2 acts as 01A2
    // and a longer text keeps only its last four digits. A short text leaves the leading bytes as
    // they were. The first non-hex pair met from the right ends the writing, and success is still
    // reported.
    struct Case {
        const char* text;
        int n;
        Bytes expected;
    } cases[] = {
        {"1A2", 2, {0x01, 0xA2}},
        {"12345678", 2, {0x56, 0x78}},  // digits beyond the field are ignored
        {" 7 ", 2, {0xEE, 0x07}},       // trimmed; untouched bytes keep their content
        {"12G4", 2, {0xEE, 0xEE}},      // a non-hex pair stops quietly
        {"G412", 2, {0xEE, 0x12}},      // pairs before it stay
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TTorvaencode codec;
        Bytes buf(static_cast<size_t>(c.n), 0xEE);
        int32_t pos = 0;
        EXPECT_TRUE(codec.WriteField(0, FieldValue(c.text), 0, c.n, pos, buf));
        EXPECT_EQ(buf, c.expected);
        EXPECT_EQ(pos, c.n);
    }
}

TEST(Codec, FPaddedDigitsRoundTrip) {
    TTorvaencode codec;
    Bytes buf(3, 0);
    int32_t pos = 0;
    // Zeros that lead the text become F nibbles: the 00 of 001234 is written as FF, and DigitText
    // reads FF 12 34 back as 001234.
    ASSERT_TRUE(codec.WriteField(2, FieldValue("001234"), 0, 3, pos, buf));
    EXPECT_EQ(buf, (Bytes{0xFF, 0x12, 0x34}));
    EXPECT_EQ(TTorvaencode::DigitText(buf, 0, 3), "001234");
    // Only zeros that lead the text turn into F; blanks are trimmed afterwards.
    pos = 0;
    // Here a blank leads, so the zeros stay zeros. Only 00 12 is written, and the third byte keeps
    // 34 from the write before.
    ASSERT_TRUE(codec.WriteField(2, FieldValue(" 0012"), 0, 2, pos, buf));
    EXPECT_EQ(buf, (Bytes{0x00, 0x12, 0x34}));
}

// The value is multiplied by ten to the decimals and rounded half to even. 0.125 gives 12.5,
// rounded to 12 (0C), and 0.375 gives 37.5, rounded to 38 (26). The text 12.34 becomes 1234
// (04D2).
TEST(Codec, ScaledWriteRoundsTiesToEven) {
    struct Case {
        FieldValue value;
        Bytes expected;
    } cases[] = {
        {0.125, {0x00, 0x0C}},
        {0.375, {0x00, 0x26}},
        {FieldValue("12.34"), {0x04, 0xD2}},
    };
    for (const Case& c : cases) {
        TTorvaencode codec;
        Bytes buf(2, 0);
        int32_t pos = 0;
        EXPECT_TRUE(codec.WriteField(3, c.value, 2, 2, pos, buf));
        EXPECT_EQ(buf, c.expected) << c.value.AsText();
    }
    TTorvaencode codec;
    Bytes buf(2, 0);
    int32_t pos = 0;
    EXPECT_FALSE(codec.WriteField(3, FieldValue("12,x"), 2, 2, pos, buf));
    EXPECT_EQ(pos, 2) << "the position advances even when nothing was converted";
}

TEST(Codec, TextWrite) {
    TTorvaencode codec;
    const std::string forty(40, 'Z');
    Bytes line(41, 0xEE);
    int32_t pos = 0;
    ASSERT_TRUE(codec.WriteField(4, FieldValue(forty), 0, 40, pos, line));
    EXPECT_EQ(line[39], 'Z');
    EXPECT_EQ(line[40], 0xEE) << "a full field gets no terminator";

    Bytes field(5, 0xEE);
    pos = 0;
    ASSERT_TRUE(codec.WriteField(4, FieldValue("AB"), 0, 5, pos, field));
    EXPECT_EQ(field, (Bytes{0x41, 0x42, 0x00, 0xEE, 0xEE}));
}

TEST(Codec, DoubleRoundTripAndWriteFailures) {
    TTorvaencode codec;
    Bytes buf(8, 0);
    int32_t pos = 0;
    // Code 8 reads divide by ten to the decimals, as the read case shows: stored 1234.5 with one
    // decimal gives 123.45. So writing 12.5 and reading it back with the same two decimals returns
    // 12.5.
    ASSERT_TRUE(codec.WriteField(8, FieldValue(12.5), 2, 8, pos, buf));
    pos = 0;
    EXPECT_DOUBLE_EQ(codec.ReadField(8, buf, pos, 2, 8).AsNumber(), 12.5);

    Bytes small(2, 0);
    pos = 0;
    EXPECT_FALSE(codec.WriteField(1, FieldValue(5.0), 0, 2, pos, small)) << "IntLE has no write";
    pos = 1;
    // Position 1 plus width 3 passes the end of the two-byte buffer. The write fails and the
    // buffer stays all zero.
    EXPECT_FALSE(codec.WriteField(4, FieldValue("ABC"), 0, 3, pos, small)) << "outside buffer";
    EXPECT_EQ(small, (Bytes{0, 0}));
}

TEST(Codec, LibraryNumbering) {
    TTorvaencode lib(Numbering::Library);
    // Under the library numbering, code 8 reads a big-endian unsigned integer and code 3 reads
    // text. Code 2 is scaled: 01 02 is 258, and with two decimals 2.58. Code 1 returns empty text
    // for these bytes.
    const Bytes bytes{0x01, 0x02, 0x03, 0x04, 0x41, 0x00};
    int32_t pos = 0;
    EXPECT_EQ(lib.ReadField(8, bytes, pos, 0, 4), FieldValue(int64_t{0x01020304}));
    EXPECT_EQ(lib.ReadField(3, bytes, pos, 0, 2), FieldValue("A"));
    pos = 0;
    EXPECT_DOUBLE_EQ(lib.ReadField(2, bytes, pos, 2, 2).AsNumber(), 2.58);
    pos = 0;
    EXPECT_TRUE(lib.ReadField(1, bytes, pos, 0, 2).IsEmptyText());
    pos = 0;
    EXPECT_TRUE(lib.ReadField(8, bytes, pos, 0, 5).IsEmptyText()) << "UIntBE takes 4 bytes at most";
    EXPECT_EQ(pos, 0);

    Bytes out(3, 0);
    pos = 0;
    ASSERT_TRUE(lib.WriteField(1, FieldValue("001234"), 0, 3, pos, out)) << "FPaddedDigits is 1";
    EXPECT_EQ(out, (Bytes{0xFF, 0x12, 0x34}));
    pos = 0;
    EXPECT_FALSE(lib.WriteField(4, FieldValue("x"), 0, 1, pos, out));
}

TEST(Codec, FieldAtUsesAPrivateCopy) {
    TTorvaencode lib(Numbering::Library);
    const Bytes raw{0xAA, 0x12, 0x34, 0xBB};
    int32_t pos = 1;
    // The read starts at pos 1 and moves pos by the width to 3. From 3, two bytes would pass the
    // end, so empty text comes back and pos stays 3.
    EXPECT_EQ(lib.ReadFieldAt(0, raw, pos, 0, 2), FieldValue("1234"));
    EXPECT_EQ(pos, 3);
    pos = 3;
    EXPECT_TRUE(lib.ReadFieldAt(0, raw, pos, 0, 2).IsEmptyText());
    EXPECT_EQ(pos, 3);

    // Unlike WriteField, the bytes after a short text are zero, not kept.
    Bytes target(6, 0xEE);
    pos = 1;
    // AB takes bytes 1 and 2, and bytes 3 and 4 of the four-byte field are zeroed. A second write
    // from 5 would pass the end and reports false.
    ASSERT_TRUE(lib.WriteFieldAt(3, FieldValue("AB"), 0, 4, pos, target));
    EXPECT_EQ(target, (Bytes{0xEE, 0x41, 0x42, 0x00, 0x00, 0xEE}));
    EXPECT_EQ(pos, 5);
    EXPECT_FALSE(lib.WriteFieldAt(3, FieldValue("AB"), 0, 4, pos, target));
}

} // namespace
} // namespace torvaej
