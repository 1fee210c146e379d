/*
 * Reads an INI file into sections of lines that keep their raw text, answers lookups on them and
 * writes them back. Parse builds sections_, whose first entry holds the lines before any header;
 * FindSection and FindKey do the case-insensitive lookups that the read and write methods share.
 * WriteString edits or inserts Line entries so that Text reproduces untouched lines byte for byte,
 * and Save puts that text on disk through a temporary file, fsync, rename and a folder sync.
 */
#include "ejrecords/inifile.h"

#include "ejrecords/texthelpers.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace torvaej {

namespace {

// CR counts as a blank, so a stray CR at either end of a name or value is trimmed as well.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

std::string_view TrimIni(std::string_view text) {
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// generic_category fits because every error passed here is an errno value.
[[noreturn]] void ThrowErrno(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

// Returns false when the file does not exist.
bool ReadWholeFile(const std::string& path, std::string& text) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A missing file is the one quiet case; a permission or any other open error throws.
        if (errno == ENOENT) return false;
        ThrowErrno(errno, "cannot open " + path);
    }
    char buffer[16384];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        // An interrupted read is tried again rather than reported.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // errno is saved before close, which could change it.
            int error = errno;
            close(fd);
            ThrowErrno(error, "cannot read " + path);
        }
        if (n == 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return true;
}

// write may take only part of the data; the rest is sent until nothing is left, and an interrupted
// write is tried again.
void WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw std::system_error(errno, std::generic_category());
        data.remove_prefix(static_cast<size_t>(n));
    }
}

// Example: "/a/b.ini" gives "/a", "/b.ini" gives "/", and "b.ini" gives ".".
std::string FolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Makes the rename itself survive a crash; losing it only loses the new text, never the file,
// so failures here are not reported.
void SyncFolder(const std::string& folder) {
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

bool HasLineBreak(std::string_view text) {
    return text.find_first_of("\r\n") != text.npos;
}

} // namespace

// Parse runs only on a file that was read; a missing file leaves just the empty leading section.
TIniFile::TIniFile(std::string path) : path_(std::move(path)) {
    std::string text;
    if (ReadWholeFile(path_, text)) Parse(text);
}

void TIniFile::Parse(std::string_view text) {
    while (!text.empty()) {
        // A last line without LF gives npos; substr then takes the rest and remove_prefix empties
        // text, which ends the loop.
        size_t end = text.find('\n');
        std::string_view raw = text.substr(0, end);
        text.remove_prefix(end == text.npos ? text.size() : end + 1);
        if (!raw.empty() && raw.back() == '\r') // files written on other systems end lines in CR LF
            raw.remove_suffix(1);

        std::string_view line = TrimIni(raw);
        if (!line.empty() && line.front() == '[') {
            // A header without ']' makes the length npos - 1, so the rest of the line is the name:
            // "[Main" names Main, and "[]" gives an empty name.
            std::string_view name = line.substr(1, line.find(']') - 1);
            // The untrimmed raw line is kept as the header so Text writes it back exactly.
            sections_.push_back(Section{std::string(TrimIni(name)), std::string(raw), {}});
            continue;
        }
        Line entry{std::string(raw), {}, {}};
        size_t eq = line.find('=');
        bool comment = !line.empty() && (line.front() == ';' || line.front() == '#');
        // A key line needs a non-blank name before '='; "=x", a comment or any other line stays
        // plain text with an empty key.
        if (!comment && eq != line.npos && !TrimIni(line.substr(0, eq)).empty()) {
            entry.key = TrimIni(line.substr(0, eq));
            entry.value = TrimIni(line.substr(eq + 1));
        }
        // sections_ always holds at least the leading section, so back() exists.
        sections_.back().lines.push_back(std::move(entry));
    }
}

const TIniFile::Section* TIniFile::FindSection(std::string_view name) const {
    // The search starts at index 1 so the unnamed leading section never matches, not even an empty
    // name.
    auto it = std::find_if(sections_.begin() + 1, sections_.end(),
                           [&](const Section& s) { return SameText(s.name, name); });
    return it == sections_.end() ? nullptr : &*it;
}

TIniFile::Section* TIniFile::FindSection(std::string_view name) {
    // The non-const overload reuses the const search and casts the result back, since the object
    // itself is not const in this call.
    return const_cast<Section*>(std::as_const(*this).FindSection(name));
}

const TIniFile::Line* TIniFile::FindKey(std::string_view section, std::string_view key) const {
    const Section* s = FindSection(TrimIni(section));
    if (s == nullptr) return nullptr;
    key = TrimIni(key);
    auto it = std::find_if(s->lines.begin(), s->lines.end(), [&](const Line& line) {
        // Plain lines carry an empty key and are passed over; the first match wins.
        return !line.key.empty() && SameText(line.key, key);
    });
    return it == s->lines.end() ? nullptr : &*it;
}

bool TIniFile::SectionExists(std::string_view section) const {
    return FindSection(TrimIni(section)) != nullptr;
}

bool TIniFile::ValueExists(std::string_view section, std::string_view key) const {
    return FindKey(section, key) != nullptr;
}

std::vector<std::string> TIniFile::Sections() const {
    std::vector<std::string> names;
    // Index 0 is skipped because the leading section has no name.
    for (size_t i = 1; i < sections_.size(); ++i)
        names.push_back(sections_[i].name);
    return names;
}

