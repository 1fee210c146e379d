#pragma once
// The register's single-byte code page and the one converter between its
// bytes and the UTF-8 people read and type. Files keep the device's bytes
// (control numbers are computed over them); only what a person reads or
// types, and what the search index holds, is converted.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace torvaej {

enum class TCodePage {
    Windows1250, // Polish registers today, and the language files by their format
    Cp852,       // older registers
    Mazovia,     // older registers still
};

inline constexpr std::string_view kDefaultCodePageName = "windows-1250";

// "windows-1250", "cp852" or "mazovia" (letter case ignored); nothing for any other name.
std::optional<TCodePage> CodePageNamed(std::string_view name);
std::string_view CodePageName(TCodePage page);

class TCodePageConverter {
public:
    // Throws std::runtime_error when the system has no converter for the page.
    explicit TCodePageConverter(TCodePage page = TCodePage::Windows1250);

    TCodePage Page() const { return page_; }

    // Journal bytes as UTF-8. Bytes below 0x20 (the bold mark 0x01 among
    // them) stay the control characters they are: the display rule handles
    // them, not the converter. A byte the code page leaves undefined becomes
    // U+FFFD and is counted in *undefined.
    std::string ToUtf8(std::string_view bytes, int* undefined = nullptr) const;
    // UTF-8 as journal bytes; a character the code page lacks (or a byte
    // that is not UTF-8) becomes '?' and is counted in *unmapped.
    std::string FromUtf8(std::string_view text, int* unmapped = nullptr) const;

private:
    TCodePage page_;
    std::array<char32_t, 256> unicode_{}; // 0: undefined
    std::unordered_map<char32_t, unsigned char> bytes_;
};

// The character encoding of the user's locale (LC_ALL, LC_CTYPE, LANG), as
// iconv names it; "UTF-8" when none is set.
std::string TerminalEncoding();
// Converts between the terminal's encoding and UTF-8; text that does not
// convert is passed as it is.
std::string TerminalToUtf8(std::string_view text);
std::string Utf8ToTerminal(std::string_view text);

// Appends code point c as UTF-8.
void AppendUtf8(std::string& out, char32_t c);

} // namespace torvaej
