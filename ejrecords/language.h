#pragma once

#include "ejrecords/inifile.h"
#include "ejrecords/receipt.h"

#include <span>
#include <string>
#include <string_view>

namespace torvaej {

struct TSettings;

// The interface texts live in one of two INI files in the program folder, all keys in one
// section. Key names are mostly "s" + a number ("S79", "246" and the like also occur).
inline constexpr std::string_view EnglishLanguageFileName = "EnglishLanguage.ini";
inline constexpr std::string_view PolishLanguageFileName = "PolishLanguage.ini";
inline constexpr std::string_view LanguageSection = "seting";

// True when the saved language, upper-cased, is "ENGLISH" or "ANGIELSKI": the language box
// saves the text of "s271" as it reads in the file in use, so both spellings must select
// the English file. This is wider than TSettings::IsPolish, which only picks the language
// box item shown before the texts are applied.
bool UsesEnglishFile(std::string_view language);

// ProgramPath of the language file that the saved language selects.
std::string LanguageFilePath(std::string_view language);

// A key with the English text the interface shows before any language file is applied.
struct TBuiltInText {
    std::string_view Key;
    std::string_view Text;
};

// Every key that has a built-in text, each once.
std::span<const TBuiltInText> BuiltInTexts();

// The built-in text of key (letter case ignored); empty when it has none.
std::string_view BuiltInText(std::string_view key);

// The texts of one language file.
//
// Until a file is loaded, Text gives the built-in texts. Once loaded, Text gives the file's
// value; a key missing from the file, or a missing file, gives an empty text, except "s324"
// ("Source") and "s325" ("History"), so that a broken installation shows blank captions
// rather than stale English ones.
class TLanguage {
public:
    TLanguage() = default;
    explicit TLanguage(const std::string& path) { Load(path); }

    // Reads path. A file that is missing or cannot be read leaves every key missing; texts
    // are never worth an error.
    void Load(const std::string& path);

    // Loads the file that settings.Language selects; to run after the
    // settings were loaded or changed.
    void Reload(const TSettings& settings);

    bool Loaded() const { return loaded_; }
    // The file last loaded (whether or not it exists); empty before the first load.
    const std::string& FileName() const { return path_; }

    // The key's text as described above; letter case of the key is ignored.
    std::string Text(std::string_view key) const;

    // The file's value, or fallback when the key is missing (before any load as well).
    // For windows that bring their own default, such as TextOr("s29", BuiltInText("s29")).
    std::string TextOr(std::string_view key, std::string_view fallback) const;

    // Text(key) as people read it, in UTF-8 (the files are Windows-1250 by
    // their format): what captions a control, empty when the file lacks it.
    std::string Caption(std::string_view key) const;
    // The same, or the key's built-in text when the file gives none: for
    // messages, which must never be blank where a built-in exists.
    std::string Shown(std::string_view key) const;

private:
    TIniFile ini_;
    std::string path_;
    bool loaded_ = false;
};

// The process-wide texts, used by the interface thread. Not loaded until the first Reload.
TLanguage& Language();

// The receipt title ("s274") and the copy title ("s275") of the texts, for the
// rendering: taken each time the texts are applied, at start-up and after the
// settings change.
TReceiptTitles ReceiptTitlesOf(const TLanguage& language);

} // namespace torvaej
