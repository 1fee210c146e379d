/*
 * Checks the text helpers against tables of inputs and expected results: padding and alignment to
 * a width, scanning the first n bytes of a print line for a bold mark or a control pair, strict
 * decimal parsing to int32, ASCII-only letter case, and splitting text into lines. Each table case
 * runs under SCOPED_TRACE, so a failure names the input that caused it. The byte-scanning checks
 * also run on an exact-size copy of each buffer, so a sanitizer reports any read past n.
 */
#include "ejrecords/files.h"
#include "ejrecords/texthelpers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace torvaej {
namespace {

// Negative counts are treated like zero and give an empty string rather than failing.
TEST(Spaces, GivesNBlanksAndNothingForZeroOrLess) {
    EXPECT_EQ(Spaces(-3), "");
    EXPECT_EQ(Spaces(0), "");
    EXPECT_EQ(Spaces(1), " ");
    EXPECT_EQ(Spaces(5), "     ");
}

TEST(AlignText, PadsToWidthOrLeavesTextAlone) {
    struct Case {
        std::string text;
        int mode;
        int width;
        std::string expected;
    };
    // Mode 0 centres, mode 1 pads on the right and mode 2 pads on the left. For "ABC" at width 8
    // there are 5 blanks: 2 go left and 3 go right. Text at or over the width, a negative width,
    // or any other mode returns the text unchanged.
    const Case cases[] = {
        {"ABC", 0, 8, "  ABC   "}, // odd blank goes right
        {"ABC", 0, 7, "  ABC  "},   {"ABC", 0, 4, "ABC "},      {"ABC", 0, 3, "ABC"},
        {"ABC", 0, 2, "ABC"}, // longer than width: not cut
        {"", 0, 4, "    "},         {"ABC", 1, 6, "ABC   "},    {"ABC", 2, 6, "   ABC"},
        {"ABCDEF", 1, 4, "ABCDEF"}, {"ABCDEF", 2, 4, "ABCDEF"}, {"ABC", 1, -5, "ABC"},
        {"ABC", 3, 8, "ABC"}, // unknown modes leave the text as is
        {"ABC", -1, 8, "ABC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("text '" + c.text + "' mode " + std::to_string(c.mode) + " width " +
                     std::to_string(c.width));
        EXPECT_EQ(AlignText(c.text, c.mode, c.width), c.expected);
    }
}

TEST(HasPrintMark, FindsBoldMarkOrControlPairWithinNBytes) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int n;
        int mode;
        bool expected;
    };
    // Mode 0 looks for the byte 0x01 in the first n bytes; modes 1 and 2 look for 0xFF directly
    // followed by 0x0B, with both bytes inside n. After a zero byte, a mark counts only if some
    // non-blank byte came before that zero byte. A mark among blanks but before any zero byte
    // still counts.
    const Case cases[] = {
        {"bold mark", {'A', 'B', 0x01, 'C'}, 4, 0, true},
        {"bold mark first", {0x01, 'A'}, 2, 0, true},
        {"bold mark past n", {'A', 'B', 0x01, 'C'}, 2, 0, false},
        {"no mark", {'A', 'B', 'C'}, 3, 0, false},
        {"pair is not the bold mark", {'A', 0xFF, 0x0B}, 3, 0, false},
        {"bold mark after zero byte", {'A', 0x00, 0x01}, 3, 0, true},
        {"only blanks before zero byte", {' ', ' ', 0x00, 0x01}, 4, 0, false},
        {"zero byte first", {0x00, 'A', 0x01}, 3, 0, false},
        {"blank line", {' ', ' ', ' '}, 3, 0, false},
        {"mark alone is text", {' ', 0x01, ' '}, 3, 0, true},
        {"n zero", {0x01}, 0, 0, false},
        {"n negative", {0x01}, -1, 0, false},
        {"control pair", {'A', 'B', 0xFF, 0x0B}, 4, 1, true},
        {"control pair, mode 2", {'A', 0xFF, 0x0B}, 3, 2, true},
        {"control pair straddles n", {'A', 'B', 0xFF, 0x0B}, 3, 1, false},
        {"control pair reversed", {'A', 0x0B, 0xFF}, 3, 1, false},
        {"control pair apart", {'A', 0xFF, 'B', 0x0B}, 4, 1, false},
        {"bold mark is not the pair", {'A', 0x01}, 2, 1, false},
        {"control pair after zero byte", {'A', 0x00, 0xFF, 0x0B}, 4, 1, true},
        {"control pair on blank line", {' ', 0x00, 0xFF, 0x0B}, 4, 1, false},
        {"single byte, pair mode", {0xFF}, 1, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HasPrintMark(c.bytes.data(), c.n, c.mode), c.expected);
        // The same bytes in a block of exactly n bytes: the sanitizers report any read past it.
        if (c.n > 0) {
            std::vector<uint8_t> exact(c.bytes.begin(), c.bytes.begin() + c.n);
            EXPECT_EQ(HasPrintMark(exact.data(), c.n, c.mode), c.expected);
        }
    }
}

