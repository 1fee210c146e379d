#pragma once
// The controller's command frame, shared by the device library and the
// emulator. Frame: sequence, 0xAA, 0x55, text, checksum (complement of the
// 8-bit sum of everything before it); on the wire 0xC0, the frame with
// 0xC0 -> DB DC and 0xDB -> DB DD, then 0xC0 0xC0 0xC0.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace torvaej::ctlframe {

inline constexpr uint8_t kEnd = 0xC0, kEsc = 0xDB, kEscEnd = 0xDC, kEscEsc = 0xDD;
inline constexpr uint8_t kHeader1 = 0xAA, kHeader2 = 0x55;

struct TDecoded {
    uint8_t sequence = 0;
    std::string text;
};

uint8_t Checksum(std::span<const uint8_t> bytes);
std::vector<uint8_t> Encode(uint8_t sequence, std::string_view text);
// Every 0xC0 is skipped, escapes are undone, then header and checksum are
// checked; nullopt for 6 bytes or fewer, a broken escape, a wrong header or
// checksum. The sequence is returned unchecked.
std::optional<TDecoded> Decode(std::span<const uint8_t> raw);

} // namespace torvaej::ctlframe
