#pragma once
// The device's command set: 62 fixed rows, each a two-character code sent at
// the start of the command text, with a description for the item list.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace torvaej {

struct ROpCode {
    int32_t Id;                   // command number of Execute
    int32_t Extra;                // reported with the items, never interpreted
    std::string_view Code;        // sent first in the command text
    std::string_view Description; // reported with the items
    uint8_t Flag;                 // 1 in every row; unused
    uint8_t ReplyMode;            // 1: complete once the reply parses to a non-empty text
};

inline constexpr size_t kOpCodeCount = 62;
extern const std::array<ROpCode, kOpCodeCount> kOpCodes;

// The row with this Id (Ids are unique; 54 has none); null when absent.
const ROpCode* FindOpCode(int32_t id);

} // namespace torvaej