TEST(HasPrintMark, TextOverloadStopsAtTheEndOfTheText) {
    const std::string line = "SUMA\xFF\x0B";
    // The text overload is bounded by both n and the view's length, whichever ends first.
    EXPECT_TRUE(HasPrintMark(std::string_view(line), 40, 1));
    // The pair's second byte lies just past the view.
    EXPECT_FALSE(HasPrintMark(std::string_view(line.data(), line.size() - 1), 40, 1));
    // With n 5 only indices 0 to 4 are scanned, so the 0x0B at index 5 falls outside and the pair
    // is not found.
    EXPECT_FALSE(HasPrintMark(std::string_view(line), 5, 1));

    const std::string bold = "\x01TOTAL";
    EXPECT_TRUE(HasPrintMark(bold, 40, 0));
    // Dropping the first byte removes the only 0x01, and an empty view has nothing to scan.
    EXPECT_FALSE(HasPrintMark(std::string_view(bold).substr(1), 40, 0));
    EXPECT_FALSE(HasPrintMark(std::string_view(), 40, 0));
}

TEST(StrToInt, AcceptsOnlyDecimalInt32) {
    struct Case {
        std::string text;
        std::optional<int32_t> expected;
    };
    // Parsing accepts an optional single sign, leading zeros and the full int32 range. It rejects
    // surrounding blanks, trailing garbage, hex, fractions, a sign alone, and values one past
    // either limit.
    const Case cases[] = {
        {"115200", 115200},
        {"0", 0},
        {"007", 7},
        {"+5", 5},
        {"-7", -7},
        {"2147483647", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-5", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"12a", std::nullopt},
        {"0x10", std::nullopt},
        {"1.5", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("'" + c.text + "'");
        EXPECT_EQ(TryStrToInt(c.text), c.expected);
        // TryStrToInt reports failure as nullopt, while StrToInt throws EConvertError on exactly
        // the same inputs.
        if (c.expected)
            EXPECT_EQ(StrToInt(c.text), *c.expected);
        else
            EXPECT_THROW(StrToInt(c.text), EConvertError);
    }
}

TEST(StrToInt, ErrorQuotesTheText) {
    try {
        StrToInt("96oo");
        FAIL() << "no exception";
    } catch (const EConvertError& e) {
        // The message quotes the rejected text in single quotes.
        EXPECT_STREQ(e.what(), "'96oo' is not a valid integer value");
    }
}

// Bytes 0x80 and above, such as 0xE4 and 0xC4, pass through case changes unchanged. For the same
// reason SameText treats them as different.
TEST(LetterCase, ChangesAsciiLettersOnly) {
    EXPECT_EQ(UpperCase("Angielski 1\xE4"), "ANGIELSKI 1\xE4");
    EXPECT_EQ(LowerCase("FIS Z1 Report\xC4"), "fis z1 report\xC4");
    EXPECT_TRUE(SameText("english", "ENGLISH"));
    EXPECT_TRUE(SameText("", ""));
    EXPECT_FALSE(SameText("english", "englis"));
    EXPECT_FALSE(SameText("\xE4", "\xC4"));
}

// Every LF ends a line and removes one CR directly before it. Empty text gives no lines, and a
// final LF does not add an empty line after it. Other CRs and non-ASCII bytes are kept as they
// are.
TEST(SplitLines, EndsAtLfDropsTheCrBeforeItKeepsEveryByte) {
    const struct {
        std::string text;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {}},
        {"A\r\nB\r\n", {"A", "B"}},
        {"A\nB", {"A", "B"}},                           // a last line without its end
        {"\r\n\r\n", {"", ""}},                         // blank lines are lines
        {"A\rB\r\n", {"A\rB"}},                         // a CR inside a line stays
        {"\xA3\xF3\x64\xBF\r\n", {"\xA3\xF3\x64\xBF"}}, // code page bytes untouched
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(SplitLines(c.text), c.lines);
    }
}

} // namespace
} // namespace torvaej
