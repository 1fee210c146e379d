// Writes a realistic sample card: two devices, three carrier folders, a month
// of daily periods with receipts, cancelled lines, buyers' NIPs, non-fiscal
// documents and Z reports. Deterministic: the same card on every run.

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "ejrecords/sdcard.h"
#include "tests/support/ejwriter.h"

using namespace torvaej::ejw;
using torvaej::DataFilePath;

namespace {

// An article to sell, with taxIdx indexing kRates.
struct Article {
    const char* name;
    double price;
    int taxIdx;
};

// Names in the device's single-byte code page (0xB3 is a Polish l with stroke).
const Article kArticles[] = {
    {"Chleb razowy", 5.49, 2},        {"Mas\xB3o 200g", 7.99, 2},  {"Mleko 3,2% 1l", 3.89, 2},
    {"Kawa mielona", 24.99, 0},       {"Woda mineralna", 1.99, 0}, {"Jab\xB3ka kg", 4.20, 2},
    {"Ser gouda", 29.90, 2},          {"Baton", 2.49, 0},          {"Gazeta", 4.50, 3},
    {"Us\xB3uga pakowania", 2.00, 1}, {"Piwo jasne", 3.99, 0},     {"Torba foliowa", 0.50, 0},
    {"Ksi\xB9\xBFka", 39.90, 2},      {"Leki OTC", 12.30, 4},
};
// Percent rates by tax index; each sale copies the rate of its article's index.
const double kRates[] = {23.0, 8.0, 5.0, 0.0, 100.0};
// Buyer tax ids, one of which is drawn for about one receipt in eight.
const char* kNips[] = {"5260001246", "7010005578", "9512345673", "1130002233"};

struct Device {
    DeviceId id;
    std::vector<std::pair<int, std::pair<int, int>>> carriers; // carrier -> day range
};

// Writes one carrier folder: a data file per day and then the index of them all. sno is shared by
// reference, so sequence numbers run on across a device's carriers, and the single rng means the
// order of calls fixes every value.
void WriteCarrier(const std::string& root, const DeviceId& device, int carrier, int firstDay,
                  int lastDay, int64_t& sno, std::mt19937& rng) {
    // The carrier number is padded to four digits: 1 gives 0001 and 12 gives 0012.
    const std::string folder = root + "/" + device.DeviceNumber() +
                               std::string(carrier < 10 ? "000" : "00") + std::to_string(carrier);
    MakeFolder(folder);
    std::vector<IndexEntry> entries;
    for (int day = firstDay; day <= lastDay; ++day) {
        // Carrier 2, day 16 gives Z number 216, so days below 100 never clash between carriers.
        const int z1 = day + 100 * carrier;
        // The titles a Polish device prints.
        DataFileBuilder file(z1, device,
                             Titles{"PARAGON FISKALNY", "RAPORT FISKALNY DOBOWY", "NIP"});
        Sysset settings;
        settings.fiscalLetters = device.fiscalCode;
        // Drops the first two characters of the fiscal number.
        settings.fiscalNumber = device.fiscalNumber.substr(2);
        settings.headerLines[0] = "SKLEP SPOZYWCZY U ADAMA";
        file.AddSettings(Stamp{24, 12, day, 7, 55}, settings);
        // Departments are defined only on a carrier's first day.
        if (day == firstDay)
            file.AddDepartments(Stamp{24, 12, day, 7, 56},
                                {{"SPOZYWCZE", 2, 0, 0}, {"NAPOJE", 0, 0, 0}, {"PRASA", 3, 0, 0}});
        ZReport z;
        z.z1 = z1;
        // Six to fifteen receipts a day.
        const int receipts = 6 + static_cast<int>(rng() % 10);
        int minute = 0;
        for (int r = 0; r < receipts; ++r) {
            minute += 1 + static_cast<int>(rng() % 50);
            // Minutes advance by 1 to 50; minute 75 gives 9:15, and after 14 hours the hour wraps
            // back to 8.
            const Stamp stamp{24, 12, day, 8 + minute / 60 % 14, minute % 60};
            std::vector<Sale> sales;
            const int lines = 1 + static_cast<int>(rng() % 6);
            for (int l = 0; l < lines; ++l) {
                const Article& a = kArticles[rng() % std::size(kArticles)];
                Sale sale;
                sale.name = a.name;
                sale.unitPrice = a.price;
                sale.qty = 1 + static_cast<int>(rng() % 3);
                sale.amount = sale.unitPrice * sale.qty;
                sale.taxIdx = a.taxIdx;
                sale.taxRate = kRates[a.taxIdx];
                // The added number always has 11 digits, so every barcode has 13.
                sale.barcode = "59" + std::to_string(10000000000 + rng() % 89999999999);
                sales.push_back(sale);
                // About one line in twelve is followed by a cancelling copy with code 0x21 or
                // 0x22.
                if (rng() % 12 == 0) { // the line is cancelled right after
                    Sale cancel = sale;
                    cancel.code = rng() % 2 ? 0x21 : 0x22;
                    sales.push_back(cancel);
                }
            }
            const std::string nip = rng() % 8 == 0 ? kNips[rng() % std::size(kNips)] : "";
            file.AddReceipt(stamp, ++sno, sales, nip);
            for (const Sale& sale : sales) {
                // Code 0x20 adds and any other code subtracts, so a cancelled line of 3 × 3.89
                // adds 1167 cents and its copy takes them away again.
                const auto cents = std::llround(sale.amount * 100) * (sale.code == 0x20 ? 1 : -1);
                z.taxAmts[static_cast<size_t>(sale.taxIdx)] += cents;
                z.netSale += cents;
            }
            ++z.receiptCnt;
            // About one receipt in nine is followed by a non-fiscal document of type 4 or 8 with
            // the same stamp, which uses up a sequence number.
            if (rng() % 9 == 0)
                file.AddNonFiscal(stamp, ++sno, rng() % 2 ? 4 : 8,
                                  {"        WPLATA DO KASY", "KWOTA               100.00"});
        }
        const Stamp close{24, 12, day, 22, 30};
        z.stamp = close;
        z.allNetSale = z.netSale;
        z.netAmts = z.taxAmts;
        file.AddZReport(close, ++sno, z);
        IndexEntry entry;
        entry.stamp = close;
        entry.z1 = z1;
        // The index keeps the range of sequence numbers that the day's file holds.
        entry.sno = file.firstSno();
        entry.snoEnd = file.lastSno();
        entries.push_back(entry);
        WriteBytes(DataFilePath(folder, z1), file.bytes());
    }
    WriteBytes(folder + "/INDEX.HEX", IndexFile(entries));
}

// Marks a folder as a sample card this program wrote, which it may replace.
constexpr const char* kWrittenMark = ".cardgen";

// A card an earlier cardgen wrote for the build: nothing but the build's empty
// stamp and carrier folders with an index.
bool BuiltCard(const std::string& root) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path stamp = fs::path(root) / "stamp";
    // A stamp file that is missing or not empty rules the folder out at once.
    if (!fs::is_regular_file(stamp, ec) || fs::file_size(stamp, ec) != 0) return false;
    for (const auto& entry : fs::directory_iterator(root, ec)) {
        if (entry.path() == stamp) continue;
        if (!entry.is_directory(ec) || entry.path().filename().string().size() != 17 ||
            !fs::exists(entry.path() / "INDEX.HEX", ec))
            return false;
    }
    // An error still held in ec when the walk ends also counts as not a built card.
    return !ec;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: cardgen TARGET_FOLDER\n");
        return 2;
    }
    const std::string root = argv[1];
    // The folder is emptied first, so it must be one this program wrote: a
    // mistyped target must not cost anyone their files.
    namespace fs = std::filesystem;
    const fs::path mark = fs::path(root) / kWrittenMark;
    std::error_code ec;
    // The folder counts as written here if it has the mark file or looks like a built card.
    const bool ours = fs::exists(mark, ec) || BuiltCard(root);
    // A missing or empty folder may always be used.
    if (fs::exists(root, ec) && !fs::is_empty(root, ec) && !ours) {
        std::fprintf(stderr,
                     "cardgen: %s is not empty and is not a card cardgen wrote; choose an empty "
                     "or new folder\n",
                     root.c_str());
        return 1;
    }
    // Errors from removing the folder are ignored; MakeFolder creates it anew.
    fs::remove_all(root, ec);
    MakeFolder(root);
    // A failure to write the mark is not reported, and the card is written anyway.
    std::FILE* written = std::fopen(mark.c_str(), "w");
    if (written != nullptr) {
        std::fputs("a sample card written by cardgen; cardgen may replace this folder\n", written);
        std::fclose(written);
    }
    // A fixed seed, with the carriers written in a fixed order, gives the same card on every run.
    std::mt19937 rng(20241201);
    int64_t sno = 0;
    const DeviceId first{"XQZ", "5550001234"};
    WriteCarrier(root, first, 1, 1, 15, sno, rng);
    WriteCarrier(root, first, 2, 16, 31, sno, rng);
    // The second device's numbers start at 1000, so its first document is 1001.
    int64_t secondSno = 1000;
    WriteCarrier(root, DeviceId{"ABC", "9876543210"}, 1, 1, 31, secondSno, rng);
    std::printf("sample card written to %s\n", root.c_str());
    return 0;
}
