/*
 * These tests cover the INI file reader and writer, the program folder lookup, and loading and
 * saving settings. The INI tests cover case-insensitive lookup, defaults for missing files or
 * keys, value parsing, and saves that rewrite only changed lines while keeping comments, spelling,
 * file mode and symbolic links. The settings tests check the values derived from Language and
 * MachineName, how a bad BaudRate or CodePage is reported, and that DirStr lives apart from the
 * other keys. Fixture tests get a fresh scratch folder that is removed afterwards, and tests that
 * change TORVAEJ_HOME hold an EnvGuard for it.
 */
#include "ejrecords/inifile.h"
#include "ejrecords/programfolder.h"
#include "ejrecords/settings.h"
#include "ejrecords/texthelpers.h"

#include <gtest/gtest.h>

#include "tests/support/testfolders.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace torvaej {
namespace {

using ejw::ReadFileText;
using ejw::WriteFileText;

using ejw::EnvGuard;

// Each test gets an empty folder of its own inside the scratch home.
class SettingsFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = ejw::ScratchFolderForTest("settings_");
        // Every fixture test works on the file duDezaro.ini inside its own scratch folder.
        ini_ = (dir_ / "duDezaro.ini").string();
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path dir_;
    std::string ini_;
};

// Values unlike every default, so that a load which skips a key shows.
TSettings NonDefaultSettings() {
    TSettings s;
    s.Language = "x";
    s.CommName = "x";
    s.BaudRate = 1;
    s.OnLine = true;
    s.Type = 9;
    s.Ipaddress = "x";
    s.MachineName = "x";
    // IsPolish is set false here because its default is true, so a load that skipped it would
    // show.
    s.IsPolish = false;
    s.MachineType = 9;
    return s;
}

// Trailing slashes are trimmed from TORVAEJ_HOME, but "/" stays the root so ProgramPath gives
// "/x.ini", not "//x.ini". Both an empty and an unset variable fall back to the folder of the
// running executable.
TEST(ProgramFolder, HomeVariableOrExecutableFolder) {
    EnvGuard guard("TORVAEJ_HOME");

    setenv("TORVAEJ_HOME", "/srv/torva//", 1);
    EXPECT_EQ(ProgramFolder(), "/srv/torva");
    EXPECT_EQ(ProgramPath("duDezaro.ini"), "/srv/torva/duDezaro.ini");
    EXPECT_EQ(ProgramPath("temp/a_b_S.txt"), "/srv/torva/temp/a_b_S.txt");

    setenv("TORVAEJ_HOME", "/", 1);
    EXPECT_EQ(ProgramPath("x.ini"), "/x.ini");

    const std::string exeFolder = fs::read_symlink("/proc/self/exe").parent_path().string();
    setenv("TORVAEJ_HOME", "", 1);
    EXPECT_EQ(ProgramFolder(), exeFolder);
    unsetenv("TORVAEJ_HOME");
    EXPECT_EQ(ProgramFolder(), exeFolder);
    EXPECT_EQ(ProgramPath("duDezaro.ini"), exeFolder + "/duDezaro.ini");
}

using IniFileTest = SettingsFiles;

// A file that does not exist reads as empty: every read returns its default, and nothing is
// written to disk.
TEST_F(IniFileTest, MissingFileIsEmptyAndGivesDefaults) {
    TIniFile ini(ini_);
    EXPECT_FALSE(ini.SectionExists("set"));
    EXPECT_EQ(ini.ReadString("set", "Language", "Polish"), "Polish");
    EXPECT_EQ(ini.ReadInteger("set", "Type", 7), 7);
    EXPECT_TRUE(ini.ReadBool("set", "OnLine", true));
    EXPECT_TRUE(ini.Keys("set").empty());
    EXPECT_EQ(ini.Text(), "");
    EXPECT_FALSE(fs::exists(ini_)) << "reading must not create the file";
}

