/*
 * Tests how the program finds and reads its language files. The saved language picks the English
 * or the Polish file in the program folder, which each test points at a scratch folder through
 * TORVAEJ_HOME. TLanguage answers keys from the file's seting section in any letter case and gives
 * captions as UTF-8. Before any file is loaded it falls back to built-in texts, and for some keys
 * it also does so when a loaded file lacks them. The shipped files are checked against the list of
 * keys the program reads: each key present once with a text, the language switch and receipt
 * titles intact, and the right byte encoding.
 */
#include "ejrecords/inifile.h"
#include "ejrecords/language.h"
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
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace torvaej {
namespace {

using ejw::ReadFileText;
using ejw::WriteFileText;

// The language files shipped with the program, read from the source tree.
fs::path ResourceFolder() {
#ifdef TORVAEJ_SOURCE_DIR
    // A build that defines TORVAEJ_SOURCE_DIR names the source root directly.
    return fs::path(TORVAEJ_SOURCE_DIR) / "resources";
#else
    // Otherwise the root is found three levels above this file's own path, above tests/ejrecords.
    return fs::path(__FILE__).parent_path().parent_path().parent_path() / "resources";
#endif
}

// Every key the program reads from a language file.
const std::vector<std::string_view>& ProgramKeys() {
    // The keys are kept as the program reads them, mixed letter case included, and the tests
    // lower-case them before comparing. The list is the yardstick for both the shipped files and
    // the built-in texts, so a key the program starts to read has to be added here.
    static const std::vector<std::string_view> keys = {
        // toolbar, Files page, folder chooser
        "s70",
        "s71",
        "s276",
        "s260",
        "s72",
        "s75",
        "s76",
        "S79",
        "s78",
        "s262",
        "s277",
        "s285",
        "s279",
        "s287",
        "s286",
        "s288",
        "s289",
        // Sale Receipt page
        "s90",
        "s85",
        "s201",
        "s83",
        "s84",
        "s204",
        "s205",
        "s206",
        "s207",
        "s208",
        "s92",
        "s209",
        "s93",
        "s210",
        "s261",
        "s280",
        "s281",
        "s282",
        "s283",
        "s214",
        "s265",
        "s325",
        "s211",
        "s212",
        "s213",
        "s215",
        "s216",
        "s217",
        "s218",
        "s324",
        "s219",
        "s337",
        "s334",
        "s335",
        "s336",
        "s294",
        // Report page
        "s234",
        "s221",
        "s222",
        "s223",
        "s264",
        "s226",
        "s227",
        "s228",
        "s2281",
        "s2282",
        "s2283",
        "s230",
        "s231",
        "s232",
        "s263",
        "s224",
        "s322",
        "s305",
        "s306",
        "s307",
        "s295",
        // EJ Reader page
        "s240",
        "s278",
        "s241",
        "s161",
        "s242",
        "s243",
        "s244",
        "s245",
        "s163",
        "s164",
        "s165",
        "s166",
        "s1661",
        "s1662",
        "246",
        "s162",
        "s247",
        "s167",
        "s248",
        "s169",
        "s251",
        "s168",
        "s249",
        "s170",
        "s252",
        "s171",
        "s253",
        "s304",
        "s303",
        "s310",
        // System Set page and connection test
        "s97",
        "s98",
        "s155",
        "s271",
        "s270",
        "s269",
        "s150",
        "s268",
        "s151",
        "s267",
        "s266",
        "s99",
        "s152",
        "s153",
        "s154",
        // print and progress windows, load and read messages
        "s272",
        "s250",
        "s290",
        "s293",
        "s291",
        "s292",
        // receipt verification and the verify tool
        "s274",
        "s275",
        "s29",
        "s26",
        "s296",
        "s143",
        "s144",
        "s297",
        "s298",
        "s299",
        "s300",
        "s301",
        "s302",
        "s323",
        "s308",
        "s309",
        "s311",
        "s338",
        // history data
        "s326",
        "s327",
        "s328",
        "s329",
        "s330",
        "s331",
        "s332",
        "s333",
    };
    return keys;
}

using ejw::EnvGuard;

// Each test gets an empty folder of its own, made the program folder for the test.
class LanguageFiles : public ::testing::Test {
protected:
    // Pointing TORVAEJ_HOME at the scratch folder makes the settings file and the language files
    // resolve there.
    void SetUp() override {
        dir_ = ejw::ScratchFolderForTest("language_");
        setenv("TORVAEJ_HOME", dir_.c_str(), 1);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Returns the full path of the written file, for tests that load it directly.
    std::string Write(const std::string& name, const std::string& text) {
        WriteFileText(dir_ / name, text);
        return (dir_ / name).string();
    }

    // home_ is constructed before SetUp runs, so EnvGuard meets TORVAEJ_HOME before setenv changes
    // it. It is destroyed only after TearDown.
    EnvGuard home_{"TORVAEJ_HOME"};
    fs::path dir_;
};

TEST(LanguageFileChoice, EnglishOrAngielskiInAnyCaseSelectTheEnglishFile) {
    struct Case {
        std::string_view language;
        bool english;
    };
    // Only the whole words English and Angielski, in any letter case, select the English file.
    // Near misses, the empty string and every other language fall to the Polish file.
    const Case cases[] = {
        {"English", true},   {"english", true},   {"ENGLISH", true},   {"Angielski", true},
        {"angielski", true}, {"ANGIELSKI", true}, {"Polish", false},   {"Polski", false},
        {"", false},         {"Englis", false},   {"English2", false}, {"Angielsk", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.language));
        EXPECT_EQ(UsesEnglishFile(c.language), c.english);
        EXPECT_EQ(LanguageFilePath(c.language),
                  ShippedFilePath(c.english ? "EnglishLanguage.ini" : "PolishLanguage.ini"));
    }
}

TEST_F(LanguageFiles, ReloadReadsTheFileThatTheSavedLanguageSelects) {
    Write("EnglishLanguage.ini", "[seting]\ns70=New\ns99=Set\n");
    Write("PolishLanguage.ini", "[seting]\ns70=Nowy\n");
    struct Case {
        std::string language;
        std::string file;
        std::string s70;
    };
    // Lower-case "english" keeps IsPolish (the language box item before the texts are
    // applied) but must still select the English file.
    const Case cases[] = {
        {"English", "EnglishLanguage.ini", "New"}, {"Polish", "PolishLanguage.ini", "Nowy"},
        {"english", "EnglishLanguage.ini", "New"}, {"Angielski", "EnglishLanguage.ini", "New"},
        {"Deutsch", "PolishLanguage.ini", "Nowy"},
    };
    TLanguage language;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        // The settings file is rewritten on each pass and read into fresh settings, so only the
        // Language value differs between cases. Deutsch, like any name other than English or
        // Angielski, selects the Polish file.
        Write("duDezaro.ini", "[set]\nLanguage=" + c.language + "\n");
        TSettings settings;
        LoadSettings(settings, SettingsPath());
        language.Reload(settings);
        // FileName shows that the file is looked for in the program folder, here the scratch
        // folder.
        EXPECT_EQ(language.FileName(), (dir_ / c.file).string());
        EXPECT_EQ(language.Text("s70"), c.s70);
        // Nothing of the file read before survives a switch.
        EXPECT_EQ(language.Text("s99"), c.file == "EnglishLanguage.ini" ? "Set" : "");
    }
}

TEST_F(LanguageFiles, KeysAndSectionMatchIgnoringLetterCase) {
    // Only the seting section counts, and its name is matched in any case, so s98 in another
    // section gives empty text. Keys match in any case, and values come back without the blanks
    // around them, as S2281 shows.
    const TLanguage language(Write("x.ini", "[other]\n"
                                            "s98=wrong section\n"
                                            "[SETING]\n"
                                            "S79=Datum\n"
                                            "s1661=Zmiana\n"
                                            "246=Ustaw\n"
                                            "S2281 = Waluta \n"));
    EXPECT_EQ(language.Text("s79"), "Datum");
    EXPECT_EQ(language.Text("S79"), "Datum");
    EXPECT_EQ(language.Text("S1661"), "Zmiana");
    EXPECT_EQ(language.Text("246"), "Ustaw");
    EXPECT_EQ(language.Text("s2281"), "Waluta");
    EXPECT_EQ(language.Text("s98"), "");
}

TEST_F(LanguageFiles, MissingKeysGoBlankOnceAFileIsLoaded) {
    const std::string present = Write("present.ini", "[seting]\n"
                                                     "s70=Nowy\n"
                                                     "s324=\n" // present but empty stays empty
                                                     "s29=RAPORT FISKALNY DOBOWY\n");
    const std::string missing = (dir_ / "none.ini").string();
    struct Case {
        std::string_view key;
        std::string_view unloaded;
        std::string_view fromPresent;
        std::string_view fromMissing;
    };
    // An unloaded TLanguage answers with the built-in texts. A loaded file answers with its own
    // value or empty text, except that s324 and s325 fall back to the built-in when the file lacks
    // them. A present but empty s324 stays empty, and a file that does not exist still counts as
    // loaded.
    const Case cases[] = {
        {"s70", "New", "Nowy", ""},
        {"s272", "Print", "", ""},
        {"s274", "PARAGON FISKALNY", "", ""},
        {"s153", "", "", ""}, // no built-in text
        {"s324", "Source", "", "Source"},
        {"S325", "History", "History", "History"},
        {"s29", "FIS Z1 REPORT", "RAPORT FISKALNY DOBOWY", ""},
    };
    const TLanguage unloaded;
    const TLanguage fromPresent(present);
    const TLanguage fromMissing(missing);
    EXPECT_FALSE(unloaded.Loaded());
    EXPECT_TRUE(fromMissing.Loaded());
    EXPECT_EQ(fromMissing.FileName(), missing);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key));
        EXPECT_EQ(unloaded.Text(c.key), c.unloaded);
        EXPECT_EQ(fromPresent.Text(c.key), c.fromPresent);
        EXPECT_EQ(fromMissing.Text(c.key), c.fromMissing);
    }
}