std::vector<std::string> TIniFile::Keys(std::string_view section) const {
    std::vector<std::string> keys;
    if (const Section* s = FindSection(TrimIni(section))) {
        for (const Line& line : s->lines) {
            // A repeated key is only reachable through its first occurrence.
            bool seen = std::any_of(keys.begin(), keys.end(),
                                    [&](const std::string& k) { return SameText(k, line.key); });
            if (!line.key.empty() && !seen) keys.push_back(line.key);
        }
    }
    return keys;
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key,
                                 std::string_view defaultValue) const {
    const Line* line = FindKey(section, key);
    return line != nullptr ? line->value : std::string(defaultValue);
}

int32_t TIniFile::ReadInteger(std::string_view section, std::string_view key,
                              int32_t defaultValue) const {
    const Line* line = FindKey(section, key);
    if (line == nullptr) return defaultValue;
    // A key that is present but whose value is not a number also gives defaultValue.
    return TryStrToInt(line->value).value_or(defaultValue);
}

bool TIniFile::ReadBool(std::string_view section, std::string_view key, bool defaultValue) const {
    const Line* line = FindKey(section, key);
    if (line == nullptr) return defaultValue;
    // A number is tried before the words: "0" is false, "-3" is true, and "yes" gives
    // defaultValue.
    if (auto number = TryStrToInt(line->value)) return *number != 0;
    if (SameText(line->value, "true")) return true;
    if (SameText(line->value, "false")) return false;
    return defaultValue;
}

void TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    section = TrimIni(section);
    key = TrimIni(key);
    value = TrimIni(value);
    // The checks run after trimming, so " x " is stored as x; a name that a reload could not find
    // again is refused.
    if (section.empty() || HasLineBreak(section) || section.find(']') != section.npos)
        throw std::invalid_argument("INI section name not writable: " + std::string(section));
    if (key.empty() || HasLineBreak(key) || key.find('=') != key.npos || key.front() == ';' ||
        key.front() == '#' || key.front() == '[')
        throw std::invalid_argument("INI key name not writable: " + std::string(key));
    if (HasLineBreak(value))
        throw std::invalid_argument("INI value for " + std::string(key) + " spans lines");

    Section* s = FindSection(section);
    if (s == nullptr) {
        std::string name(section);
        sections_.push_back(Section{name, "[" + name + "]", {}});
        // s points into sections_; nothing below adds a section, so the pointer stays valid.
        s = &sections_.back();
    }
    for (Line& line : s->lines) {
        if (!line.key.empty() && SameText(line.key, key)) {
            // An unchanged value keeps the line exactly as the user wrote it.
            if (line.value != value) {
                line.value = value;
                // A rewritten line loses the blanks around '=' that the original line had.
                line.text = line.key + "=" + line.value;
            }
            return;
        }
    }
    // After the section's last non-blank line, so blank lines keep separating it from the next.
    auto last = std::find_if(s->lines.rbegin(), s->lines.rend(),
                             [](const Line& line) { return !TrimIni(line.text).empty(); });
    std::string k(key), v(value);
    s->lines.insert(last.base(), Line{k + "=" + v, k, v});
}

void TIniFile::WriteInteger(std::string_view section, std::string_view key, int32_t value) {
    WriteString(section, key, std::to_string(value));
}

void TIniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
    WriteString(section, key, value ? "1" : "0");
}

std::string TIniFile::Text() const {
    std::string text;
    for (size_t i = 0; i < sections_.size(); ++i) {
        // The leading section has no header line; every line, the last included, ends in LF, so CR
        // LF files come back with LF.
        if (i > 0) text += sections_[i].header + "\n";
        for (const Line& line : sections_[i].lines)
            text += line.text + "\n";
    }
    return text;
}

void TIniFile::Save() const {
    // Replacing a symbolic link by a plain file would cut it loose from its target.
    std::string target = path_;
    struct stat info;
    // When realpath fails, target stays the link's own path.
    if (lstat(path_.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        if (char* resolved = realpath(path_.c_str(), nullptr)) {
            target = resolved;
            free(resolved);
        }
    }

    static std::atomic<unsigned> counter{0};
    std::string temp;
    int fd = -1;
    // O_EXCL refuses a name already in use; up to 100 counter values are tried, and any error
    // other than EEXIST stops the loop at once.
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temp = target + ".tmp." + std::to_string(getpid()) + "." + std::to_string(counter++);
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    // errno still holds the result of the last open here.
    if (fd < 0) ThrowErrno(errno, "cannot save " + target);

    try {
        // An existing target's mode is copied; a new file keeps 0666 less the umask.
        if (stat(target.c_str(), &info) == 0 && fchmod(fd, info.st_mode & 07777) != 0)
            throw std::system_error(errno, std::generic_category());
        WriteAll(fd, Text());
        if (fsync(fd) != 0) throw std::system_error(errno, std::generic_category());
        int closed = close(fd);
        // fd is cleared before close's result is checked, so the handler never closes it a second
        // time.
        fd = -1;
        if (closed != 0) throw std::system_error(errno, std::generic_category());
        if (rename(temp.c_str(), target.c_str()) != 0)
            throw std::system_error(errno, std::generic_category());
    } catch (const std::system_error& e) {
        if (fd >= 0) close(fd);
        unlink(temp.c_str());
        // Each failure is thrown again with its errno and the target path, after the temporary
        // file is removed.
        ThrowErrno(e.code().value(), "cannot save " + target);
    }
    // Reached only after a successful rename; it makes the new directory entry durable.
    SyncFolder(FolderOf(target));
}

} // namespace torvaej