// Section names are trimmed ("[ Seting ]" gives "Seting") and matched without regard to case.
// Values lose outer blanks but keep inner ones. Lines starting with ";" or "#" and lines without
// "=" are ignored. For a repeated key the first line wins, and Keys lists it once, in file order
// and with its file spelling.
TEST_F(IniFileTest, LooksUpIgnoringCaseAndBlanks) {
    WriteFileText(ini_, "; language texts\r\n"
                        "[ Seting ]\r\n"
                        "s1 = Hello  world \r\n"
                        "S79=Big S\r\n"
                        "246=no letter\r\n"
                        "# s2=commented out\r\n"
                        "not a key line\r\n"
                        "empty=\r\n"
                        "S1=second s1\r\n"
                        "[other]\r\n"
                        "s2=elsewhere\r\n");
    TIniFile ini(ini_);
    EXPECT_EQ(ini.ReadString("SETING", "S1", "?"), "Hello  world");
    EXPECT_EQ(ini.ReadString("seting", "s79", "?"), "Big S");
    EXPECT_EQ(ini.ReadString("seting", "246", "?"), "no letter");
    EXPECT_EQ(ini.ReadString("seting", "empty", "?"), "");
    EXPECT_TRUE(ini.ValueExists("seting", "EMPTY"));
    EXPECT_EQ(ini.ReadString("seting", "s2", "?"), "?");
    EXPECT_EQ(ini.ReadString("seting", "not a key line", "?"), "?");
    EXPECT_EQ(ini.ReadString("Other", "S2", "?"), "elsewhere");
    EXPECT_EQ(ini.Keys("SeTiNg"), (std::vector<std::string>{"s1", "S79", "246", "empty"}));
    EXPECT_EQ(ini.Sections(), (std::vector<std::string>{"Seting", "other"}));
}