TEST_F(LanguageFiles, CaptionsAndMessagesAreUtf8AndMessagesNeverBlankWhereABuiltInExists) {
    // "Zapisz jako" and "Drukuj" with Polish letters, as the file holds them: Windows-1250.
    const TLanguage polish(Write("pl.ini", "[seting]\ns250=Zapisz jako \xB9\n"
                                           "s272=\n"
                                           "s70=Nowy \xBF\xF3\xB3\n"));
    // Caption turns the file's Windows-1250 bytes into UTF-8 and keeps an empty value empty. Shown
    // puts the built-in text in place of an empty one.
    EXPECT_EQ(polish.Caption("s250"), "Zapisz jako \xC4\x85");
    EXPECT_EQ(polish.Caption("s70"), "Nowy \xC5\xBC\xC3\xB3\xC5\x82");
    EXPECT_EQ(polish.Caption("s272"), "") << "a caption the file leaves empty stays empty";
    EXPECT_EQ(polish.Shown("s272"), "Print") << "a message is never blank where a built-in exists";
    EXPECT_EQ(polish.Shown("s153"), "") << "no built-in text";
    EXPECT_EQ(TLanguage().Caption("s250"), "Save as") << "before any file: the built-in";
}

TEST_F(LanguageFiles, TextOrFallsBackOnlyForAMissingKey) {
    const TLanguage language(Write("x.ini", "[seting]\ns29=RAPORT FISKALNY DOBOWY\ns26=\n"));
    // The fallback applies only to an absent key. s26, present but empty, gives empty text, s296
    // is absent and gives Verify Tool, and before any file every key counts as absent.
    EXPECT_EQ(language.TextOr("s29", "FIS Z1 REPORT"), "RAPORT FISKALNY DOBOWY");
    EXPECT_EQ(language.TextOr("s26", "TAX ID"), "");
    EXPECT_EQ(language.TextOr("s296", "Verify Tool"), "Verify Tool");
    EXPECT_EQ(TLanguage().TextOr("s29", "FIS Z1 REPORT"), "FIS Z1 REPORT");
}

