#pragma once
// Journal carrier folders on a card and what their names say.

#include <string>
#include <vector>

namespace torvaej {

struct TCarrierFolder {
    std::string path;
    std::string fiscalCode; // "XQZ 5550001234": the first 3 characters, a blank, characters 4-13
    int32_t carrierNo = 0;  // the last 4 characters as a number, 0 when they are not digits
};

// Fiscal code and carrier number from a folder's own name.
TCarrierFolder ParseCarrierFolder(const std::string& path);

// The folder itself when it holds INDEX.HEX, then its direct sub-folders that
// hold one, in name order; deeper folders are not looked at. With
// damagedToo, also the folders whose INDEX.HEX is not a readable file, or that
// hold data files (N.HEX) without one: the ones a check must name.
std::vector<TCarrierFolder> FindCarrierFolders(const std::string& root, bool damagedToo = false);

// What a carrier folder's structure looks like, before any record is read.
struct TFolderCheck {
    enum class Index {
        Readable,   // a file that could be read (it may list nothing)
        Missing,    // no INDEX.HEX
        NotAFile,   // INDEX.HEX is a folder or something else
        Unreadable, // the file is there but cannot be read; reason says why
    };
    Index index = Index::Missing;
    std::string reason;
    int listed = 0;                 // index entries that name a data file
    std::vector<int32_t> dataFiles; // Z counters of the data files present (N.HEX, any letter case)
    std::vector<int32_t> unlisted;  // of those, the ones the index does not list
    std::vector<std::string> unlistedPaths; // their paths, as the card names them
    // The folder's structure is damaged: an index that cannot be used, or one
    // that lists nothing while data files are present.
    bool Damaged() const { return index != Index::Readable || (listed == 0 && !dataFiles.empty()); }
    // Plain words for a damaged structure; empty otherwise.
    std::string Describe() const;
};

TFolderCheck CheckCarrierFolder(const std::string& folder);

} // namespace torvaej