// Each value is read three times, with ReadBool run under both defaults so that returning the
// default shows. Integers take an optional sign and must fit in 32 bits, so 4294967296 falls back.
// Booleans accept integers (0 is false) and true or false in any case.
TEST_F(IniFileTest, ReadsIntegersAndBooleans) {
    struct Case {
        std::string value;
        int32_t integer;             // with default -99
        std::optional<bool> boolean; // nullopt: the default
    };
    const Case cases[] = {
        {"12", 12, true},
        {"-3", -3, true},
        {"+4", 4, true},
        {"0", 0, false},
        {"TRUE", -99, true},
        {"false", -99, false},
        {"yes", -99, std::nullopt},
        {"", -99, std::nullopt},
        {"1.5", -99, std::nullopt},
        {"0x10", -99, std::nullopt},
        {"4294967296", -99, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("'" + c.value + "'");
        WriteFileText(ini_, "[s]\nk = " + c.value + "\n");
        TIniFile ini(ini_);
        EXPECT_EQ(ini.ReadInteger("s", "K", -99), c.integer);
        EXPECT_EQ(ini.ReadBool("s", "K", false), c.boolean.value_or(false));
        EXPECT_EQ(ini.ReadBool("s", "K", true), c.boolean.value_or(true));
    }
}

// Save touches only what changed. A changed value rewrites its line as key=value in the file's
// spelling of the key, and an equal value leaves the line as it was. A new key goes after the
// section's last key, before blank lines. A new section goes at the end, and later writes to it in
// another case join it. Booleans are written as 1 and 0.
TEST_F(IniFileTest, SaveKeepsEverythingItDidNotChange) {
    WriteFileText(ini_, "; written by hand\n"
                        "[Set]\n"
                        "# port of the device\n"
                        "commname = COM3\n"
                        "Spare = keep me\n"
                        "\n"
                        "[Other]\n"
                        "A=1\n"
                        "\n");
    TIniFile ini(ini_);
    ini.WriteString("SET", "CommName", "/dev/ttyUSB0"); // replaced in place, spelling kept
    ini.WriteString("set", "Spare", "keep me");         // same value: line untouched
    ini.WriteInteger("set", "Type", -1);                // new key after the section's last line
    ini.WriteBool("New", "Flag", true);                 // new section at the end
    ini.WriteBool("new", "Off", false);
    ini.Save();
    EXPECT_EQ(ReadFileText(ini_), "; written by hand\n"
                                  "[Set]\n"
                                  "# port of the device\n"
                                  "commname=/dev/ttyUSB0\n"
                                  "Spare = keep me\n"
                                  "Type=-1\n"
                                  "\n"
                                  "[Other]\n"
                                  "A=1\n"
                                  "\n"
                                  "[New]\n"
                                  "Flag=1\n"
                                  "Off=0\n");
    TIniFile again(ini_);
    // Reloading the saved file gives the same text as the object in memory, so what Save writes is
    // exactly Text().
    EXPECT_EQ(again.Text(), ini.Text());
    EXPECT_EQ(again.ReadInteger("set", "type", 0), -1);
}

// With no key lines in the section, a new key follows its comment and comes before the blank line.
// The value is trimmed on write, so " v " is stored and read as "v".
TEST_F(IniFileTest, NewKeyInSectionWithoutKeysFollowsItsComments) {
    WriteFileText(ini_, "[a]\n; nothing yet\n\n[b]\n");
    TIniFile ini(ini_);
    ini.WriteString("a", "k", " v ");
    EXPECT_EQ(ini.ReadString("a", "k", "?"), "v");
    EXPECT_EQ(ini.Text(), "[a]\n; nothing yet\nk=v\n\n[b]\n");
}

// Each case would read back differently, as another section, key or extra line. Every write throws
// invalid_argument before changing anything, so Text stays empty.
TEST_F(IniFileTest, RefusesNamesAndValuesThatWouldNotReadBack) {
    struct Case {
        std::string section, key, value;
    };
    const Case cases[] = {
        {"", "k", "v"},   {"a]b", "k", "v"},    {"a\nb", "k", "v"},
        {"s", "", "v"},   {"s", "a=b", "v"},    {"s", ";k", "v"},
        {"s", "[k", "v"}, {"s", "k", "v\nw=1"}, {"s", "k", "v\rw"},
    };
    TIniFile ini(ini_);
    for (const Case& c : cases) {
        SCOPED_TRACE("[" + c.section + "] " + c.key + "=" + c.value);
        EXPECT_THROW(ini.WriteString(c.section, c.key, c.value), std::invalid_argument);
    }
    EXPECT_EQ(ini.Text(), "");
}

// Mode 0640 is rw-r-----, and it must survive Save. Exactly one entry left in the folder shows the
// file was replaced without leaving a second file behind.
TEST_F(IniFileTest, SaveReplacesTheFileWholeAndKeepsItsMode) {
    WriteFileText(ini_, "[set]\nA=1\n");
    chmod(ini_.c_str(), 0640);
    TIniFile ini(ini_);
    ini.WriteString("set", "A", "2");
    ini.Save();
    EXPECT_EQ(ReadFileText(ini_), "[set]\nA=2\n");
    EXPECT_EQ(fs::status(ini_).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // No temporary file left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

// Save follows the link: the link stays a link and the file it points to receives the new text.
TEST_F(IniFileTest, SaveWritesThroughASymbolicLink) {
    fs::create_directory(dir_ / "real");
    WriteFileText(dir_ / "real" / "duDezaro.ini", "[set]\nA=1\n");
    fs::create_symlink("real/duDezaro.ini", ini_);
    TIniFile ini(ini_);
    ini.WriteString("set", "A", "2");
    ini.Save();
    EXPECT_TRUE(fs::is_symlink(ini_));
    EXPECT_EQ(ReadFileText(dir_ / "real" / "duDezaro.ini"), "[set]\nA=2\n");
}

// Opening a folder as the file throws at once. A missing parent folder is only found at Save,
// which throws without creating that folder.
TEST_F(IniFileTest, ReadAndWriteFailuresAreReported) {
    EXPECT_THROW(TIniFile(dir_.string()), std::system_error); // a folder, not a file

    TIniFile ini((dir_ / "no such folder" / "x.ini").string());
    ini.WriteString("s", "k", "v");
    EXPECT_THROW(ini.Save(), std::system_error);
    EXPECT_FALSE(fs::exists(dir_ / "no such folder"));
}

// Loading from a missing file overwrites every field of the non-default input with its default, so
// no old value survives.
TEST_F(SettingsFiles, NoFileGivesAllDefaults) {
    TSettings s = NonDefaultSettings();
    LoadSettings(s, ini_);
    EXPECT_EQ(s.Language, "Polish");
    EXPECT_EQ(s.CommName, "COM1");
    EXPECT_EQ(s.BaudRate, 115200);
    EXPECT_FALSE(s.OnLine);
    EXPECT_EQ(s.Type, 0);
    EXPECT_EQ(s.Ipaddress, "192.168.1.87");
    EXPECT_EQ(s.MachineName, "TORVA Fenix");
    EXPECT_TRUE(s.IsPolish);
    EXPECT_EQ(s.MachineType, 0);
    EXPECT_EQ(ReadDirStr(ini_), "");
}

// IsPolish is false only for exactly "English". MachineType is 0 for "TORVA Fenix" and 1 for
// "TORVA Fenix LUX" in exactly that case; any other name, including an empty one, gives 2.
// Language and MachineName are kept as written.
TEST_F(SettingsFiles, DerivedValuesNeedExactNames) {
    struct Case {
        std::string language;
        bool isPolish;
        std::string machineName;
        int32_t machineType;
    };
    const Case cases[] = {
        {"English", false, "TORVA Fenix", 0},       {"english", true, "TORVA Fenix LUX", 1},
        {"ENGLISH", true, "Torva Ibis EJ", 2},      {"Polish", true, "torva fenix", 2},
        {"ANGIELSKI", true, "TORVA Fenix LUX2", 2}, {"Deutsch", true, "", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language + " / " + c.machineName);
        WriteFileText(ini_,
                      "[set]\nLanguage=" + c.language + "\nMachineName=" + c.machineName + "\n");
        TSettings s = NonDefaultSettings();
        LoadSettings(s, ini_);
        EXPECT_EQ(s.Language, c.language);
        EXPECT_EQ(s.IsPolish, c.isPolish);
        EXPECT_EQ(s.MachineName, c.machineName);
        EXPECT_EQ(s.MachineType, c.machineType);
    }
}

TEST_F(SettingsFiles, SaveThenLoadRoundTrip) {
    const TSettings before = Settings();
    // SaveSettings takes the baud rate as text and writes the keys of a new file in a fixed order
    // under [set]. OnLine is written as 1 and the code page by its lower-case name.
    SaveSettings("English", "/dev/ttyUSB0", "9600", true, 1, "127.0.0.2", "TORVA Fenix LUX",
                 TCodePage::Windows1250, ini_);
    EXPECT_EQ(ReadFileText(ini_), "[set]\n"
                                  "Language=English\n"
                                  "CommName=/dev/ttyUSB0\n"
                                  "BaudRate=9600\n"
                                  "Ipaddress=127.0.0.2\n"
                                  "MachineName=TORVA Fenix LUX\n"
                                  "Type=1\n"
                                  "OnLine=1\n"
                                  "CodePage=windows-1250\n");
    // Saving does not touch the in-memory settings.
    EXPECT_EQ(Settings().Language, before.Language);
    EXPECT_EQ(Settings().BaudRate, before.BaudRate);

    TSettings s;
    LoadSettings(s, ini_);
    EXPECT_EQ(s.Language, "English");
    EXPECT_EQ(s.CommName, "/dev/ttyUSB0");
    EXPECT_EQ(s.BaudRate, 9600);
    EXPECT_TRUE(s.OnLine);
    EXPECT_EQ(s.Type, 1);
    EXPECT_EQ(s.Ipaddress, "127.0.0.2");
    EXPECT_EQ(s.MachineName, "TORVA Fenix LUX");
    EXPECT_FALSE(s.IsPolish);
    EXPECT_EQ(s.MachineType, 1);

    // A second save rewrites the same file, turning OnLine into 0 and the machine name into type
    // 2.
    SaveSettings("Polish", "COM2", "115200", false, 0, "192.168.1.87", "Torva Ibis EJ",
                 TCodePage::Windows1250, ini_);
    LoadSettings(s, ini_);
    EXPECT_FALSE(s.OnLine);
    EXPECT_EQ(s.CommName, "COM2");
    EXPECT_EQ(s.MachineType, 2);
    EXPECT_NE(ReadFileText(ini_).find("OnLine=0\n"), std::string::npos);
}

// Keys of an old file are found whatever their spelling, "true" counts as on, and a missing
// CommName falls back to COM1. On save, existing lines keep their spelling and place, unknown keys
// such as Window stay, missing keys are appended in order, and CRLF endings become LF.
TEST_F(SettingsFiles, OldFileWithOtherSpellingAndExtraKeys) {
    WriteFileText(ini_, "[SET]\r\n"
                        "LANGUAGE=English\r\n"
                        "baudrate = 19200\r\n"
                        "online=true\r\n"
                        "TYPE=1\r\n"
                        "DirStr=/home/kasa/karta 1\r\n"
                        "Window=maximized\r\n");
    TSettings s = NonDefaultSettings();
    LoadSettings(s, ini_);
    EXPECT_EQ(s.Language, "English");
    EXPECT_EQ(s.BaudRate, 19200);
    EXPECT_TRUE(s.OnLine);
    EXPECT_EQ(s.Type, 1);
    EXPECT_EQ(s.CommName, "COM1");
    EXPECT_EQ(ReadDirStr(ini_), "/home/kasa/karta 1");

    SaveSettings("Polish", "COM1", "57600", false, 0, "10.1.1.1", "TORVA Fenix",
                 TCodePage::Windows1250, ini_);
    EXPECT_EQ(ReadFileText(ini_), "[SET]\n"
                                  "LANGUAGE=Polish\n"
                                  "baudrate=57600\n"
                                  "online=0\n"
                                  "TYPE=0\n"
                                  "DirStr=/home/kasa/karta 1\n"
                                  "Window=maximized\n"
                                  "CommName=COM1\n"
                                  "Ipaddress=10.1.1.1\n"
                                  "MachineName=TORVA Fenix\n"
                                  "CodePage=windows-1250\n");
}

TEST_F(SettingsFiles, BadBaudRateIsReportedAndTheOtherKeysLoad) {
    // Each bad value reports the same message, falls back to 115200 and leaves Language and Type
    // loaded. "99999999999" is rejected as too large.
    for (const std::string bad : {"fast", "", "96 00", "0x2580", "99999999999"}) {
        SCOPED_TRACE("'" + bad + "'");
        WriteFileText(ini_, "[set]\nLanguage=English\nBaudRate=" + bad + "\nType=1\n");
        TSettings s = NonDefaultSettings();
        LoadSettings(s, ini_);
        EXPECT_EQ(s.BaudRateProblem,
                  "BaudRate=" + bad + " is not a line speed; 115200 is used until one is chosen");
        EXPECT_EQ(s.BaudRate, 115200);
        EXPECT_EQ(s.Language, "English");
        EXPECT_EQ(s.Type, 1);
    }
    WriteFileText(ini_, "[set]\nBaudRate=9600\n");
    TSettings s;
    LoadSettings(s, ini_);
    EXPECT_EQ(s.BaudRateProblem, "");

    // Saved with no speed chosen, the file keeps the one it holds.
    SaveSettings("English", "COM1", "", false, 0, "192.168.1.87", "TORVA Fenix",
                 TCodePage::Windows1250, ini_);
    LoadSettings(s, ini_);
    EXPECT_EQ(s.BaudRate, 9600);
    EXPECT_EQ(s.Language, "English");
}

// SaveSettings leaves DirStr as it was, and LoadSettings neither needs it nor changes it.
TEST_F(SettingsFiles, DirStrIsKeptApartFromTheOtherSettings) {
    WriteDirStr("/media/card/ABC1234567890001", ini_);
    EXPECT_EQ(ReadDirStr(ini_), "/media/card/ABC1234567890001");
    SaveSettings("English", "COM1", "115200", false, 0, "192.168.1.87", "TORVA Fenix",
                 TCodePage::Windows1250, ini_);
    EXPECT_EQ(ReadDirStr(ini_), "/media/card/ABC1234567890001");
    WriteDirStr("/tmp", ini_);
    TSettings s;
    LoadSettings(s, ini_);
    EXPECT_EQ(s.Language, "English");
    EXPECT_EQ(ReadDirStr(ini_), "/tmp");
}

TEST_F(SettingsFiles, DefaultPathIsInTheProgramFolder) {
    EnvGuard guard("TORVAEJ_HOME");
    // Pointing the home at the scratch folder makes the calls without a path below read and write
    // the fixture's file.
    setenv("TORVAEJ_HOME", dir_.c_str(), 1);
    EXPECT_EQ(SettingsPath(), ini_);

    SaveSettings("English", "COM4", "38400", true, 1, "127.0.0.2", "Torva Ibis EJ",
                 TCodePage::Windows1250);
    TSettings s;
    LoadSettings(s);
    EXPECT_EQ(s.Language, "English");
    EXPECT_EQ(s.BaudRate, 38400);
    EXPECT_EQ(s.MachineType, 2);
    WriteDirStr("/data");
    EXPECT_EQ(ReadDirStr(), "/data");
    EXPECT_EQ(ReadDirStr(ini_), "/data");
}

} // namespace
} // namespace torvaej

namespace torvaej {
namespace {

// ShippedFilePath prefers a copy in the program folder, then one beside the executable. With
// neither present it still returns the program folder's path, even though that file does not
// exist. Both copies are removed before the last check.
TEST(ShippedFiles, ProgramFolderCopyFirstThenBesideTheExecutable) {
    const std::string name = "shipped-check.ini";
    const std::string beside = ExecutableFolder() + "/" + name;
    std::filesystem::remove(ProgramPath(name));
    { std::ofstream(beside) << "x"; }
    EXPECT_EQ(ShippedFilePath(name), beside);
    { std::ofstream(ProgramPath(name)) << "y"; }
    EXPECT_EQ(ShippedFilePath(name), ProgramPath(name));
    std::filesystem::remove(ProgramPath(name));
    std::filesystem::remove(beside);
    EXPECT_EQ(ShippedFilePath(name), ProgramPath(name)) << "neither: the program folder's path";
}

} // namespace
} // namespace torvaej

namespace torvaej {
namespace {

// Code page names and the key itself match in any case. A missing key gives Windows1250 silently,
// while an unknown name gives the same default and sets CodePageProblem.
TEST_F(SettingsFiles, CodePageNamedOrTheDefault) {
    const struct {
        const char* line; // nullptr: no CodePage key
        TCodePage page;
        bool problem;
    } cases[] = {
        {nullptr, TCodePage::Windows1250, false},
        {"CodePage=cp852", TCodePage::Cp852, false},
        {"codepage=MAZOVIA", TCodePage::Mazovia, false},
        {"CodePage=latin2", TCodePage::Windows1250, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line ? c.line : "no key");
        WriteFileText(ini_,
                      std::string("[set]\nLanguage=Polish\n") + (c.line ? c.line : "") + "\n");
        TSettings s;
        LoadSettings(s, ini_);
        EXPECT_EQ(s.CodePage, c.page);
        EXPECT_EQ(!s.CodePageProblem.empty(), c.problem) << s.CodePageProblem;
    }
    // The code page is written by SaveSettings along with the other keys, so Mazovia reads back.
    SaveSettings("Polish", "COM1", "9600", false, 0, "", "TORVA Fenix", TCodePage::Mazovia, ini_);
    TSettings s;
    LoadSettings(s, ini_);
    EXPECT_EQ(s.CodePage, TCodePage::Mazovia) << "written with the other keys";
}

} // namespace
} // namespace torvaej
