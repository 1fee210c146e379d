#pragma once
// The journal image with error-correcting codes: every 512 bytes of record
// data carry three ECC bytes that locate and repair one flipped bit. The
// converter turns such an image into a plain record file.
//
// Image: records from offset 0, each an 8-byte protected length, the data,
// then one protected triple of ECC bytes per 512-byte block (the last block
// counted as padded with zeros). Bytes 20-39 of the file are the image
// header. Output: 4 zero bytes and that header, then per record its length
// as 8 upper-case hexadecimal digits and its (corrected) data.

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>

#include "devicelib/convfile.h"

namespace torvaej {

inline constexpr size_t kEccBlockSize = 512;
// The converter holds one record's ECC area in 512 bytes: 64 triples.
inline constexpr size_t kEccMaxBlocks = 64;
inline constexpr int32_t kEccMaxRecord = static_cast<int32_t>(kEccMaxBlocks * kEccBlockSize);
inline constexpr size_t kEccHeaderOffset = 20;
inline constexpr size_t kEccHeaderSize = 20;

using TEccBytes = std::array<uint8_t, 3>;
using TEccBlock = std::span<const uint8_t, kEccBlockSize>;

// A 3-byte value stored twice in 8 bytes, each copy behind a check byte that
// makes its group of four even: the first copy unless its group is odd.
TEccBytes PickCopy(std::span<const uint8_t, 8> triple);
// The three ECC bytes of a block.
TEccBytes ComputeEcc(TEccBlock block);
// Repairs the one flipped data bit the difference points at. True when the
// codes agree or one bit was repaired; false (block untouched) otherwise,
// which includes a fault in the stored code itself.
bool CorrectBlock(std::span<uint8_t, kEccBlockSize> block, const TEccBytes& stored,
                  const TEccBytes& computed);

class TECCControl : public TFileConversion {
public:
    // Total 512-byte units of the input and records converted so far.
    using TConversionFn = std::function<void(int32_t total, int32_t done)>;
    // Index of a record holding a block that could not be repaired (or whose
    // code the file lacks), once per block; the block is written as read.
    using TRecordFn = std::function<void(int32_t record)>;

    std::string Source, Target;
    int64_t StartOffset = 0;
    TConversionFn OnConversion; // either may be empty
    TRecordFn OnRecord;

    // Converts Source into Target (created or replaced). False when Source
    // cannot be read up to its header, when a file cannot be opened or
    // written, or at a record longer than kEccMaxRecord, which is rejected
    // with the records before it written and the output closed; the message
    // says which.
    TResult Convert();
    // The same on open streams; in must be seekable.
    TResult Convert(std::FILE* in, std::FILE* out);
    // Records written by the last conversion.
    int32_t Converted() const { return converted_; }

private:
    bool Stream(std::FILE* in, std::FILE* out);
    void Conversion(int32_t total, int32_t done) const;

    int32_t converted_ = 0;
};

} // namespace torvaej
