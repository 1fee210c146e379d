// Decodes the journal folders of a card and prints what they hold. The
// headless way to see a card before the desktop program loads it.

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ejrecords/cardfolders.h"
#include "ejrecords/doctypes.h"
#include "ejrecords/sdcard.h"

using namespace torvaej;

namespace {

// Counters for one folder in DumpFolder and, summed, for all folders in main. The documents map
// counts documents per type number.
struct Totals {
    int folders = 0, dataFiles = 0, missingFiles = 0, damagedFiles = 0;
    int saleLines = 0, cancelledLines = 0, nips = 0, zReports = 0;
    std::map<int, int> documents; // per type
};

void PrintDocument(const TReceipt& receipt) {
    const TEJTDIndex& h = receipt.EJHeadInfo;
    // The year field is offset from 2000, so a year of 24 prints as 2024. A truncated receipt gets
    // " (cut short)" appended to the heading.
    std::printf("---- %s %lld %04d-%02d-%02d %02d:%02d%s\n",
                TypeNameOf(Language(), h.AType).c_str(), static_cast<long long>(h.SNo),
                2000 + h.year, h.month, h.day, h.hour, h.min,
                receipt.Truncated ? " (cut short)" : "");
    for (const std::string& line : receipt.Strings)
        std::printf("%s\n", line.c_str());
}

// Loads the folder's index and reads the data file named by each entry's Z1Count. It prints
// per-folder counts and then adds them into all.
void DumpFolder(const TCarrierFolder& folder, bool showText, Totals& all) {
    Totals here;
    TFilesIndex index;
    std::printf("folder %s\n  fiscal code %s, carrier %d\n", folder.path.c_str(),
                folder.fiscalCode.c_str(), folder.carrierNo);
    // A folder whose index cannot be read returns here without touching all, so it does not count
    // toward the folder total or the exit status.
    if (!index.LoadIndexFile(IndexFilePath(folder.path))) {
        std::printf("  INDEX.HEX cannot be read\n");
        return;
    }
    TSdCardData card;
    for (const TFilesItem& entry : index) {
        const std::string path = DataFilePath(folder.path, entry.Z1Count);
        const TReadOutcome outcome = card.ReadFile(path);
        // Only a file that is not found or cannot be read is skipped as missing. A damaged file
        // still counts as a data file, and whatever was decoded from it is counted too.
        if (outcome.stop == TReadOutcome::Stop::NotFound ||
            outcome.stop == TReadOutcome::Stop::Unreadable) {
            ++here.missingFiles;
            std::printf("  %d.HEX: %s\n", entry.Z1Count, outcome.Describe().c_str());
            continue;
        }
        ++here.dataFiles;
        if (outcome.Damaged()) {
            ++here.damagedFiles;
            std::printf("  %d.HEX: %s\n", entry.Z1Count, outcome.Describe().c_str());
        }
        for (const TReceipt& receipt : card.Receipts) {
            ++here.documents[receipt.EJHeadInfo.AType];
            if (showText) PrintDocument(receipt);
        }
        for (const TPLUSalefmt& line : card.PLUSales) {
            ++here.saleLines;
            // Every line whose ID is anything other than 0x20 counts as cancelled.
            if (line.ID != 0x20) ++here.cancelledLines;
        }
        here.nips += card.NipSales.Count();
        here.zReports += card.Z1Reps.Count();
    }
    std::printf("  index entries %d, data files %d, missing %d, damaged %d\n", index.Count(),
                here.dataFiles, here.missingFiles, here.damagedFiles);
    // The map is ordered, so types print in ascending order. A type for which TypeNameOf gives an
    // empty name is shown as "unknown".
    for (const auto& [type, count] : here.documents) {
        const std::string name = TypeNameOf(Language(), type);
        std::printf("  documents of type %d (%s): %d\n", type,
                    name.empty() ? "unknown" : name.c_str(), count);
        all.documents[type] += count;
    }
    std::printf("  sale lines %d (cancelled %d), NIPs %d, Z reports %d\n", here.saleLines,
                here.cancelledLines, here.nips, here.zReports);
    ++all.folders;
    all.dataFiles += here.dataFiles;
    all.missingFiles += here.missingFiles;
    all.damagedFiles += here.damagedFiles;
    all.saleLines += here.saleLines;
    all.cancelledLines += here.cancelledLines;
    all.nips += here.nips;
    all.zReports += here.zReports;
}

} // namespace

// Any argument that starts with '-' other than --text is an error. All other arguments are card
// roots, and at least one is required.
int main(int argc, char** argv) {
    bool showText = false;
    std::vector<std::string> roots;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--text") == 0)
            showText = true;
        else if (argv[i][0] == '-') {
            std::fprintf(stderr, "usage: ejdump [--text] CARD_FOLDER...\n");
            return 2;
        } else
            roots.emplace_back(argv[i]);
    }
    if (roots.empty()) {
        std::fprintf(stderr, "usage: ejdump [--text] CARD_FOLDER...\n");
        return 2;
    }
    Totals all;
    for (const std::string& root : roots) {
        const std::vector<TCarrierFolder> folders = FindCarrierFolders(root);
        // A root with no carrier folder is reported on stderr, and the remaining roots are still
        // processed.
        if (folders.empty()) std::fprintf(stderr, "%s: no folder with INDEX.HEX\n", root.c_str());
        for (const TCarrierFolder& folder : folders)
            DumpFolder(folder, showText, all);
    }
    // The document total is the sum over all types, including unknown ones.
    int documents = 0;
    for (const auto& entry : all.documents)
        documents += entry.second;
    std::printf("total: %d folders, %d data files (%d missing, %d damaged), %d documents, "
                "%d sale lines, %d NIPs, %d Z reports\n",
                all.folders, all.dataFiles, all.missingFiles, all.damagedFiles, documents,
                all.saleLines, all.nips, all.zReports);
    // Exits with 1 when no folder's index could be read, even if roots were given and data was
    // found.
    return all.folders > 0 ? 0 : 1;
}
