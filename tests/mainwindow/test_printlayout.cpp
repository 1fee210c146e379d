// Where printed lines go, without a printer; the captions' table; the port list.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "ejrecords/language.h"
#include "mainwindow/captions.h"
#include "mainwindow/portlist.h"
#include "mainwindow/printlayout.h"
#include "tests/support/testfolders.h"

namespace torvaej {
namespace {

namespace fs = std::filesystem;

TEST(PrintLayout, ColumnsThenPages) {
    // Three columns on a page 4800 wide: columns of 1640 at 40, 1680 and
    // 3320; a fourth would start at 4960, so the next line starts a page.
    const std::vector<int> heights(7, 100);
    const TPrintLayout layout = LayOutPrint(heights, 4800, 400, 3);
    EXPECT_EQ(layout.columnWidth, 1640);
    const std::vector<std::tuple<int, int, int>> expected = {
        {0, 40, 145},  // the top moves down before the first line is drawn
        {0, 40, 250},  // 100 + 250 + 80 >= 400: the next line needs the next column
        {0, 1680, 40}, // the line that changes column is drawn at the top
        {0, 1680, 145}, {0, 1680, 250}, {0, 3320, 40}, {0, 3320, 145},
    };
    ASSERT_EQ(layout.places.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(layout.places[i].page, std::get<0>(expected[i]));
        EXPECT_EQ(layout.places[i].x, std::get<1>(expected[i]));
        EXPECT_EQ(layout.places[i].y, std::get<2>(expected[i]));
    }
    const TPrintLayout more = LayOutPrint(std::vector<int>(10, 100), 4800, 400, 3);
    EXPECT_EQ(more.places[7].page, 0);
    EXPECT_EQ(more.places[8].page, 1) << "after the third column's last line, a new page";
    EXPECT_EQ(more.places[8].x, 40);
    EXPECT_EQ(more.places[8].y, 40);
    EXPECT_EQ(more.pages, 2);

    const struct {
        int width, columns, columnWidth;
    } widths[] = {{4800, 1, 4840}, {4800, 2, 2440}, {1000, 3, 373}, {4961, 3, 1693}};
    for (const auto& w : widths)
        EXPECT_EQ(LayOutPrint({}, w.width, 1000, w.columns).columnWidth, w.columnWidth);

    const TPrintLayout empty = LayOutPrint({}, 4800, 6000, 3);
    EXPECT_EQ(empty.pages, 1) << "an empty text prints a blank page";
    EXPECT_TRUE(empty.places.empty());

    // One column: every line that does not fit starts a page.
    const TPrintLayout single = LayOutPrint(std::vector<int>(4, 100), 4800, 400, 1);
    EXPECT_EQ(single.places[2].page, 1);
    EXPECT_EQ(single.pages, 2);
}

TEST(Captions, EveryKeyOfTheTableHasABuiltInTextAndEveryControlItsKeysInOrder) {
    std::set<std::string> keys;
    for (const TCaption& c : CaptionTable()) {
        SCOPED_TRACE(std::string(c.key) + " " + std::string(c.object));
        // Only the hidden columns' key has no built-in text.
        if (c.key != "s219")
            EXPECT_FALSE(BuiltInText(c.key).empty()) << "a key without a built-in text: a typo?";
        EXPECT_FALSE(c.object.empty());
        if (c.kind == TCaptionKind::Item) EXPECT_GE(c.item, 0);
        if (c.kind == TCaptionKind::Column) EXPECT_FALSE(c.field.empty());
        keys.insert(std::string(c.key) + "/" + std::string(c.object) + "/" +
                    std::to_string(c.item) + "/" + std::string(c.field));
    }
    EXPECT_EQ(keys.size(), CaptionTable().size()) << "a row listed twice";
    // Where two keys caption one control, the later decides.
    const auto position = [](std::string_view key, std::string_view object) {
        for (size_t i = 0; i < CaptionTable().size(); ++i)
            if (CaptionTable()[i].key == key && CaptionTable()[i].object == object) return i;
        return CaptionTable().size();
    };
    EXPECT_LT(position("s262", "Label19"), position("s223", "Label19"));
    EXPECT_LT(position("s201", "GroupBox3"), position("s85", "GroupBox3"));
    EXPECT_LT(position("s268", "Label8"), position("s150", "Label8"));
    EXPECT_LT(position("s162", "grp1"), position("246", "grp1"));
}

TEST(PortList, TheFamiliesInNumberOrderAndOnlyPortsThatAnswerTheProbe) {
    const fs::path dev = ejw::ScratchFolderForTest("dev");
    for (const char* name :
         {"ttyS10", "ttyS2", "ttyUSB0", "ttyACM1", "ttyS", "ttySx", "tty0", "ttyUSB11", "ttyUSB3"})
        ejw::WriteFileText((dev / name).string(), "");
    std::vector<std::string> names;
    for (const std::string& path : CandidatePorts(dev.string()))
        names.push_back(fs::path(path).filename().string());
    EXPECT_EQ(names, (std::vector<std::string>{"ttyS2", "ttyS10", "ttyUSB0", "ttyUSB3", "ttyUSB11",
                                               "ttyACM1"}));

    // A terminal is a port; a file that is none, and a path that is not there, are not.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string terminal = ptsname(master);
    const fs::path sys = ejw::ScratchFolderForTest("sys");
    EXPECT_EQ(
        ProbePorts({terminal, (dev / "ttyS2").string(), (dev / "ttyS99").string()}, sys.string()),
        std::vector<std::string>{terminal});
    // A slot the kernel knows to have no UART is none, however it opens.
    const std::string name = fs::path(terminal).filename().string();
    fs::create_directories(sys / name);
    ejw::WriteFileText((sys / name / "type").string(), "0\n");
    EXPECT_TRUE(ProbePorts({terminal}, sys.string()).empty());
    ejw::WriteFileText((sys / name / "type").string(), "4\n");
    EXPECT_EQ(ProbePorts({terminal}, sys.string()), std::vector<std::string>{terminal});
    ::close(master);
}

} // namespace
} // namespace torvaej
