#pragma once
// Device data files for the conversion tests, fuzz seeds and benchmarks:
// error-corrected journal images, fiscal memory files and raw journal dumps.

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "devicelib/ecc.h"

namespace torvaej::ejw {

using DevBytes = std::vector<uint8_t>;

// ---- Error-corrected journal image.
// The value twice, each copy behind an even-parity check byte.
DevBytes ProtectedTriple(const TEccBytes& value);
// Length head, data and one ECC triple per 512-byte block.
void AppendEccRecord(DevBytes& image, std::span<const uint8_t> data);
// Eight bytes 0xFF: the end of the record stream.
void AppendEccEnd(DevBytes& image);

// ---- Fiscal memory file: one 203-byte record, each field its text padded
// with zero bytes (cut to the field's width).
DevBytes FmRecord(const std::array<std::string, 25>& values);
// A plausible record: amounts as ten digits, the rest as short texts.
std::array<std::string, 25> FmSampleValues(int seed);

// ---- Raw journal dump.
// Index entry for a document (key bytes 12 34 56 78 90).
DevBytes EjIndexEntry(uint16_t document);
DevBytes EjIndexEnd(uint8_t fill); // 0xFF or 0xEE
// One 32-byte printed line: the text, zero padded.
DevBytes EjLine(std::string_view text);
// A record: the 4-byte head and the data, whose printed area is printed
// (lines and markers as they are) followed by 32 unprinted bytes.
DevBytes EjRecord(uint16_t document, bool continues, std::span<const uint8_t> printed);

} // namespace torvaej::ejw

namespace torvaej::ejw {

// Runs convert on a stream reading input and one collecting the output (a
// null stream when withOutput is false): convert's result and what it wrote.
struct TStreamRun {
    bool ok = false;
    std::string out;
};
TStreamRun OnMemoryStreams(std::span<const uint8_t> input,
                           const std::function<bool(std::FILE* in, std::FILE* out)>& convert,
                           bool withOutput = true);

// A program image of size bytes with a pattern that gives every block its
// own content; from 8192 bytes on it announces 0x1234 (bytes 34 12 at size-4).
DevBytes ProgramImage(size_t size);

} // namespace torvaej::ejw
