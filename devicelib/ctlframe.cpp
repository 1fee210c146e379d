/*
 * Packs a command text into the controller's wire frame and unpacks one again. Encode adds
 * sequence, header and checksum and escapes the bytes; Decode reverses that and checks what it
 * got.
 */
#include "devicelib/ctlframe.h"

namespace torvaej::ctlframe {

uint8_t Checksum(std::span<const uint8_t> bytes) {
    uint8_t sum = 0;
    // The sum wraps at 8 bits: for sequence 1 and text A, 01+AA+55+41 = 0x141 keeps 0x41, whose
    // complement BE ends the frame.
    for (uint8_t b : bytes) sum = static_cast<uint8_t>(sum + b);
    return static_cast<uint8_t>(~sum);
}

std::vector<uint8_t> Encode(uint8_t sequence, std::string_view text) {
    std::vector<uint8_t> frame{sequence, kHeader1, kHeader2};
    frame.insert(frame.end(), text.begin(), text.end());
    frame.push_back(Checksum(frame));
    std::vector<uint8_t> wire{kEnd};
    wire.reserve(frame.size() + frame.size() / 8 + 4);
    for (uint8_t b : frame) {
        if (b == kEnd) wire.insert(wire.end(), {kEsc, kEscEnd});
        else if (b == kEsc) wire.insert(wire.end(), {kEsc, kEscEsc});
        else wire.push_back(b);
    }
    // The example goes out as C0 01 AA 55 41 BE C0 C0 C0.
    wire.insert(wire.end(), {kEnd, kEnd, kEnd});
    return wire;
}

std::optional<TDecoded> Decode(std::span<const uint8_t> raw) {
    if (raw.size() <= 6) return std::nullopt;
    std::vector<uint8_t> frame;
    frame.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        const uint8_t b = raw[i];
        if (b == kEnd) continue;
        if (b != kEsc) {
            frame.push_back(b);
            continue;
        }
        // An escape byte that is the last byte has nothing to undo.
        if (i + 1 >= raw.size()) return std::nullopt;
        const uint8_t next = raw[++i];
        if (next == kEscEnd) frame.push_back(kEnd);
        else if (next == kEscEsc) frame.push_back(kEsc);
        else return std::nullopt;
    }
    // Four bytes is the shortest frame: sequence, two header bytes and checksum, with empty text.
    if (frame.size() < 4 || frame[1] != kHeader1 || frame[2] != kHeader2) return std::nullopt;
    if (frame.back() != Checksum(std::span<const uint8_t>(frame).first(frame.size() - 1))) return std::nullopt;
    return TDecoded{frame[0], std::string(frame.begin() + 3, frame.end() - 1)};
}

} // namespace torvaej::ctlframe