TEST_F(LanguageFiles, AFileThatCannotBeReadCountsAsMissing) {
    fs::create_directories(dir_ / "folder.ini");
    TLanguage language;
    // A folder standing where the file should be loads without an exception and acts as a missing
    // file: loaded, s70 empty, and s324 on its built-in.
    EXPECT_NO_THROW(language.Load((dir_ / "folder.ini").string()));
    EXPECT_TRUE(language.Loaded());
    EXPECT_EQ(language.Text("s70"), "");
    EXPECT_EQ(language.Text("s324"), "Source");
}

TEST_F(LanguageFiles, ReceiptTitlesComeFromTheFileOrGoBlank) {
    TReceiptTitles titles =
        ReceiptTitlesOf(TLanguage(Write("x.ini", "[seting]\n"
                                                 "s274=FISCAL RECEIPT\n"
                                                 "s275=FISCAL RECEIPT COPY\n")));
    EXPECT_EQ(titles.fiscalReceipt, "FISCAL RECEIPT");
    EXPECT_EQ(titles.copy, "FISCAL RECEIPT COPY");

    // A language file without the titles blanks them, as it blanks every caption; the
    // receipt rendering then leaves the lines alone.
    titles = ReceiptTitlesOf(TLanguage((dir_ / "none.ini").string()));
    EXPECT_EQ(titles.fiscalReceipt, "");
    EXPECT_EQ(titles.copy, "");

    // Before any file is loaded, the titles are the built-in texts of s274 and s275.
    titles = ReceiptTitlesOf(TLanguage());
    EXPECT_EQ(titles.fiscalReceipt, "PARAGON FISKALNY");
    EXPECT_EQ(titles.copy, "PARAGON FISKALNY KOPIA");
}

