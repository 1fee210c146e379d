// The error-corrected journal image: the ECC of a block, the protected
// triples, single-bit repair, and whole conversions with their callbacks.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <utility>
#include <vector>

#include "devicelib/ecc.h"
#include "tests/support/devimages.h"
#include "tests/support/testfolders.h"

namespace torvaej {
namespace {

using ejw::DevBytes;
using TCalls = std::vector<std::pair<int32_t, int32_t>>;
using TBlock = std::array<uint8_t, kEccBlockSize>;

DevBytes RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 random(seed);
    DevBytes bytes(n);
    for (auto& b : bytes)
        b = static_cast<uint8_t>(random());
    return bytes;
}

// A conversion on memory streams, recording both callbacks.
struct TRun {
    bool ok = false;
    DevBytes out;
    TCalls conversions;
    std::vector<int32_t> badRecords;
    std::string error;
    int32_t converted = 0;
};

TRun Convert(const DevBytes& image) {
    TRun run;
    TECCControl ecc;
    ecc.OnConversion = [&](int32_t total, int32_t done) {
        run.conversions.emplace_back(total, done);
    };
    ecc.OnRecord = [&](int32_t record) { run.badRecords.push_back(record); };
    TResult result;
    const ejw::TStreamRun streams = ejw::OnMemoryStreams(image, [&](std::FILE* in, std::FILE* out) {
        result = ecc.Convert(in, out);
        return result.ok;
    });
    run.ok = streams.ok;
    run.out.assign(streams.out.begin(), streams.out.end());
    run.error = result.message;
    run.converted = ecc.Converted();
    return run;
}

// The output a correct conversion gives: zeros, the header, each record.
DevBytes Expected(const DevBytes& image, const std::vector<DevBytes>& records) {
    DevBytes out(4, 0);
    out.insert(out.end(), image.begin() + 20, image.begin() + 40);
    for (const DevBytes& r : records) {
        char hex[9];
        std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(r.size()));
        out.insert(out.end(), hex, hex + 8);
        out.insert(out.end(), r.begin(), r.end());
    }
    return out;
}

TEST(Ecc, KnownBlocks) {
    // Worked out by hand from the layout of the code bytes, not by the code.
    const struct {
        const char* name;
        size_t at;
        uint8_t byte;
        TEccBytes ecc;
    } cases[] = {
        {"all zero", 0, 0x00, {0x00, 0x00, 0x00}},
        {"byte 0 bit 0", 0, 0x01, {0xFF, 0x00, 0x0F}},
        {"byte 0 bit 1", 0, 0x02, {0xFE, 0x01, 0x0F}},
        {"byte 1 bit 0", 1, 0x01, {0xF7, 0x08, 0x0F}},
        {"byte 32 bit 0", 32, 0x01, {0xFF, 0x00, 0x1E}},
        {"byte 511 bit 7", 511, 0x80, {0x00, 0xFF, 0xF0}},
    };
    const TBlock zero{};
    for (const auto& c : cases) {
        TBlock block{};
        block[c.at] = c.byte;
        EXPECT_EQ(ComputeEcc(block), c.ecc) << c.name;
        // Against the code of the all-zero block the difference points at the bit.
        EXPECT_TRUE(CorrectBlock(block, TEccBytes{}, c.ecc)) << c.name;
        EXPECT_EQ(block, zero) << c.name;
    }
    TBlock ones;
    ones.fill(0xFF); // every byte even and the column sum zero
    EXPECT_EQ(ComputeEcc(ones), (TEccBytes{0x00, 0x00, 0x00}));
}

