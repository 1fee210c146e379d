/*
 * Converts between the register's single-byte code pages and UTF-8 with tables built once per
 * converter, and between UTF-8 and the terminal's locale encoding with iconv. The constructor
 * fills a 256-entry byte-to-code-point array, from the built-in Mazovia table or by asking iconv
 * one byte at a time. It then inverts that array into a map, so ToUtf8 and FromUtf8 only look up
 * values. Page names are matched through kPages, which also holds each page's iconv name. The
 * terminal conversions return the text unchanged whenever iconv fails.
 */
#include "ejrecords/codepage.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace torvaej {

namespace {

// Mazovia is not among the system's converters: code page 437 with the
// Polish letters in place of some of its accented ones.
constexpr char16_t kMazovia[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x0105, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x0107, 0x00C4, 0x0104, 0x0118, 0x0119, 0x0142, 0x00F4, 0x00F6, 0x0106, 0x00FB, 0x00F9,
    0x015A, 0x00D6, 0x00DC, 0x00A2, 0x0141, 0x00A5, 0x015B, 0x0192, 0x0179, 0x017B, 0x00F3, 0x00D3,
    0x0144, 0x0143, 0x017A, 0x017C, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// A null iconvName marks a page the system cannot convert; its upper half comes from kMazovia
// instead.
struct TNamed {
    TCodePage page;
    std::string_view name;
    const char* iconvName;
};
constexpr TNamed kPages[] = {
    {TCodePage::Windows1250, "windows-1250", "WINDOWS-1250"},
    {TCodePage::Cp852, "cp852", "CP852"},
    {TCodePage::Mazovia, "mazovia", nullptr},
};

// Folds only ASCII letters, so "CP852" matches "cp852" but non-ASCII letters must match exactly.
bool SameLetters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// One code point from UTF-8 at text[i] (advancing i); nothing for a broken sequence.
std::optional<char32_t> NextCodePoint(std::string_view text, size_t& i) {
    const auto b = static_cast<unsigned char>(text[i++]);
    if (b < 0x80) return b;
    // The lead byte fixes how many continuation bytes follow, and the mask keeps its payload bits.
    // Example: 0xC3 0xB3 gives (0x03 << 6) | 0x33 = 0xF3.
    int more = (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
    // A stray continuation byte, a lead of 0xF8 or above, or a sequence cut off by the end fails.
    // i is already past the lead byte, so a caller resumes after it.
    if (more < 0 || i + static_cast<size_t>(more) > text.size()) return std::nullopt;
    char32_t c = b & (0x3F >> more);
    for (int k = 0; k < more; ++k) {
        const auto next = static_cast<unsigned char>(text[i]);
        if ((next & 0xC0) != 0x80) return std::nullopt;
        c = (c << 6) | (next & 0x3F);
        ++i;
    }
    return c;
}

// Converts with iconv; nothing when the encodings are unknown or the text does not convert.
std::optional<std::string> Iconv(std::string_view text, const char* to, const char* from) {
    iconv_t cd = iconv_open(to, from); // (iconv_t)-1 with errno
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    // Four output bytes per input byte plus slack. If iconv still runs out of room it returns -1
    // (E2BIG), and the conversion gives nothing.
    std::string out(text.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char* outPtr = out.data();
    size_t outLeft = out.size();
    const size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft); // (size_t)-1 with errno
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1)) return std::nullopt;
    // outLeft counts the unused tail, which is cut off.
    out.resize(out.size() - outLeft);
    return out;
}

} // namespace

std::optional<TCodePage> CodePageNamed(std::string_view name) {
    for (const TNamed& p : kPages)
        if (SameLetters(p.name, name)) return p.page;
    return std::nullopt;
}

std::string_view CodePageName(TCodePage page) {
    for (const TNamed& p : kPages)
        if (p.page == page) return p.name;
    // A page missing from kPages gets the default name.
    return kDefaultCodePageName;
}

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        // One to four bytes chosen by range: U+0105, below 0x800, becomes 0xC4 0x85.
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

