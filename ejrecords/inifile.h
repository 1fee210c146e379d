#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace torvaej {

// An INI file held in memory: "[section]" headers and "key=value" lines.
// Section and key names are matched ignoring the case of ASCII letters; blanks around names
// and values are not part of them. Lines starting with ';' or '#', blank lines and anything
// else that is not a header or a key line are kept as they are and written back by Save, as
// are keys this program never touches. Text is single-byte; no code-page conversion.
// When a section or a key occurs twice, the first occurrence counts.
class TIniFile {
public:
    TIniFile() = default;

    // Loads path. A missing file gives an empty INI; any other read failure throws
    // std::system_error.
    explicit TIniFile(std::string path);

    const std::string& FileName() const { return path_; }

    bool SectionExists(std::string_view section) const;
    bool ValueExists(std::string_view section, std::string_view key) const;

    // Section names in file order, as spelled in the file.
    std::vector<std::string> Sections() const;
    // Key names of a section in file order, as spelled in the file, each once; empty when there
    // is no such section.
    std::vector<std::string> Keys(std::string_view section) const;

    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view defaultValue) const;
    // A value that is not a decimal int32 gives defaultValue.
    int32_t ReadInteger(std::string_view section, std::string_view key, int32_t defaultValue) const;
    // A decimal integer (non-zero is true) or "true"/"false" in any letter case;
    // anything else gives defaultValue.
    bool ReadBool(std::string_view section, std::string_view key, bool defaultValue) const;

    // A key already present keeps its place and spelling; a new key goes after the last key of
    // its section, a new section at the end. Names must be non-empty and the texts must fit on
    // one line (no CR/LF; no ']' in a section name, no '=' in a key, which could not be read
    // back); otherwise std::invalid_argument. Blanks around the value are dropped, as a reload
    // would drop them.
    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    void WriteInteger(std::string_view section, std::string_view key, int32_t value);
    void WriteBool(std::string_view section, std::string_view key, bool value); // "1" / "0"

    // The file text Save writes: LF line ends, a final line end.
    std::string Text() const;

    // Replaces FileName() with Text() through a temporary file and a rename, so that the file is
    // either the old or the new text even after a crash. Throws std::system_error on failure.
    void Save() const;

private:
    struct Line {
        std::string text; // the line as read, or as rebuilt after a write
        std::string key;  // empty when the line is not a key line
        std::string value;
    };
    struct Section {
        std::string name;
        std::string header; // the header line as read; empty for the part before any header
        std::vector<Line> lines;
    };

    void Parse(std::string_view text);
    const Section* FindSection(std::string_view name) const;
    Section* FindSection(std::string_view name);
    const Line* FindKey(std::string_view section, std::string_view key) const;

    std::string path_;
    // sections_[0] holds the lines before the first header, so it is never looked up by name.
    std::vector<Section> sections_{Section{}};
};

} // namespace torvaej
