/*
 * Builds device data images byte by byte for tests: error-corrected journal records with a
 * protected length head and per-block ECC triples, fixed-width fiscal memory records with sample
 * values, and raw journal index entries and records with a 4-byte length head. AppendEccRecord may
 * be called many times on one image, each call appending a whole record, and AppendEccEnd closes
 * the record stream. OnMemoryStreams runs a converter between in-memory C streams and returns its
 * result and output, and ProgramImage yields patterned program bytes.
 */
#include "tests/support/devimages.h"

#include <algorithm>
#include <bit>
#include <cstdlib>

namespace torvaej::ejw {

DevBytes ProtectedTriple(const TEccBytes& v) {
    // The check is 1 when the three bytes hold an odd number of set bits between them, so value
    // and check together always have an even count; e.g. {0x03, 0x01, 0x00} has three set bits and
    // gets check 1.
    const uint8_t check = (std::popcount(static_cast<unsigned>(v[0] ^ v[1] ^ v[2])) & 1) ? 1 : 0;
    return {check, v[0], v[1], v[2], check, v[0], v[1], v[2]};
}

void AppendEccRecord(DevBytes& image, std::span<const uint8_t> data) {
    const auto length = static_cast<uint32_t>(data.size());
    // The length goes into three big-endian bytes, so only its low 24 bits are kept; an empty
    // record gets a head of eight zero bytes.
    const DevBytes head =
        ProtectedTriple({static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 8),
                         static_cast<uint8_t>(length)});
    image.insert(image.end(), head.begin(), head.end());
    image.insert(image.end(), data.begin(), data.end());
    // One triple per started block: 1000 bytes give blocks at 0 and 512, the second holding 488
    // data bytes and 24 zero bytes from the zero-initialised array, so the record takes 8 + 1000 +
    // 16 = 1024 bytes.
    for (size_t at = 0; at < data.size(); at += kEccBlockSize) {
        std::array<uint8_t, kEccBlockSize> block{};
        std::copy_n(data.begin() + static_cast<long>(at), std::min(kEccBlockSize, data.size() - at),
                    block.begin());
        const DevBytes triple = ProtectedTriple(ComputeEcc(block));
        image.insert(image.end(), triple.begin(), triple.end());
    }
}

void AppendEccEnd(DevBytes& image) {
    image.insert(image.end(), 8, 0xFF);
}

DevBytes FmRecord(const std::array<std::string, 25>& values) {
    static constexpr uint8_t kOffsets[] = {0,   10,  20,  24,  30,  40,  50,  60,  70,
                                           80,  90,  100, 110, 120, 130, 140, 150, 160,
                                           170, 174, 178, 182, 188, 192, 200};
    static constexpr uint8_t kWidths[] = {10, 10, 4,  6,  10, 10, 10, 10, 10, 10, 10, 10, 10,
                                          10, 10, 10, 10, 10, 4,  4,  4,  6,  4,  8,  3};
    // Fields shorter than their width keep the zero fill; the last field, at 200 with width 3,
    // ends exactly at byte 203.
    DevBytes record(203, 0);
    for (size_t i = 0; i < values.size(); ++i)
        std::copy_n(values[i].begin(), std::min<size_t>(values[i].size(), kWidths[i]),
                    record.begin() + kOffsets[i]);
    return record;
}

std::array<std::string, 25> FmSampleValues(int seed) {
    std::array<std::string, 25> v;
    v[0] = "1234567890";
    v[1] = "XQZ5550001";
    v[2] = std::to_string(1000 + seed);
    v[3] = "241130";
    for (size_t i = 4; i < 18; ++i) {
        // Seed 0 and i = 4 give 3908, padded to "0000003908"; numbers longer than ten digits get
        // no padding and FmRecord cuts them to the field's width.
        std::string digits =
            std::to_string(static_cast<long long>(seed) * 100003 + static_cast<long long>(i) * 977);
        v[i] = std::string(10 - std::min<size_t>(10, digits.size()), '0') + digits;
    }
    v[18] = "0042";
    v[19] = "0003";
    v[20] = "0001";
    v[21] = "241130";
    v[22] = "2215";
    v[23] = "00012345";
    v[24] = "001";
    return v;
}

