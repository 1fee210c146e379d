/*
 * Writes files through a temporary beside the target and a rename, and reads journal texts back as
 * lines. ReplaceFile is the core: ReplaceWithLines builds CR LF text for it, TemporaryBeside names
 * its scratch file, and IsFolder refuses a folder as the target. SameFile tells whether two paths,
 * existing or not, land on one file, and IsValidUtf8 checks bytes before they are treated as text.
 * ReadTextLines hands the bytes ReadWholeFile returns to SplitLines.
 */
#include "ejrecords/files.h"

#include "ejrecords/sdcard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace torvaej {

namespace fs = std::filesystem;

std::string ErrorText(int error) {
    char buffer[256];
    // The GNU strerror_r returns its text, which need not be the buffer.
    return strerror_r(error, buffer, sizeof buffer);
}

std::string FileError(const std::string& path, int error) {
    return path + ": " + ErrorText(error);
}

// The process id and a per-process counter keep names apart between processes and between calls;
// the leading dot hides the file from plain listings. Example: /card/EJData.txt in process 412
// with counter 3 gives /card/.EJData.txt.tmp412-3.
std::string TemporaryBeside(const std::string& path) {
    static std::atomic<unsigned> counter{0};
    const fs::path p(path);
    return (p.parent_path() / ("." + p.filename().string() + ".tmp" + std::to_string(getpid()) +
                               "-" + std::to_string(counter++)))
        .string();
}

int ReplaceFile(const std::string& given, std::string_view content, bool durable) {
    if (IsFolder(given)) return EISDIR;
    // Through a link to the file it names, whose mode the new content keeps.
    std::error_code ec;
    // A link is resolved so that the rename replaces its target and leaves the link itself in
    // place; a plain path is used as given.
    const std::string path =
        fs::is_symlink(given, ec) ? fs::weakly_canonical(given, ec).string() : given;
    struct stat old {};
    // Only a file that exists has a mode to carry over; a new file gets 0644 less the umask from
    // open.
    const bool existed = ::stat(path.c_str(), &old) == 0;
    const std::string temporary = TemporaryBeside(path);
    // -1 with errno for every call below.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // Nothing has been created when open fails, so there is nothing to unlink.
    if (fd < 0) return errno;
    int error = 0;
    // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file type bits of
    // st_mode.
    if (existed && ::fchmod(fd, old.st_mode & 07777) != 0) error = errno;
    // A short write goes on from done, and an interrupted write is tried again; the loop stops at
    // the first other error.
    for (size_t done = 0; done < content.size() && error == 0;) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n > 0)
            done += static_cast<size_t>(n);
        else if (n < 0 && errno != EINTR)
            error = errno;
    }
    // On the card's own file systems a rename can reach the disk before the data.
    if (error == 0 && durable && ::fsync(fd) != 0) error = errno;
    // A full disk may show only at the close.
    if (::close(fd) != 0 && error == 0) error = errno;
    // rename replaces path in one step, so a reader sees either the old or the new content.
    if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
    // The temporary is removed on any failure, a failed rename included, so path keeps its old
    // content.
    if (error != 0) ::unlink(temporary.c_str());
    return error;
}

// Every line, the last included, ends in CR LF; an empty list gives an empty file.
int ReplaceWithLines(const std::string& path, const std::vector<std::string>& lines, bool durable) {
    std::string content;
    for (const std::string& line : lines) {
        content += line;
        content += "\r\n";
    }
    return ReplaceFile(path, content, durable);
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    const bool hasA = ::stat(a.c_str(), &sa) == 0, hasB = ::stat(b.c_str(), &sb) == 0;
    // Device and inode identify a file whatever path or link reached it.
    if (hasA && hasB) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    if (hasA != hasB) {
        // One is still to be written: the same place is the same folder and name.
        const fs::path missing(hasA ? b : a), present(hasA ? a : b);
        std::error_code ec;
        // A bare name such as Receipt.txt lives in the current folder.
        const fs::path folder =
            missing.parent_path().empty() ? fs::path(".") : missing.parent_path();
        // The missing file's folder must exist; equivalent then compares the two folders by
        // identity, and the names must match byte for byte.
        return IsFolder(folder.string()) &&
               fs::equivalent(folder,
                              present.parent_path().empty() ? fs::path(".") : present.parent_path(),
                              ec) &&
               missing.filename() == present.filename();
    }
    // Neither exists: the paths are compared after resolving ".", ".." and links as far as they
    // exist.
    std::error_code ec;
    return fs::weakly_canonical(a, ec) == fs::weakly_canonical(b, ec);
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsValidUtf8(std::string_view bytes) {
    // Shortest forms only, no surrogates, nothing past U+10FFFF: what any
    // converter reads back to the same bytes.
    for (size_t i = 0; i < bytes.size();) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        size_t more = 0;
        // low and high narrow the second byte for the lead bytes whose full range would allow
        // overlong forms, surrogates or values past U+10FFFF.
        unsigned char low = 0x80, high = 0xBF; // the range of the second byte
        if (b < 0x80) {
            ++i;
            continue;
        }
        // C0 and C1 would only give overlong two-byte forms, F5 to FF lead nothing valid, and
        // continuation bytes 80 to BF cannot start a character.
        if (b >= 0xC2 && b <= 0xDF) {
            more = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            more = 2;
            // E0 followed by 80-9F would be an overlong form; ED followed by A0-BF would encode a
            // surrogate U+D800-DFFF.
            if (b == 0xE0) low = 0xA0;
            if (b == 0xED) high = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            more = 3;
            // F0 followed by 80-8F would be overlong; F4 followed by 90 or more would pass
            // U+10FFFF.
            if (b == 0xF0) low = 0x90;
            if (b == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is invalid: E2 82 at the very end needs i + 2
        // below the size and fails.
        if (i + more >= bytes.size()) return false;
        const auto second = static_cast<unsigned char>(bytes[i + 1]);
        if (second < low || second > high) return false;
        // Bytes after the second need only be continuation bytes of the form 10xxxxxx.
        for (size_t k = 2; k <= more; ++k)
            if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) return false;
        i += more + 1;
    }
    return true;
}

std::vector<std::string> SplitLines(std::string_view text) {
    std::vector<std::string> lines;
    size_t start = 0;
    // A CR is dropped only right before an LF; a lone CR elsewhere stays. Example: "a\r\nb\n\nc"
    // gives a, b, an empty line and c.
    for (size_t end; (end = text.find('\n', start)) != std::string_view::npos; start = end + 1) {
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.emplace_back(line);
    }
    // A trailing piece without LF counts only when it is not empty, so a text ending in LF adds no
    // empty last line.
    if (start < text.size()) lines.emplace_back(text.substr(start));
    return lines;
}

bool ReadTextLines(const std::string& path, std::vector<std::string>& lines, int* error) {
    Bytes content;
    // On failure lines is left as it was, and error is filled by ReadWholeFile when it was asked
    // for.
    if (!ReadWholeFile(path, content, error)) return false;
    lines =
        SplitLines(std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
    return true;
}

} // namespace torvaej