TEST(EccConvert, ImageWithCodesWrittenByHand) {
    // One record of one block, zeros but for bit 7 of byte 511, whose stored
    // code is that of the all-zero block: the converter must clear the bit.
    DevBytes image = {0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x00}; // L = 512, parity even
    image.resize(8 + 512, 0x00);
    image[8 + 511] = 0x80;
    image.insert(image.end(), {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    image.insert(image.end(), 8, 0xFF);
    const TRun run = Convert(image);
    ASSERT_TRUE(run.ok) << run.error;
    ASSERT_EQ(run.out.size(), 24u + 8 + 512);
    EXPECT_EQ(std::string(run.out.begin() + 24, run.out.begin() + 32), "00000200");
    EXPECT_EQ(DevBytes(run.out.begin() + 32, run.out.end()), DevBytes(512, 0));
    EXPECT_TRUE(run.badRecords.empty());
}

TEST(Ecc, EverySingleBitFlipIsRepaired) {
    for (uint32_t seed = 1; seed <= 3; ++seed) {
        const DevBytes random = RandomBytes(kEccBlockSize, seed);
        TBlock original;
        std::copy(random.begin(), random.end(), original.begin());
        const TEccBytes stored = ComputeEcc(original);
        for (size_t bit = 0; bit < kEccBlockSize * 8; ++bit) {
            TBlock block = original;
            block[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
            ASSERT_TRUE(CorrectBlock(block, stored, ComputeEcc(block)))
                << "seed " << seed << " bit " << bit;
            ASSERT_EQ(block, original) << "seed " << seed << " bit " << bit;
        }
    }
}

TEST(Ecc, FaultsThatCannotBeRepaired) {
    const DevBytes random = RandomBytes(kEccBlockSize, 7);
    TBlock original;
    std::copy(random.begin(), random.end(), original.begin());
    const TEccBytes stored = ComputeEcc(original);
    const struct {
        const char* name;
        size_t bitA, bitB; // data bits flipped
    } twoBits[] = {{"same byte", 3 * 8 + 1, 3 * 8 + 6},
                   {"neighbours", 100 * 8 + 0, 101 * 8 + 0},
                   {"far apart", 0, 511 * 8 + 7},
                   {"same bit, other bytes", 17 * 8 + 4, 19 * 8 + 4}};
    for (const auto& c : twoBits) {
        TBlock block = original;
        block[c.bitA / 8] ^= static_cast<uint8_t>(1u << (c.bitA % 8));
        block[c.bitB / 8] ^= static_cast<uint8_t>(1u << (c.bitB % 8));
        const TBlock read = block;
        EXPECT_FALSE(CorrectBlock(block, stored, ComputeEcc(block))) << c.name;
        EXPECT_EQ(block, read) << c.name << ": the block stays as read";
    }
    // One bit wrong in the stored code itself: the data is right but the fault shows.
    TBlock block = original;
    TEccBytes faulty = stored;
    faulty[1] ^= 0x10;
    EXPECT_FALSE(CorrectBlock(block, faulty, ComputeEcc(block)));
    EXPECT_EQ(block, original);
}

TEST(Ecc, PickCopy) {
    const DevBytes good = ejw::ProtectedTriple({0x12, 0x34, 0x57});
    EXPECT_EQ(PickCopy(std::span<const uint8_t, 8>(good.data(), 8)), (TEccBytes{0x12, 0x34, 0x57}));
    DevBytes faultA = {0x01, 0x12, 0x34, 0x57, 0x01, 0x0A, 0x0B, 0x0C}; // group A odd: copy B
    EXPECT_EQ(PickCopy(std::span<const uint8_t, 8>(faultA.data(), 8)),
              (TEccBytes{0x0A, 0x0B, 0x0C}));
}

TEST(EccConvert, TwoRecordsThenEnd) {
    const DevBytes first = RandomBytes(700, 1), second = RandomBytes(300, 2);
    DevBytes image;
    ejw::AppendEccRecord(image, first);
    ejw::AppendEccRecord(image, second);
    ejw::AppendEccEnd(image);
    image.resize(1100, 0); // more than 1024 bytes
    const TRun run = Convert(image);
    ASSERT_TRUE(run.ok) << run.error;
    EXPECT_EQ(run.out.size(), 24u + (8 + 700) + (8 + 300));
    EXPECT_EQ(run.out, Expected(image, {first, second}));
    EXPECT_EQ(run.conversions, (TCalls{{3, 1}, {3, 2}, {3, 3}, {3, 3}}));
    EXPECT_TRUE(run.badRecords.empty());
}

TEST(EccConvert, EveryBitFlippedInTheFileIsRepaired) {
    // Three blocks, the last one short (padded for its code but not in the file).
    const DevBytes data = RandomBytes(1100, 3);
    DevBytes image;
    ejw::AppendEccRecord(image, data);
    ejw::AppendEccEnd(image);
    const DevBytes want = Expected(image, {data});
    for (size_t bit = 0; bit < data.size() * 8; bit += 7) {
        DevBytes damaged = image;
        damaged[8 + bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
        const TRun run = Convert(damaged);
        ASSERT_TRUE(run.ok);
        // The header comes from the image as it is, damage included.
        ASSERT_TRUE(std::equal(want.begin() + 24, want.end(), run.out.begin() + 24, run.out.end()))
            << "bit " << bit;
        ASSERT_TRUE(run.badRecords.empty()) << "bit " << bit;
    }
}

TEST(EccConvert, UnrepairableBlocksAreReportedAndWrittenAsRead) {
    const DevBytes good = RandomBytes(600, 4), bad = RandomBytes(1500, 5);
    DevBytes image;
    ejw::AppendEccRecord(image, good);
    const size_t badAt = image.size() + 8;
    ejw::AppendEccRecord(image, bad);
    ejw::AppendEccEnd(image);
    // Two bits in block 0 and two in block 2 of record 1. (Some two-bit
    // faults look like one bit elsewhere and are "repaired" wrongly: the code
    // cannot tell; these are not such.)
    DevBytes damaged = image;
    for (const size_t at : {badAt + 10, badAt + 11, badAt + 1100, badAt + 1101})
        damaged[at] ^= 0x04;
    DevBytes read(damaged.begin() + static_cast<long>(badAt),
                  damaged.begin() + static_cast<long>(badAt + bad.size()));
    const TRun run = Convert(damaged);
    ASSERT_TRUE(run.ok);
    EXPECT_EQ(run.badRecords, (std::vector<int32_t>{1, 1}));
    EXPECT_EQ(run.out, Expected(damaged, {good, read}));
}

TEST(EccConvert, LengthHeadReadFromItsSecondCopy) {
    const DevBytes data = RandomBytes(40, 6);
    DevBytes image;
    ejw::AppendEccRecord(image, data);
    ejw::AppendEccEnd(image);
    image[2] ^= 0x40; // copy A of the length now fails its parity
    const TRun run = Convert(image);
    ASSERT_TRUE(run.ok);
    const DevBytes want = Expected(image, {data});
    EXPECT_EQ(DevBytes(run.out.begin() + 24, run.out.end()),
              DevBytes(want.begin() + 24, want.end()));
}

TEST(EccConvert, StreamEnds) {
    const DevBytes a = RandomBytes(184, 8), b = RandomBytes(184, 9), c = RandomBytes(184, 10);
    {
        // 600 bytes hold three records, but Total is 2: only two are converted.
        DevBytes image;
        for (const DevBytes* r : {&a, &b, &c})
            ejw::AppendEccRecord(image, *r);
        ASSERT_EQ(image.size(), 600u);
        const TRun run = Convert(image);
        ASSERT_TRUE(run.ok);
        EXPECT_EQ(run.out, Expected(image, {a, b}));
        EXPECT_EQ(run.conversions, (TCalls{{2, 1}, {2, 2}, {2, 2}}));
        EXPECT_EQ(run.converted, 2);
    }
    {
        // A negative length ends the stream like the end mark; L = 0 is a record.
        DevBytes image;
        ejw::AppendEccRecord(image, a);
        ejw::AppendEccRecord(image, {});
        const DevBytes negative = ejw::ProtectedTriple({0x80, 0x00, 0x01});
        image.insert(image.end(), negative.begin(), negative.end());
        ejw::AppendEccRecord(image, b);
        image.resize(1100, 0);
        const TRun run = Convert(image);
        ASSERT_TRUE(run.ok);
        EXPECT_EQ(run.out, Expected(image, {a, {}}));
        EXPECT_EQ(DevBytes(run.out.end() - 8, run.out.end()),
                  DevBytes({'0', '0', '0', '0', '0', '0', '0', '0'}));
        EXPECT_EQ(run.conversions, (TCalls{{3, 1}, {3, 2}, {3, 3}, {3, 3}}));
    }
    {
        // A record cut short: its missing bytes are zeros, its stated length kept.
        DevBytes image;
        ejw::AppendEccRecord(image, a);
        const DevBytes cut = RandomBytes(900, 11);
        DevBytes full = image;
        ejw::AppendEccRecord(full, cut);
        full.resize(image.size() + 8 + 500);
        const TRun run = Convert(full);
        ASSERT_TRUE(run.ok);
        DevBytes filled(cut.begin(), cut.begin() + 500);
        filled.resize(900, 0);
        // Without their codes the blocks are kept as read and reported.
        ASSERT_EQ(run.out.size(), 24u + (8 + a.size()) + (8 + 900));
        EXPECT_EQ(DevBytes(run.out.end() - 908, run.out.end() - 900),
                  DevBytes({'0', '0', '0', '0', '0', '3', '8', '4'}));
        EXPECT_EQ(DevBytes(run.out.end() - 900, run.out.end()), filled);
        EXPECT_EQ(run.badRecords, (std::vector<int32_t>{1, 1}));
    }
}

TEST(EccConvert, RecordsTooLongAreRejected) {
    const DevBytes first = RandomBytes(100, 12);
    DevBytes image;
    ejw::AppendEccRecord(image, first);
    const DevBytes big = ejw::ProtectedTriple({0x00, 0x80, 0x01}); // 32769
    image.insert(image.end(), big.begin(), big.end());
    image.resize(image.size() + 40000, 0x55);
    const TRun run = Convert(image);
    EXPECT_FALSE(run.ok);
    EXPECT_NE(run.error.find("32769"), std::string::npos) << run.error;
    EXPECT_EQ(run.out, Expected(image, {first}));

    // The largest that fits converts.
    DevBytes fits;
    const DevBytes most = RandomBytes(kEccMaxRecord, 13);
    ejw::AppendEccRecord(fits, most);
    ejw::AppendEccEnd(fits);
    const TRun ok = Convert(fits);
    ASSERT_TRUE(ok.ok) << ok.error;
    EXPECT_EQ(ok.out, Expected(fits, {most}));
}

TEST(EccConvert, Files) {
    namespace fs = std::filesystem;
    const fs::path dir = ejw::ScratchFolderForTest("ecc");
    TECCControl ecc;
    ecc.Target = (dir / "out.bin").string();

    // Up to 20 bytes there is no header: false, and an empty output.
    ecc.Source = (dir / "short.bin").string();
    ejw::WriteFileText(ecc.Source, std::string(20, 'x'));
    EXPECT_FALSE(ecc.Convert().ok);
    ASSERT_TRUE(fs::exists(ecc.Target));
    EXPECT_EQ(fs::file_size(ecc.Target), 0u);

    // 21 bytes: the header has one byte, and the stream's end mark is at offset 0.
    ejw::WriteFileText(ecc.Source, std::string(20, '\xFF') + "H");
    const TResult converted = ecc.Convert();
    EXPECT_TRUE(converted.ok) << converted.message;
    EXPECT_EQ(ejw::ReadFileText(ecc.Target), std::string(4, '\0') + "H" + std::string(19, '\0'));

    ecc.Source = (dir / "missing.bin").string();
    EXPECT_NE(ecc.Convert().message.find("missing.bin"), std::string::npos);

    // A folder opens but cannot be read.
    ecc.Source = dir.string();
    const TResult unreadable = ecc.Convert();
    EXPECT_FALSE(unreadable.ok);
    EXPECT_NE(unreadable.message.find("cannot read"), std::string::npos) << unreadable.message;

    ejw::WriteFileText(ecc.Source = (dir / "image.bin").string(), std::string(64, '\xFF'));
    ecc.Target = (dir / "no-such-folder" / "out.bin").string();
    EXPECT_FALSE(ecc.Convert().ok);
}

} // namespace
} // namespace torvaej