TEST_F(LanguageFiles, TheSavedLanguagePicksTheTitles) {
    Write("PolishLanguage.ini", "[seting]\ns274=PARAGON\ns275=KOPIA\n");
    TLanguage language;
    // Default settings hold Polish, so Reload reads PolishLanguage.ini from the program folder.
    language.Reload(TSettings{}); // "Polish"
    const TReceiptTitles titles = ReceiptTitlesOf(language);
    EXPECT_EQ(titles.fiscalReceipt, "PARAGON");
    EXPECT_EQ(titles.copy, "KOPIA");
}

TEST(BuiltInTexts, HoldEachKeyOnceAndAreFoundIgnoringCase) {
    std::set<std::string> seen;
    // Each built-in key must appear once ignoring case, have a text, and be found in upper and
    // lower case. Below, each must also be a key the program reads.
    for (const TBuiltInText& entry : BuiltInTexts()) {
        SCOPED_TRACE(std::string(entry.Key));
        EXPECT_TRUE(seen.insert(LowerCase(entry.Key)).second) << "listed twice";
        EXPECT_FALSE(entry.Text.empty());
        EXPECT_EQ(BuiltInText(UpperCase(entry.Key)), entry.Text);
        EXPECT_EQ(BuiltInText(LowerCase(entry.Key)), entry.Text);
    }
    std::set<std::string> programKeys;
    for (std::string_view key : ProgramKeys())
        programKeys.insert(LowerCase(key));
    for (const std::string& key : seen)
        EXPECT_TRUE(programKeys.count(key)) << key << " is read nowhere";
    EXPECT_EQ(BuiltInText("s153"), ""); // worded by the files alone
    EXPECT_EQ(BuiltInText("s9999"), "");
}

TEST(BuiltInTexts, MatchWhatTheDeviceAndTheLanguageBoxNeed) {
    EXPECT_EQ(BuiltInText("s274"), "PARAGON FISKALNY");
    EXPECT_EQ(BuiltInText("s275"), "PARAGON FISKALNY KOPIA");
    EXPECT_EQ(BuiltInText("s29"), "FIS Z1 REPORT");
    EXPECT_EQ(BuiltInText("s26"), "TAX ID");
    EXPECT_EQ(BuiltInText("s271"), "English");
    EXPECT_EQ(BuiltInText("s270"), "Polish");
}

// The shipped files, as bytes and as read by the program.
class ShippedLanguageFile : public ::testing::TestWithParam<std::string_view> {
protected:
    fs::path Path() const { return ResourceFolder() / std::string(GetParam()); }
};

TEST_P(ShippedLanguageFile, HoldsEveryKeyOnceWithAText) {
    ASSERT_TRUE(fs::exists(Path())) << Path();
    const TIniFile ini(Path().string());
    const TLanguage language(Path().string());
    for (std::string_view key : ProgramKeys()) {
        SCOPED_TRACE(std::string(key));
        // Each program key must be present in the file with a non-empty text, and every built-in
        // key must be in the file too.
        EXPECT_TRUE(ini.ValueExists("seting", key));
        EXPECT_FALSE(language.Text(key).empty());
    }
    for (const TBuiltInText& entry : BuiltInTexts())
        EXPECT_TRUE(ini.ValueExists("seting", entry.Key)) << entry.Key;

    // The first of two equal keys would hide the second, so each key line must be unique,
    // and nothing may sit outside the one section.
    EXPECT_EQ(ini.Sections(), std::vector<std::string>{"seting"});
    const std::string text = ReadFileText(Path());
    size_t keyLines = 0;
    // Counts lines that are not blank, not a comment and not a section header, and that hold an
    // equals sign. If this equals the number of distinct keys, no key line repeats.
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + start, end - start);
        if (!line.empty() && line[0] != ';' && line[0] != '[' &&
            line.find('=') != std::string_view::npos)
            ++keyLines;
        start = end + 1;
    }
    EXPECT_EQ(keyLines, ini.Keys("seting").size());
}

