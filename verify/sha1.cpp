#include "verify/sha1.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

namespace torvaej {
namespace {

constexpr std::array<std::uint32_t, 5> InitialState = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu,
                                                       0x10325476u, 0xC3D2E1F0u};

// Byte assembly rather than a cast: the input has no alignment guarantee. Compilers turn this
// into a single load and byte swap.
inline std::uint32_t LoadBigEndian32(const unsigned char* p) noexcept {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

inline void StoreBigEndian32(unsigned char* p, std::uint32_t v) noexcept {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

// Each round is instantiated separately so that every index below is a constant: the five
// working words stay in registers and the roles a..e rotate by renaming instead of moving
// values. The message schedule is kept as a 16-word ring, expanded just in time.

template <std::size_t I>
[[gnu::always_inline]] inline void Round(std::uint32_t (&v)[5], std::uint32_t (&w)[16],
                                         const unsigned char* block) noexcept {
    constexpr std::size_t R = I % 5;
    std::uint32_t& a = v[(5 - R) % 5];
    std::uint32_t& b = v[(6 - R) % 5];
    std::uint32_t& c = v[(7 - R) % 5];
    std::uint32_t& d = v[(8 - R) % 5];
    std::uint32_t& e = v[(9 - R) % 5];

    std::uint32_t x;
    if constexpr (I < 16) {
        x = LoadBigEndian32(block + 4 * I);
    } else {
        x = std::rotl(w[(I + 13) & 15] ^ w[(I + 8) & 15] ^ w[(I + 2) & 15] ^ w[I & 15], 1);
    }
    w[I & 15] = x;

    std::uint32_t f;
    std::uint32_t k;
    if constexpr (I < 20) {
        f = d ^ (b & (c ^ d));
        k = 0x5A827999u;
    } else if constexpr (I < 40) {
        f = b ^ c ^ d;
        k = 0x6ED9EBA1u;
    } else if constexpr (I < 60) {
        // Majority; the two terms never share a set bit, so they may be added.
        f = (b & c) + (d & (b ^ c));
        k = 0x8F1BBCDCu;
    } else {
        f = b ^ c ^ d;
        k = 0xCA62C1D6u;
    }
    e += std::rotl(a, 5) + f + k + x;
    b = std::rotl(b, 30);
}

template <std::size_t... I>
[[gnu::always_inline]] inline void Rounds(std::uint32_t (&v)[5], std::uint32_t (&w)[16],
                                          const unsigned char* block,
                                          std::index_sequence<I...>) noexcept {
    (Round<I>(v, w, block), ...);
}

void Compress(std::uint32_t* state, const unsigned char* blocks, std::size_t count) noexcept {
    std::uint32_t v[5];
    std::uint32_t w[16];
    for (; count != 0; --count, blocks += TSHA::BlockSize) {
        std::memcpy(v, state, sizeof v);
        Rounds(v, w, blocks, std::make_index_sequence<80>{});
        // 80 rounds are a multiple of 5, so the words are back in their starting roles.
        for (int i = 0; i < 5; ++i) {
            state[i] += v[i];
        }
    }
}

} // namespace

void TSHA::Reset() noexcept {
    State_ = InitialState;
    PendingSize_ = 0;
    TotalBytes_ = 0;
}

void TSHA::Update(std::string_view data) noexcept {
    Feed(reinterpret_cast<const unsigned char*>(data.data()), data.size());
}

void TSHA::Update(std::span<const std::uint8_t> data) noexcept {
    Feed(reinterpret_cast<const unsigned char*>(data.data()), data.size());
}

void TSHA::Feed(const unsigned char* data, std::size_t size) noexcept {
    // An empty view may carry a null pointer, which memcpy must not see.
    if (size == 0) {
        return;
    }
    TotalBytes_ += size;

    if (PendingSize_ != 0) {
        const std::size_t take = std::min(BlockSize - PendingSize_, size);
        std::memcpy(Pending_.data() + PendingSize_, data, take);
        PendingSize_ += take;
        data += take;
        size -= take;
        if (PendingSize_ < BlockSize) {
            return;
        }
        Compress(State_.data(), Pending_.data(), 1);
        PendingSize_ = 0;
    }

    // Whole blocks are hashed where they lie, without copying.
    const std::size_t blocks = size / BlockSize;
    if (blocks != 0) {
        Compress(State_.data(), data, blocks);
        data += blocks * BlockSize;
        size -= blocks * BlockSize;
    }

    if (size != 0) {
        std::memcpy(Pending_.data(), data, size);
        PendingSize_ = size;
    }
}

std::array<std::uint8_t, TSHA::DigestSize> TSHA::Digest() const noexcept {
    // Pad a copy so that the object can go on taking data.
    std::array<std::uint32_t, 5> state = State_;
    std::array<unsigned char, BlockSize> block = Pending_;
    std::size_t used = PendingSize_;

    block[used++] = 0x80;
    constexpr std::size_t lengthAt = BlockSize - 8;
    if (used > lengthAt) {
        std::memset(block.data() + used, 0, BlockSize - used);
        Compress(state.data(), block.data(), 1);
        used = 0;
    }
    std::memset(block.data() + used, 0, lengthAt - used);
    const std::uint64_t bits = TotalBytes_ * 8;
    StoreBigEndian32(block.data() + lengthAt, static_cast<std::uint32_t>(bits >> 32));
    StoreBigEndian32(block.data() + lengthAt + 4, static_cast<std::uint32_t>(bits));
    Compress(state.data(), block.data(), 1);

    std::array<std::uint8_t, DigestSize> out{};
    for (std::size_t i = 0; i < state.size(); ++i) {
        StoreBigEndian32(out.data() + 4 * i, state[i]);
    }
    return out;
}

std::string TSHA::HexDigest() const {
    static constexpr char Hex[] = "0123456789ABCDEF";
    const auto digest = Digest();
    std::string text(2 * DigestSize, '0');
    for (std::size_t i = 0; i < DigestSize; ++i) {
        text[2 * i] = Hex[digest[i] >> 4];
        text[2 * i + 1] = Hex[digest[i] & 0x0F];
    }
    return text;
}

std::string SHA1Hex(std::string_view text) {
    TSHA sha;
    sha.Update(text);
    return sha.HexDigest();
}

} // namespace torvaej
