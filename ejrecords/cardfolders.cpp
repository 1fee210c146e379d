/*
 * Finds journal carrier folders under a root and checks their structure before any record is read.
 * ParseCarrierFolder reads the fiscal code and carrier number from the folder name alone;
 * DataFilesIn lists the N.HEX files sorted by number; LooksLikeCarrier decides which folders
 * FindCarrierFolders returns. CheckCarrierFolder reads INDEX.HEX at IndexFilePath and compares the
 * Z counters it lists with the data files present, and Describe puts a damaged result into words.
 * File system errors go into an error_code and end a listing early instead of throwing.
 */
#include "ejrecords/cardfolders.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include "ejrecords/sdcard.h"

namespace torvaej {

namespace fs = std::filesystem;

TCarrierFolder ParseCarrierFolder(const std::string& path) {
    TCarrierFolder folder;
    folder.path = path;
    std::string name = fs::path(path).filename().string();
    // A path ending in a separator has an empty file name, so the name of the folder above is
    // used.
    if (name.empty()) name = fs::path(path).parent_path().filename().string();
    // "XQZ55500012340007" gives "XQZ 5550001234" here and carrier 7 from its last four characters
    // "0007"; a name of two characters still gets the blank after it.
    folder.fiscalCode = name.substr(0, 3) + " " + (name.size() > 3 ? name.substr(3, 10) : "");
    if (name.size() >= 4) {
        const std::string tail = name.substr(name.size() - 4);
        if (std::all_of(tail.begin(), tail.end(), [](char c) { return c >= '0' && c <= '9'; }))
            folder.carrierNo = std::stoi(tail);
    }
    return folder;
}

namespace {

// "12.HEX" or "12.hex": the data file of period 12; nullopt for any other name.
std::optional<int32_t> DataFileNumber(const std::string& name) {
    const size_t dot = name.find('.');
    // A dot at position 0 leaves no number; at most 9 digits keeps the number within int32_t
    // (999999999 fits). Only the first dot counts, so "12.HEX.bak" is refused by its extension.
    if (dot == 0 || dot == std::string::npos || dot > 9) return std::nullopt;
    const std::string ext = name.substr(dot);
    if (ext != ".HEX" && ext != ".hex" && ext != ".Hex") return std::nullopt;
    int32_t number = 0;
    for (size_t i = 0; i < dot; ++i) {
        if (name[i] < '0' || name[i] > '9') return std::nullopt;
        number = number * 10 + (name[i] - '0');
    }
    return number;
}

std::vector<std::pair<int32_t, std::string>> DataFilesIn(const std::string& folder) {
    std::vector<std::pair<int32_t, std::string>> files;
    std::error_code ec;
    // Any error stops the listing with what was found so far, since increment(ec) sets ec instead
    // of throwing.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // A folder named 12.HEX is skipped by the regular-file test.
        if (const auto number = DataFileNumber(name); number && it->is_regular_file(ec))
            files.emplace_back(*number, it->path().string());
    }
    // Sorting by number puts 3.HEX before 12.HEX, unlike name order; "12.HEX" and "12.hex" side by
    // side both stay, ordered by path.
    std::sort(files.begin(), files.end());
    return files;
}

// A regular INDEX.HEX is enough; with damagedToo, any entry under that name (symlink_status makes
// a broken link count) or any data file is enough.
bool LooksLikeCarrier(const fs::path& p, bool damagedToo) {
    std::error_code ec;
    const std::string index = IndexFilePath(p.string());
    if (fs::is_regular_file(index, ec)) return true;
    return damagedToo &&
           (fs::exists(fs::symlink_status(index, ec)) || !DataFilesIn(p.string()).empty());
}

} // namespace

std::vector<TCarrierFolder> FindCarrierFolders(const std::string& root, bool damagedToo) {
    std::vector<TCarrierFolder> found;
    std::error_code ec;
    // The root itself comes first, then the sub-folders sorted by path.
    if (LooksLikeCarrier(root, damagedToo)) found.push_back(ParseCarrierFolder(root));
    std::vector<fs::path> children;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_directory(ec) && LooksLikeCarrier(it->path(), damagedToo))
            children.push_back(it->path());
    std::sort(children.begin(), children.end());
    for (const fs::path& child : children)
        found.push_back(ParseCarrierFolder(child.string()));
    return found;
}

std::string TFolderCheck::Describe() const {
    switch (index) {
    case Index::Missing:
        return "the folder has data files but no INDEX.HEX";
    case Index::NotAFile:
        return "INDEX.HEX is not a file";
    case Index::Unreadable:
        return "INDEX.HEX cannot be read: " + reason;
    case Index::Readable:
        break;
    }
    // Only a readable index reaches this check, matching Damaged.
    if (listed == 0 && !dataFiles.empty())
        return "INDEX.HEX lists no data file, but the folder holds " +
               std::to_string(dataFiles.size());
    return {};
}

TFolderCheck CheckCarrierFolder(const std::string& folder) {
    TFolderCheck check;
    const std::vector<std::pair<int32_t, std::string>> files = DataFilesIn(folder);
    for (const auto& [number, path] : files)
        check.dataFiles.push_back(number);
    Bytes content;
    int error = 0;
    // ENOENT means missing, EISDIR or EINVAL not a file, anything else unreadable; the reason text
    // is kept in every case and all data files count as unlisted.
    if (!ReadWholeFile(IndexFilePath(folder), content, &error)) {
        check.index = error == ENOENT                      ? TFolderCheck::Index::Missing
                      : error == EISDIR || error == EINVAL ? TFolderCheck::Index::NotAFile
                                                           : TFolderCheck::Index::Unreadable;
        check.reason = std::strerror(error);
        for (const auto& [number, path] : files) {
            check.unlisted.push_back(number);
            check.unlistedPaths.push_back(path);
        }
        return check;
    }
    check.index = TFolderCheck::Index::Readable;
    TFilesIndex index;
    index.Load(content);
    std::set<int32_t> listed;
    for (const TFilesItem& entry : index)
        listed.insert(entry.Z1Count);
    // listed counts index entries, so a Z counter listed twice counts twice, while unlisted is
    // judged by set membership.
    check.listed = static_cast<int>(index.Count());
    for (const auto& [number, path] : files) {
        if (listed.count(number)) continue;
        check.unlisted.push_back(number);
        check.unlistedPaths.push_back(path);
    }
    return check;
}

} // namespace torvaej