TCodePageConverter::TCodePageConverter(TCodePage page) : page_(page) {
    // The whole code page once, byte by byte, so converting is a table look-up.
    for (int b = 0; b < 0x80; ++b)
        unicode_[b] = static_cast<char32_t>(b);
    const TNamed* named = nullptr;
    for (const TNamed& p : kPages)
        if (p.page == page) named = &p;
    // Pages without an iconv name take bytes 0x80 to 0xFF from kMazovia.
    if (named->iconvName == nullptr) {
        for (int b = 0x80; b < 0x100; ++b)
            unicode_[b] = kMazovia[b - 0x80];
    } else {
        iconv_t cd = iconv_open("UTF-8", named->iconvName); // (iconv_t)-1 with errno
        if (cd == reinterpret_cast<iconv_t>(-1))
            throw std::runtime_error("the system has no converter for " + std::string(named->name));
        for (int b = 0x80; b < 0x100; ++b) {
            char byte = static_cast<char>(b), utf8[8];
            char* in = &byte;
            char* out = utf8;
            size_t inLeft = 1, outLeft = sizeof utf8;
            iconv(cd, nullptr, nullptr, nullptr, nullptr); // a fresh state for each byte
            // (size_t)-1 with errno: a byte the code page leaves undefined.
            if (iconv(cd, &in, &inLeft, &out, &outLeft) == static_cast<size_t>(-1)) continue;
            const std::string_view text(utf8, sizeof utf8 - outLeft);
            size_t at = 0;
            // Only a byte that converts to exactly one code point is kept; anything else stays 0,
            // undefined.
            if (const auto c = NextCodePoint(text, at); c && at == text.size()) unicode_[b] = *c;
        }
        iconv_close(cd);
    }
    // Filling from 0xFF down means the lower byte overwrites the map entry when two bytes share a
    // code point. Undefined entries are skipped, except byte 0 itself, so U+0000 maps back to byte
    // 0.
    for (int b = 0xFF; b >= 0; --b)
        if (unicode_[b] != 0 || b == 0) bytes_[unicode_[b]] = static_cast<unsigned char>(b);
}

std::string TCodePageConverter::ToUtf8(std::string_view bytes, int* undefined) const {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    for (char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        // Bytes below 0x80, control bytes included, are copied as they are, without the table.
        if (b < 0x80) {
            out += ch;
            continue;
        }
        const char32_t c = unicode_[b];
        if (c == 0) {
            if (undefined) ++*undefined;
            AppendUtf8(out, 0xFFFD);
        } else {
            AppendUtf8(out, c);
        }
    }
    return out;
}

std::string TCodePageConverter::FromUtf8(std::string_view text, int* unmapped) const {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto c = NextCodePoint(text, i);
        // ASCII code points go out as themselves, without the map.
        if (c && *c < 0x80) {
            out += static_cast<char>(*c);
            continue;
        }
        // A broken sequence counts like an unmapped character: one '?' per failed attempt, with
        // scanning resumed after the bytes already consumed.
        const auto found = c ? bytes_.find(*c) : bytes_.end();
        if (found == bytes_.end()) {
            if (unmapped) ++*unmapped;
            out += '?';
        } else {
            out += static_cast<char>(found->second);
        }
    }
    return out;
}

std::string TerminalEncoding() {
    // The codeset the locale of the environment names, without touching the
    // program's own locale; looked up once.
    static const std::string encoding = [] {
        // An empty name takes the locale from LC_ALL, LC_CTYPE and LANG. If the environment names
        // a locale the system lacks, this fails and UTF-8 is assumed.
        locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0)); // 0 with errno
        if (locale == static_cast<locale_t>(0)) return std::string("UTF-8");
        // Copied before freelocale, because the returned string belongs to the locale object.
        std::string codeset = nl_langinfo_l(CODESET, locale);
        freelocale(locale);
        // The C locale names 7-bit ASCII; terminals today speak UTF-8 all the same.
        if (codeset.empty() || codeset == "ANSI_X3.4-1968") return std::string("UTF-8");
        return codeset;
    }();
    return encoding;
}

std::string TerminalToUtf8(std::string_view text) {
    const std::string encoding = TerminalEncoding();
    // The comparison is exact, so a codeset spelled any other way still goes through iconv.
    if (encoding == "UTF-8") return std::string(text);
    return Iconv(text, "UTF-8", encoding.c_str()).value_or(std::string(text));
}

std::string Utf8ToTerminal(std::string_view text) {
    const std::string encoding = TerminalEncoding();
    if (encoding == "UTF-8") return std::string(text);
    // The //TRANSLIT suffix asks iconv to approximate characters the terminal lacks rather than
    // fail the whole text.
    return Iconv(text, (encoding + "//TRANSLIT").c_str(), "UTF-8").value_or(std::string(text));
}

} // namespace torvaej
