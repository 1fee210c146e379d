// The command table: its size, its Ids and a sample of rows as documented.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "devicelib/optable.h"

namespace torvaej {
namespace {

// The loop keeps the Id it expects next and steps over 54 when it gets there, so row 52 must carry
// 53 and row 53 must carry 55. After row 61 (Id 63) the counter must stand at 64, which, with the
// size check, leaves no room for an extra or missing row. Every row must also have Flag 1,
// ReplyMode 1 and a two-character Code.
TEST(OpTable, SixtyTwoRowsWithIdsOneToSixtyThreeButFiftyFour) {
    ASSERT_EQ(kOpCodes.size(), 62u);
    int32_t expected = 1;
    for (const ROpCode& row : kOpCodes) {
        if (expected == 54) ++expected;
        EXPECT_EQ(row.Id, expected++);
        EXPECT_EQ(row.Flag, 1);
        EXPECT_EQ(row.ReplyMode, 1);
        EXPECT_EQ(row.Code.size(), 2u) << row.Id;
    }
    EXPECT_EQ(expected, 64);
}

// Row index and Id part at row 53, where the skipped Id 54 shifts every later row by one.
// Descriptions are compared exactly, trailing tab of row 35 included.
TEST(OpTable, SampleRowsAsDocumented) {
    const struct {
        size_t row;
        int32_t id, extra;
        std::string_view code, description;
    } cases[] = {
        {0, 1, 48, "01", "Head message set"},
        {2, 3, -1, "04", "Time set (within +- hour)"},
        {9, 10, -1, "32", "-%"},
        {16, 17, 7, "40", "Status check -hardware"},
        {18, 19, -1, "42", "Date set(no earlier than last date)"},
        {25, 26, 3, "50", "Set ID code & number"},
        {35, 36, -1, "98", "Set Clerk Password\t"},
        {52, 53, 4, "07", "Erase EJ Module"},
        {53, 55, 0, "23", "Receipt Copy"},
        {54, 56, 10, "24", "Increase[+]"},
        {60, 62, 0, "50", "Set ID code & number"},
        {61, 63, 1, "02", "send check"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        const ROpCode& row = kOpCodes.at(c.row);
        EXPECT_EQ(row.Id, c.id);
        EXPECT_EQ(row.Extra, c.extra);
        EXPECT_EQ(row.Code, c.code);
        EXPECT_EQ(row.Description, c.description);
    }
}

// Each Code is counted; any Code seen more than once must be seen exactly twice. For example, "50"
// is rows 25 and 60 of the sample cases.
TEST(OpTable, OnlyTwentyEightTwentyNineAndFiftyRepeat) {
    std::map<std::string_view, int> uses;
    for (const ROpCode& row : kOpCodes) ++uses[row.Code];
    std::set<std::string_view> repeated;
    for (const auto& [code, count] : uses)
        if (count > 1) {
            EXPECT_EQ(count, 2) << code;
            repeated.insert(code);
        }
    EXPECT_EQ(repeated, (std::set<std::string_view>{"28", "29", "50"}));
}

// A hit is compared by address, so FindOpCode must return a pointer into kOpCodes itself. The gap
// Id 54, the ends 0 and 64, and -1 all give nullptr.
TEST(OpTable, FindByIdReturnsTheRowOrNothing) {
    const struct {
        int32_t id;
        int row; // -1: none
    } cases[] = {{1, 0}, {53, 52}, {54, -1}, {55, 53}, {63, 61}, {0, -1}, {64, -1}, {-1, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const ROpCode* found = FindOpCode(c.id);
        if (c.row < 0) EXPECT_EQ(found, nullptr);
        else EXPECT_EQ(found, &kOpCodes[static_cast<size_t>(c.row)]);
    }
}

} // namespace
} // namespace torvaej