DevBytes EjIndexEntry(uint16_t document) {
    // Eleven bytes: the five key bytes, the document number big-endian, then four zero bytes;
    // EjIndexEnd makes a filler of the same size.
    return {0x12,
            0x34,
            0x56,
            0x78,
            0x90,
            static_cast<uint8_t>(document >> 8),
            static_cast<uint8_t>(document),
            0,
            0,
            0,
            0};
}

DevBytes EjIndexEnd(uint8_t fill) {
    return DevBytes(11, fill);
}

DevBytes EjLine(std::string_view text) {
    DevBytes line(32, 0);
    std::copy_n(text.begin(), std::min<size_t>(text.size(), 32), line.begin());
    return line;
}

DevBytes EjRecord(uint16_t document, bool continues, std::span<const uint8_t> printed) {
    // The 4-byte head, then the data: key, document number, flag, printed lines, 32 unprinted bytes.
    constexpr size_t kHead = 4;
    DevBytes record;
    record.reserve(kHead + 66 + printed.size() + 32);
    // The zero-filled 66-byte fixed area sits right after the head; the key starts at 0, the
    // document number at 9 and 10 and the flag at 12, all counted from the start of the data.
    record.resize(kHead + 66, 0);
    std::copy_n("\x12\x34\x56\x78\x90", 5, record.begin() + kHead);
    record[kHead + 9] = static_cast<uint8_t>(document >> 8);
    record[kHead + 10] = static_cast<uint8_t>(document);
    record[kHead + 12] = continues ? 0x04 : 0x00;
    record.insert(record.end(), printed.begin(), printed.end());
    record.insert(record.end(), 32, 0xAB);
    // The length counts the data only, not the head: two printed lines of 32 bytes give 66 + 64 +
    // 32 = 162, written as 00 00 A2 into bytes 1 to 3 while byte 0 stays zero.
    const auto length = static_cast<uint32_t>(record.size() - kHead);
    record[1] = static_cast<uint8_t>(length >> 16);
    record[2] = static_cast<uint8_t>(length >> 8);
    record[3] = static_cast<uint8_t>(length);
    return record;
}

} // namespace torvaej::ejw

namespace torvaej::ejw {

TStreamRun OnMemoryStreams(std::span<const uint8_t> input,
                           const std::function<bool(std::FILE*, std::FILE*)>& convert,
                           bool withOutput) {
    // The copy gives fmemopen a writable buffer that lives until the stream is closed.
    DevBytes bytes(input.begin(), input.end());
    // A memory stream cannot be empty; an empty input reads from nowhere instead.
    std::FILE* in =
        bytes.empty() ? std::fopen("/dev/null", "rb") : fmemopen(bytes.data(), bytes.size(), "rb");
    char* buffer = nullptr;
    size_t size = 0;
    // open_memstream sets buffer and size only when the stream is flushed or closed, so the output
    // is read after fclose and the buffer freed after that.
    std::FILE* out = withOutput ? open_memstream(&buffer, &size) : nullptr;
    // Failing to open either stream ends the process instead of returning a result; when
    // withOutput is false, convert receives a null pointer as out.
    if (in == nullptr || (withOutput && out == nullptr)) std::abort();
    TStreamRun run;
    run.ok = convert(in, out);
    std::fclose(in);
    if (out != nullptr) {
        std::fclose(out);
        run.out.assign(buffer, size);
        std::free(buffer);
    }
    return run;
}

DevBytes ProgramImage(size_t size) {
    DevBytes image(size);
    for (size_t i = 0; i < size; ++i)
        image[i] = static_cast<uint8_t>(i * 7 + i / 256 + 1);
    // The two bytes form 0x1234 little-endian, four bytes before the end.
    if (size >= 8192) image[size - 4] = 0x34, image[size - 3] = 0x12;
    return image;
}

} // namespace torvaej::ejw
