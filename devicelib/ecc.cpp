/*
 * Turns an image of ECC-protected records into a stream of records, each prefixed by its length as
 * eight hex digits, repairing single-bit errors block by block. Stream copies the header at
 * kEccHeaderOffset behind four zero bytes, then reads records from StartOffset. Each record is an
 * 8-byte head holding its length twice, the data, and one 8-byte triple per block holding its ECC
 * bytes twice. PickCopy chooses a copy by parity; ComputeEcc and CorrectBlock check and repair
 * each block, while OnConversion gets progress and OnRecord the unchecked or unrepairable blocks.
 */
#include "devicelib/ecc.h"

#include <algorithm>
#include <bit>
#include <vector>

#include "devicelib/convfile.h"
#include "ejrecords/codec.h"

namespace torvaej {

namespace {

constexpr size_t kTripleSize = 8;

bool Odd(uint32_t value) {
    return (std::popcount(value) & 1) != 0;
}

// All ones for bytes with an odd number of 1 bits, so the position sum needs no branch.
constexpr std::array<uint32_t, 256> kOddMask = [] {
    std::array<uint32_t, 256> mask{};
    for (uint32_t b = 0; b < 256; ++b)
        mask[b] = (std::popcount(b) & 1) ? ~uint32_t{0} : 0;
    return mask;
}();

std::string HexLength(int32_t length) {
    char text[9];
    // Eight uppercase hex digits: 700 gives 000002BC.
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(length));
    return std::string(text, 8);
}

} // namespace

TEccBytes PickCopy(std::span<const uint8_t, 8> t) {
    // t[0] is a parity byte over t[1..3]: an even bit count across all four trusts the first copy,
    // otherwise the second at t[5..7] is taken unchecked.
    const bool firstGood = !Odd(uint32_t{t[0]} ^ t[1] ^ t[2] ^ t[3]);
    return firstGood ? TEccBytes{t[1], t[2], t[3]} : TEccBytes{t[5], t[6], t[7]};
}

TEccBytes ComputeEcc(TEccBlock block) {
    uint32_t column = 0; // exclusive-or of all bytes
    uint32_t line = 0;   // exclusive-or of the positions of the odd bytes
    for (uint32_t i = 0; i < kEccBlockSize; ++i) {
        const uint8_t b = block[i];
        column ^= b;
        line ^= i & kOddMask[b];
    }
    const bool parity = Odd(column);
    const auto bit = [column](uint32_t mask, int at) {
        return static_cast<uint32_t>(Odd(column & mask)) << at;
    };
    const uint32_t low = line & 0x1F, high = (line >> 5) & 0x0F;
    // e1 carries the five low position bits and three column parities, and e0 the same position
    // bits, flipped when the block's parity is odd, plus the complementary column parities. e2
    // holds the four high position bits twice the same way. A single 0x01 at index 3 of a zero
    // block gives e0 E7, e1 18, e2 0F.
    const uint32_t e1 = low << 3 | bit(0xAA, 0) | bit(0xCC, 1) | bit(0xF0, 2);
    const uint32_t e0 =
        (low ^ (parity ? 0x1F : 0)) << 3 | bit(0x55, 0) | bit(0x33, 1) | bit(0x0F, 2);
    const uint32_t e2 = high << 4 | (high ^ (parity ? 0x0F : 0));
    return {static_cast<uint8_t>(e0), static_cast<uint8_t>(e1), static_cast<uint8_t>(e2)};
}

bool CorrectBlock(std::span<uint8_t, kEccBlockSize> block, const TEccBytes& stored,
                  const TEccBytes& computed) {
    const uint32_t s0 = stored[0] ^ computed[0], s1 = stored[1] ^ computed[1],
                   s2 = stored[2] ^ computed[2];
    const int ones = std::popcount(s0) + std::popcount(s1) + std::popcount(s2);
    if (ones == 0) return true;
    // A single flipped data bit changes exactly one bit of each of the 12 pairs, so its syndrome
    // has 12 ones.
    if (ones != 12) return false; // two or more bits, or the stored code itself
    // For that 0x01 in a block whose stored code is 00 00 00, the syndrome is E7 18 0F: position
    // 0x00*2 + 3 = 3 and bit 0x18 & 7 = 0, so bit 0 of byte 3 is cleared.
    const uint32_t position = (s2 & 0xF0) * 2 + (s1 >> 3); // at most 511
    block[position] ^= static_cast<uint8_t>(1u << (s1 & 7));
    return true;
}

