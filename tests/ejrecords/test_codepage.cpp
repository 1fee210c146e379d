// The register's code pages and the one converter between their bytes and UTF-8.
#include <gtest/gtest.h>

#include <string>

#include "ejrecords/codepage.h"

namespace torvaej {
namespace {

TEST(CodePages, PolishLettersOfEachPageAreTheSameText) {
    const std::string text = "ŁÓDŹ żółć";
    const struct {
        const char* name;
        TCodePage page;
        std::string bytes;
    } cases[] = {
        {"windows-1250", TCodePage::Windows1250,
         "\xA3\xD3"
         "D\x8F \xBF\xF3\xB3\xE6"},
        {"cp852", TCodePage::Cp852,
         "\x9D\xE0"
         "D\x8D \xBE\xA2\x88\x86"},
        {"mazovia", TCodePage::Mazovia,
         "\x9C\xA3"
         "D\xA0 \xA7\xA2\x92\x8D"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(CodePageNamed(c.name), c.page);
        EXPECT_EQ(CodePageName(c.page), c.name);
        const TCodePageConverter converter(c.page);
        int undefined = 0, unmapped = 0;
        EXPECT_EQ(converter.ToUtf8(c.bytes, &undefined), text);
        EXPECT_EQ(converter.FromUtf8(text, &unmapped), c.bytes);
        EXPECT_EQ(undefined + unmapped, 0);
        // The printer's marks are no letters: they pass as the control characters they are.
        EXPECT_EQ(converter.ToUtf8("\x01"
                                   "A\x0B"),
                  "\x01"
                  "A\x0B");
        // Every byte that names a character comes back as itself.
        for (int b = 0x20; b < 0x100; ++b) {
            const std::string one(1, static_cast<char>(b));
            int lost = 0;
            const std::string utf8 = converter.ToUtf8(one, &lost);
            if (lost == 0) EXPECT_EQ(converter.FromUtf8(utf8), one) << "byte " << b;
        }
    }
    EXPECT_EQ(CodePageNamed("CP852"), TCodePage::Cp852) << "letter case ignored";
    EXPECT_EQ(CodePageNamed("latin2"), std::nullopt);
}

TEST(CodePages, WhatAPageLacksIsVisibleAndCounted) {
    const TCodePageConverter converter(TCodePage::Windows1250);
    int undefined = 0;
    // 0x98 names no character in Windows-1250.
    EXPECT_EQ(converter.ToUtf8("a\x98z", &undefined), "a\xEF\xBF\xBDz");
    EXPECT_EQ(undefined, 1);
    int unmapped = 0;
    EXPECT_EQ(converter.FromUtf8("ł€ж", &unmapped), "\xB3\x80?");
    EXPECT_EQ(unmapped, 1) << "no Cyrillic in Windows-1250";
    unmapped = 0;
    EXPECT_EQ(converter.FromUtf8("a\xC3", &unmapped), "a?") << "a cut sequence";
    EXPECT_EQ(unmapped, 1);
}

} // namespace
} // namespace torvaej
