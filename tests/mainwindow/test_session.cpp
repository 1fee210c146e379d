// What the System Set page shows for the settings and saves of them, and
// what a person is told after a load: plain functions, no window.

#include <gtest/gtest.h>

#include "ejrecords/settings.h"
#include "mainwindow/loadrun.h"
#include "mainwindow/session.h"

namespace torvaej {
namespace {

TEST(SettingsView, TheSavedPortStaysAndADamagedSpeedIsNoChoice) {
    TSettings s;
    s.CommName = "/dev/pts/7";
    s.BaudRate = 9600;
    s.IsPolish = false;
    s.Type = 1;
    s.MachineType = 2;
    TSettingsView view = SettingsViewOf(s, {"/dev/ttyS0", "/dev/ttyUSB0"});
    EXPECT_EQ(view.ports, (std::vector<std::string>{"/dev/ttyS0", "/dev/ttyUSB0", "/dev/pts/7"}));
    EXPECT_EQ(view.portItem, 2);
    EXPECT_EQ(view.baudRateItem, 0);
    EXPECT_EQ(view.languageItem, 0);
    EXPECT_EQ(view.type, 1);
    EXPECT_EQ(view.machineItem, 2);

    s.CommName = "/dev/ttyUSB0";
    EXPECT_EQ(SettingsViewOf(s, {"/dev/ttyS0", "/dev/ttyUSB0"}).portItem, 1) << "found: not added";
    s.BaudRate = 4800; // a number, but not one of the list's
    EXPECT_EQ(SettingsViewOf(s, {}).baudRateItem, -1);
    s.BaudRate = 115200;
    s.BaudRateProblem = "BaudRate=fast is not a line speed";
    EXPECT_EQ(SettingsViewOf(s, {}).baudRateItem, -1);
    s.CommName.clear();
    EXPECT_EQ(SettingsViewOf(s, {"/dev/ttyS0"}).portItem, -1) << "nothing saved, nothing chosen";
}

TEST(SettingsView, ABlankLanguageItemSavesTheBuiltInName) {
    EXPECT_EQ(SavedLanguage(0, "Angielski"), "Angielski");
    EXPECT_EQ(SavedLanguage(0, ""), "English");
    EXPECT_EQ(SavedLanguage(1, "  "), "Polish");
}

TEST(LoadReport, NothingForAWholeLoadElseTheReasonAndTheFirstProblems) {
    TLoadSummary whole;
    whole.ok = true;
    EXPECT_EQ(LoadReport(whole), "");

    TLoadSummary damaged;
    damaged.ok = false;
    damaged.message = "not everything was stored: folders=1";
    for (int i = 0; i < 5; ++i)
        damaged.problems.push_back("problem " + std::to_string(i));
    EXPECT_EQ(LoadReport(damaged, 3), "not everything was stored: folders=1\nproblem 0\nproblem 1\n"
                                      "problem 2\nand 2 more problems");
    // The summary's own count of what it did not list is added.
    damaged.problems.push_back("and 7 more problems of the kinds above");
    damaged.problemsNotListed = 7;
    EXPECT_EQ(LoadReport(damaged, 5), "not everything was stored: folders=1\nproblem 0\nproblem 1\n"
                                      "problem 2\nproblem 3\nproblem 4\nand 7 more problems");
    TLoadSummary noted; // whole, but with a note on the way
    noted.ok = true;
    noted.problems = {"3.HEX: a record cut short"};
    EXPECT_NE(LoadReport(noted).find("3.HEX: a record cut short"), std::string::npos);
}

} // namespace
} // namespace torvaej