void TECCControl::Conversion(int32_t total, int32_t done) const {
    if (OnConversion) OnConversion(total, done);
}

TResult TECCControl::Convert() {
    converted_ = 0;
    return Answer(OnFiles(Source, Target, TOrder::SourceFirst,
                          [this](std::FILE* in, std::FILE* out) { return Stream(in, out); }));
}

TResult TECCControl::Convert(std::FILE* in, std::FILE* out) {
    return Answer(Stream(in, out));
}

bool TECCControl::Stream(std::FILE* in, std::FILE* out) {
    Clear();
    converted_ = 0;
    std::array<uint8_t, 4 + kEccHeaderSize + 4> header{}; // 4 zero bytes, then the 24 read
    // A header shorter than 24 bytes is padded with zeros; only a read of nothing fails.
    if (std::fseek(in, static_cast<long>(kEccHeaderOffset), SEEK_SET) != 0 ||
        ReadSome(in, header.data() + 4, 24) == 0)
        return Fail("the image is too short to hold its header");
    if (!WriteAll(out, header.data(), 4 + kEccHeaderSize)) return Fail("cannot write the output");

    const int64_t size = StreamSize(in);
    // The file size in blocks, rounded up; it bounds the record loop and is the progress total.
    const int64_t units = (std::max<int64_t>(size, 0) + kEccBlockSize - 1) / kEccBlockSize;
    const int32_t total = static_cast<int32_t>(std::min<int64_t>(units, INT32_MAX));
    if (std::fseek(in, static_cast<long>(StartOffset), SEEK_SET) != 0)
        return Fail("cannot seek in the image");

    std::vector<uint8_t> data(kEccMaxBlocks * kEccBlockSize);
    std::array<uint8_t, kEccMaxBlocks * kTripleSize> eccArea{};
    for (int32_t record = 0; record < total; ++record) {
        std::array<uint8_t, kTripleSize> head{};
        // A head cut by the end of the file ends the stream like a missing one.
        if (ReadSome(in, head.data(), head.size()) < head.size()) break;
        const TEccBytes lengthBytes = PickCopy(head);
        const int64_t length = TTorvaencode::SignedBE(lengthBytes, 0, 3);
        // An all-0xFF head or a negative length ends the records and reports full progress.
        if (std::all_of(head.begin(), head.end(), [](uint8_t b) { return b == 0xFF; }) ||
            length < 0) {
            Conversion(total, total);
            break;
        }
        if (length > kEccMaxRecord)
            return Fail("record " + std::to_string(record) + " is " + std::to_string(length) +
                        " bytes long; at most " + std::to_string(kEccMaxRecord) +
                        " can be converted");

        // A length of kEccBlockSize + 1 takes two blocks. The zeros filled next make up the second
        // block's tail and are part of its ECC, though only length bytes are written out.
        const size_t blocks = (static_cast<size_t>(length) + kEccBlockSize - 1) / kEccBlockSize;
        // Whatever the file lacks of a cut record counts as zeros.
        std::fill_n(data.begin(), blocks * kEccBlockSize, uint8_t{0});
        ReadSome(in, data.data(), static_cast<size_t>(length));
        // Only whole triples count: a file ending mid-triple leaves that block without a code.
        const size_t codes = ReadSome(in, eccArea.data(), blocks * kTripleSize) / kTripleSize;
        for (size_t i = 0; i < blocks; ++i) {
            const std::span<uint8_t, kEccBlockSize> block(data.data() + i * kEccBlockSize,
                                                          kEccBlockSize);
            // A code the file lacks would "repair" good bytes about one time in six:
            // such a block is kept as read and reported as unchecked.
            bool good = i < codes;
            if (good) {
                const TEccBytes stored =
                    PickCopy(std::span<const uint8_t, 8>(eccArea.data() + i * kTripleSize, 8));
                const TEccBytes computed = ComputeEcc(block);
                good = stored == computed || CorrectBlock(block, stored, computed);
            }
            if (!good && OnRecord) OnRecord(record);
        }
        const std::string prefix = HexLength(static_cast<int32_t>(length));
        if (!WriteAll(out, prefix.data(), prefix.size()) ||
            !WriteAll(out, data.data(), static_cast<size_t>(length)))
            return Fail("cannot write the output");
        converted_ = record + 1;
        Conversion(total, converted_);
    }
    Conversion(total, total);
    return true;
}

} // namespace torvaej