TEST_P(ShippedLanguageFile, KeepsTheLanguageSwitchWorking) {
    const TLanguage language(Path().string());
    // The box item saved as the language must select the English file and the other one
    // must not, from either file.
    EXPECT_TRUE(UsesEnglishFile(language.Text("s271"))) << language.Text("s271");
    EXPECT_FALSE(UsesEnglishFile(language.Text("s270"))) << language.Text("s270");
}

TEST_P(ShippedLanguageFile, HistoryFormatsTakeTwoTexts) {
    const TLanguage language(Path().string());
    for (std::string_view key : {"s328", "s329"}) {
        const std::string format = language.Text(key);
        SCOPED_TRACE(std::string(key) + " = " + format);
        size_t conversions = 0;
        // Each percent sign must be followed by s, and the search resumes past that s. Exactly two
        // such signs means the format takes two texts.
        for (size_t i = format.find('%'); i != std::string::npos; i = format.find('%', i + 2)) {
            ASSERT_LT(i + 1, format.size());
            EXPECT_EQ(format[i + 1], 's');
            ++conversions;
        }
        EXPECT_EQ(conversions, 2u);
    }
}

TEST_P(ShippedLanguageFile, ReceiptTitlesAreThoseTheDevicePrints) {
    const TLanguage language(Path().string());
    // Both files, the English one included, must hold the Polish titles.
    EXPECT_EQ(language.Text("s274"), "PARAGON FISKALNY");
    EXPECT_EQ(language.Text("s275"), "PARAGON FISKALNY KOPIA");
}

// Each instance is named by the file name up to its first capital L, which gives English and
// Polish.
INSTANTIATE_TEST_SUITE_P(Resources, ShippedLanguageFile,
                         ::testing::Values("EnglishLanguage.ini", "PolishLanguage.ini"),
                         [](const auto& info) {
                             return std::string(info.param.substr(0, info.param.find('L')));
                         });

TEST(ShippedEnglishFile, IsAsciiAndUsesTheBuiltInTexts) {
    const fs::path path = ResourceFolder() / "EnglishLanguage.ini";
    const std::string text = ReadFileText(path);
    ASSERT_FALSE(text.empty()) << path;
    // The English file must be pure ASCII, and below, its texts must equal the built-in ones key
    // for key.
    for (unsigned char c : text)
        ASSERT_LT(c, 0x80) << "byte outside ASCII";
    const TLanguage language(path.string());
    for (const TBuiltInText& entry : BuiltInTexts())
        EXPECT_EQ(language.Text(entry.Key), entry.Text) << entry.Key;
}

TEST(ShippedPolishFile, IsWrittenInWindows1250) {
    const fs::path path = ResourceFolder() / "PolishLanguage.ini";
    const std::string text = ReadFileText(path);
    ASSERT_FALSE(text.empty()) << path;
    const std::string_view polishLetters =
        "\xB9\xE6\xEA\xB3\xF1\xF3\x9C\x9F\xBF\xA5\xC6\xCA\xA3\xD1\xD3\x8C\x8F\xAF";
    // At least one byte must be among the Windows-1250 letter codes listed above.
    EXPECT_NE(text.find_first_of(polishLetters), std::string::npos);
    // Polish letters saved as UTF-8 start with C3, C4 or C5 and go on with a byte 80-BF; no
    // Polish text in Windows-1250 has that pair.
    std::vector<size_t> utf8At;
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const auto next = static_cast<unsigned char>(text[i + 1]);
        // Records each offset where a lead byte C3 to C5 is followed by a byte 80 to BF, the shape
        // of a Polish letter saved as UTF-8.
        if (lead >= 0xC3 && lead <= 0xC5 && next >= 0x80 && next <= 0xBF) utf8At.push_back(i);
    }
    EXPECT_TRUE(utf8At.empty()) << "UTF-8 sequence at byte " << utf8At.front();
    const TLanguage language(path.string());
    // Read through TLanguage, the Polish file names English as Angielski and gives its own Z
    // report title and NIP in place of the built-ins.
    EXPECT_EQ(language.Text("s271"), "Angielski");
    EXPECT_EQ(language.Text("s29"), "RAPORT FISKALNY DOBOWY");
    EXPECT_EQ(language.Text("s26"), "NIP");
}

} // namespace
} // namespace torvaej
