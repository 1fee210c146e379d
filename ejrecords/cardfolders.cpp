#include "ejrecords/cardfolders.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "ejrecords/sdcard.h"

namespace torvaej {

namespace fs = std::filesystem;

TCarrierFolder ParseCarrierFolder(const std::string& path) {
    TCarrierFolder folder;
    folder.path = path;
    std::string name = fs::path(path).filename().string();
    if (name.empty()) name = fs::path(path).parent_path().filename().string();
    folder.fiscalCode = name.substr(0, 3) + " " + (name.size() > 3 ? name.substr(3, 10) : "");
    if (name.size() >= 4) {
        const std::string tail = name.substr(name.size() - 4);
        if (std::all_of(tail.begin(), tail.end(), [](char c) { return c >= '0' && c <= '9'; }))
            folder.carrierNo = std::stoi(tail);
    }
    return folder;
}

std::vector<TCarrierFolder> FindCarrierFolders(const std::string& root) {
    std::vector<TCarrierFolder> found;
    std::error_code ec;
    auto holdsIndex = [](const fs::path& p) {
        std::error_code ignored;
        return fs::is_regular_file(IndexFilePath(p.string()), ignored);
    };
    if (holdsIndex(root)) found.push_back(ParseCarrierFolder(root));
    std::vector<fs::path> children;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_directory(ec) && holdsIndex(it->path())) children.push_back(it->path());
    std::sort(children.begin(), children.end());
    for (const fs::path& child : children) found.push_back(ParseCarrierFolder(child.string()));
    return found;
}

} // namespace torvaej
