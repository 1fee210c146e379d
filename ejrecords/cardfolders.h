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
// hold one, in name order; deeper folders are not looked at.
std::vector<TCarrierFolder> FindCarrierFolders(const std::string& root);

} // namespace torvaej
