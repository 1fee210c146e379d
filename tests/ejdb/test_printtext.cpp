// The print texts of the Sale Receipt page's tables, without a window.

#include <gtest/gtest.h>

#include "ejdb/searches.h"
#include "ejrecords/texthelpers.h"

namespace torvaej {
namespace {

TEST(TablePrintText, RightAlignedFieldsALongNamePushingTheRestRight) {
    const std::vector<std::string> totals = TablePrintText(
        {"Name", "Tax", "Count of Items"},
        {{"CHLEB", "A", "3"}, {std::string(45, 'X'), "B", "2.5"}}, kSaleTotalsPrintWidths);
    // The totals table is 40, 16 and 16 characters wide, as the header line shows, and each cell
    // is right-aligned in its width. The 45-character name overflows its 40 by five, so B and 2.5
    // land five places further right, and nothing is cut.
    const std::vector<std::string> expected = {
        "                                    Name             Tax  Count of Items",
        "                                   CHLEB               A               3",
        std::string(45, 'X') + "               B             2.5",
    };
    EXPECT_EQ(totals, expected);

    const std::vector<std::string> lines = TablePrintText(
        {"Date", "Receipt", "TAX", "Line", "Source", "Status"},
        {{"2024-12-02 10:05:00", "101", "A", "CHLEB 1 x5.49 5.49A", "XQZ 5550001234/001", "SOLD"}},
        kSaleLinesPrintWidths);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "2024-12-02 10:05:00     101     A" + std::string(45, ' ') +
                            "CHLEB 1 x5.49 5.49A   XQZ 5550001234/001" + std::string(22, ' ') +
                            "SOLD")
        << "a date longer than its 18 pushes the rest right by one";
    // With no rows the header line is left out as well, so the result holds no line at all.
    EXPECT_TRUE(TablePrintText({"Name"}, {}, {40}).empty()) << "no rows: no text";
}

TEST(TextHelpers, QuantitiesAndCsv) {
    EXPECT_EQ(QuantityText(3), "3");
    EXPECT_EQ(QuantityText(2.5), "2.5");
    // A value that rounds to nothing at three decimals prints as plain 0, with no minus sign.
    EXPECT_EQ(QuantityText(-0.0001), "0");
    EXPECT_EQ(QuantityText(1.2345), "1.234") << "three decimals at most (printf rounding)";
    // A field with a comma, a quote or a line break is wrapped in quotes, and its inner quotes are
    // doubled. Plain fields go bare, and the line ends in CR LF.
    EXPECT_EQ(CsvLine({"a", "b,c", "say \"hi\"", "x\ny"}),
              "a,\"b,c\",\"say \"\"hi\"\"\",\"x\ny\"\r\n");
}

} // namespace
} // namespace torvaej
