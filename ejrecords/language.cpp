/*
 * Supplies the program's interface texts, either from a built-in table or from a language INI
 * file. While loaded_ is false, Text returns the built-in table's texts; after Load or Reload it
 * reads the section named by LanguageSection from the file instead, so a key the file lacks gives
 * an empty text except for the two keys MissingKeyText knows. Caption converts file text from
 * Windows-1250 to UTF-8, and Shown falls back to the built-in text when that result is empty.
 * Language returns one shared instance.
 */
#include "ejrecords/language.h"

#include "ejrecords/codepage.h"
#include "ejrecords/programfolder.h"
#include "ejrecords/settings.h"
#include "ejrecords/texthelpers.h"

#include <system_error>

namespace torvaej {

namespace {

// Where one key captions controls with different built-in texts ("s83" is "From" on the Sale
// Receipt page and "Form:" on the Report page), the first use is listed: a file can hold only
// one value per key anyway. A key that a control reads before the key that finally captions
// it carries the same caption.
constexpr TBuiltInText kBuiltInTexts[] = {
    // Toolbar
    {"s70", "New"},
    {"s71", "Open"},
    {"s276", "Load"},
    {"s260", "Add"},
    {"s72", "Close"},
    // Files page and folder chooser
    {"s75", "Files"},
    {"s76", "ID"},
    {"S79", "Date"},
    {"s78", "Fiscal No."},
    {"s262", "CarrierNo"},
    {"s277", "Directory1"},
    {"s285", "Select a Folder"},
    {"s279", "Folder Name"},
    {"s287", "OK"},
    {"s286", "Cancel"},
    {"s288", "Folders"},
    {"s289", "Drives"},
    // Sale Receipt page
    {"s90", "Sale Receipt"},
    {"s201", "Date Range"},
    {"s85", "Date Range"},
    {"s83", "From"},
    {"s84", "To"},
    {"s204", "Use range of date"},
    {"s205", "Include documents canceled"},
    {"s206", "Kind of search"},
    {"s207", "Sales in the TAX rate"},
    {"s208", "TAX rate for item"},
    {"s209", "Vat rate:"},
    {"s92", "Vat rate:"},
    {"s210", "PLU NAME:"},
    {"s93", "PLU NAME:"},
    {"s261", "Customer NIP"},
    {"s280", "Any"},
    {"s281", "Without NIP"},
    {"s282", "With any NIP"},
    {"s283", "With selected NIP"},
    {"s214", "Search"},
    {"s265", "Print"},
    {"s325", "History"},
    {"s211", "Name"},
    {"s212", "Tax"},
    {"s213", "Count of Items"},
    {"s215", "Date"},
    {"s216", "Receipt"},
    {"s217", "TAX"},
    {"s218", "Line"},
    {"s324", "Source"},
    {"s337", "Status"},
    {"s334", "SOLD"},
    {"s335", "CANCELED RECEIPT"},
    {"s336", "CANCELED POSITION"},
    // Report page
    {"s234", "Report"},
    {"s221", "Filter"},
    {"s222", "Document Type"},
    {"s223", "CarrierNo:"},
    {"s264", "All Report"},
    {"s226", "SaleCopy"},
    {"s227", "ZReportCopy"},
    {"s228", "change Tax document"},
    {"s2281", "change Currence document"},
    {"s2282", "NotFiscalCopy"},
    {"s2283", "All fiscal"},
    {"s230", "Without date/numbers"},
    {"s231", "By date"},
    {"s232", "By numbers"},
    {"s263", "Number Range"},
    {"s224", "Receipt Number"},
    {"s322", "FiscalCode"},
    {"s305", "Verify Receipt"},
    {"s306", "Select All"},
    {"s307", "Invert selection"},
    // EJ Reader page
    {"s240", "EJ Reader"},
    {"s278", "ALL FROM ONLY DPC"},
    {"s161", "Report Type"},
    {"s241", "Report Type"},
    {"s163", "All Report"},
    {"s164", "Fiscal Receipt"},
    {"s165", "Z Report"},
    {"s166", "Not Fiscal Documents"},
    {"s242", "All Report"},
    {"s243", "Fiscal Receipt"},
    {"s244", "Z Report"},
    {"s245", "Not Fiscal Documents"},
    {"s1661", "change Tax document"},
    {"s1662", "change Currence document"},
    {"s162", "Set Messages"},
    {"246", "Set Messages"},
    {"s167", "DateTime From:"},
    {"s247", "DateTime From:"},
    {"s169", "YYMMDDhhmm"},
    {"s248", "YYMMDDhhmm"},
    {"s168", "No. From:"},
    {"s251", "No. From:"},
    {"s170", "Read RcptbyDate"},
    {"s249", "Read RcptbyDate"},
    {"s171", "Read RcptbyNo"},
    {"s252", "Read RcptbyNo"},
    {"s253", "Open"},
    {"s304", "Uploading:"},
    {"s303", "PackNo:"},
    // System Set page
    {"s97", "System Set"},
    {"s98", "Language"},
    {"s155", "MachineType"},
    {"s271", "English"},
    {"s270", "Polish"},
    {"s269", "Com Set"},
    {"s268", "Com Port"},
    {"s150", "Com Port"},
    {"s151", "BaudRate"},
    {"s267", "Ethernet Set"},
    {"s266", "IP ADDRESS:"},
    {"s99", "Set"},
    {"s152", "Test Connect"},
    // Print window
    {"s272", "Print"},
    {"s250", "Save as"},
    // Texts matched against the printed journal
    {"s274", "PARAGON FISKALNY"},
    {"s275", "PARAGON FISKALNY KOPIA"},
    {"s29", "FIS Z1 REPORT"},
    {"s26", "TAX ID"},
    // Verify tool
    {"s296", "Verify Tool"},
    {"s143", "Fiscal Code:"},
    {"s144", "Fiscal Num"},
    {"s297", "Start"},
    {"s298", "Stop"},
    {"s299", "Total"},
    {"s300", "Fail"},
    {"s301", "Please Input the FiscalCode&Num first!"},
    {"s302", "Input data error"},
    {"s323", "Communication with ECR"},
    {"s291", "EJournal can't find object"},
};

// The only keys a loaded file does not blank when it lacks them.
std::string_view MissingKeyText(std::string_view key) {
    // Keys are matched ignoring case, as the INI lookup matches them.
    if (SameText(key, "s324")) return "Source";
    if (SameText(key, "s325")) return "History";
    return {};
}

} // namespace

bool UsesEnglishFile(std::string_view language) {
    // Either spelling picks the English file in any letter case; any other name, the empty one
    // included, gets the Polish file.
    const std::string upper = UpperCase(language);
    return upper == "ENGLISH" || upper == "ANGIELSKI";
}

std::string LanguageFilePath(std::string_view language) {
    return ShippedFilePath(UsesEnglishFile(language) ? EnglishLanguageFileName
                                                     : PolishLanguageFileName);
}

std::span<const TBuiltInText> BuiltInTexts() {
    return kBuiltInTexts;
}

std::string_view BuiltInText(std::string_view key) {
    // A linear scan in table order; a key listed twice returns its first text, and an unknown key
    // returns an empty view into nothing.
    for (const TBuiltInText& entry : kBuiltInTexts)
        if (SameText(entry.Key, key)) return entry.Text;
    return {};
}

void TLanguage::Load(const std::string& path) {
    try {
        // A missing file gives an empty INI without throwing; any other read error is caught here
        // and also leaves an empty one.
        ini_ = TIniFile(path);
    } catch (const std::system_error&) {
        ini_ = TIniFile();
    }
    // loaded_ is set even when the file could not be read, so from then on every key blanks except
    // the two MissingKeyText supplies.
    path_ = path;
    loaded_ = true;
}

void TLanguage::Reload(const TSettings& settings) {
    // settings.Language picks the file through LanguageFilePath, so names differing only in case
    // load the same file.
    Load(LanguageFilePath(settings.Language));
}

std::string TLanguage::Text(std::string_view key) const {
    if (!loaded_) return std::string(BuiltInText(key));
    // MissingKeyText is only the default for a key absent from the file; a key present with an
    // empty value stays empty.
    return ini_.ReadString(LanguageSection, key, MissingKeyText(key));
}

std::string TLanguage::TextOr(std::string_view key, std::string_view fallback) const {
    // Before any load, fallback is returned and the built-in table is not consulted.
    if (!loaded_) return std::string(fallback);
    return ini_.ReadString(LanguageSection, key, fallback);
}

std::string TLanguage::Caption(std::string_view key) const {
    // Built-in texts are UTF-8 already; only the file's bytes are converted.
    static const TCodePageConverter fileText(TCodePage::Windows1250);
    return loaded_ ? fileText.ToUtf8(Text(key)) : std::string(BuiltInText(key));
}

std::string TLanguage::Shown(std::string_view key) const {
    const std::string text = Caption(key);
    // An empty caption, from a missing or blank key, falls back to the built-in text, which is
    // itself empty for an unknown key.
    return text.empty() ? std::string(BuiltInText(key)) : text;
}

TLanguage& Language() {
    // Created on the first call and returned by every later one, so all callers share one set of
    // texts.
    static TLanguage language;
    return language;
}

TReceiptTitles ReceiptTitlesOf(const TLanguage& language) {
    // The plain and the copy receipt titles, in file bytes with no code-page conversion.
    return {language.Text("s274"), language.Text("s275")};
}

} // namespace torvaej
