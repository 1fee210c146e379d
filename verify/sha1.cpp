#include "verify/sha1.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#define TORVAEJ_SHA1_X86 1
#include <cpuid.h>
#include <immintrin.h>
#endif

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

void CompressPortable(std::uint32_t* state, const unsigned char* blocks,
                      std::size_t count) noexcept {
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

#ifdef TORVAEJ_SHA1_X86

// The SHA instructions keep A (and E) in the highest lane, so state and message words are
// held in reverse lane order. Group G covers rounds 4G..4G+3 and m[G % 4] holds schedule
// words 4G..4G+3. Later words are built in step with the rounds, finishing one group ahead
// of use: W[G] = msg2(msg1(W[G-4], W[G-3]) ^ W[G-2], W[G-1]).
template <int G>
[[gnu::always_inline]] __attribute__((target("sha,sse4.1"))) inline void
ShaGroup(__m128i& abcd, __m128i (&e)[2], __m128i (&m)[4]) noexcept {
    __m128i& current = e[G % 2];
    __m128i& next = e[(G + 1) % 2];
    if constexpr (G == 0) {
        current = _mm_add_epi32(current, m[0]);
    } else {
        current = _mm_sha1nexte_epu32(current, m[G % 4]);
    }
    // The next group's E is this group's starting A, rotated; sha1nexte derives it from here.
    next = abcd;
    if constexpr (G >= 3 && G <= 18) {
        m[(G + 1) % 4] = _mm_sha1msg2_epu32(m[(G + 1) % 4], m[G % 4]);
    }
    abcd = _mm_sha1rnds4_epu32(abcd, current, G / 5);
    if constexpr (G >= 1 && G <= 16) {
        m[(G + 3) % 4] = _mm_sha1msg1_epu32(m[(G + 3) % 4], m[G % 4]);
    }
    if constexpr (G >= 2 && G <= 17) {
        m[(G + 2) % 4] = _mm_xor_si128(m[(G + 2) % 4], m[G % 4]);
    }
}

template <int... G>
[[gnu::always_inline]] __attribute__((target("sha,sse4.1"))) inline void
ShaGroups(__m128i& abcd, __m128i (&e)[2], __m128i (&m)[4],
          std::integer_sequence<int, G...>) noexcept {
    (ShaGroup<G>(abcd, e, m), ...);
}

__attribute__((target("sha,sse4.1"))) void
CompressShaExtensions(std::uint32_t* state, const unsigned char* blocks,
                      std::size_t count) noexcept {
    // Reverses all 16 bytes: big-endian words become native, and word 0 lands in the top lane.
    const __m128i reverse = _mm_set_epi64x(0x0001020304050607LL, 0x08090A0B0C0D0E0FLL);
    __m128i abcd =
        _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
    __m128i e[2] = {_mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0), _mm_setzero_si128()};

    for (; count != 0; --count, blocks += TSHA::BlockSize) {
        const __m128i abcdBefore = abcd;
        const __m128i eBefore = e[0];
        __m128i m[4];
        for (int i = 0; i < 4; ++i) {
            m[i] = _mm_shuffle_epi8(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * i)), reverse);
        }
        ShaGroups(abcd, e, m, std::make_integer_sequence<int, 20>{});
        // The last group left its starting ABCD in e[0]; that A, rotated, is the new E.
        e[0] = _mm_sha1nexte_epu32(e[0], eBefore);
        abcd = _mm_add_epi32(abcd, abcdBefore);
    }

    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
    state[4] = static_cast<std::uint32_t>(_mm_extract_epi32(e[0], 3));
}

bool CpuHasShaExtensions() noexcept {
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("sse4.1")) {
        return false;
    }
#if defined(__clang__)
    // clang 14 rejects "sha" as a feature name, so ask the CPU directly.
    unsigned eax = 0;
    unsigned ebx = 0;
    unsigned ecx = 0;
    unsigned edx = 0;
    return __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0 && (ebx & bit_SHA) != 0;
#else
    return __builtin_cpu_supports("sha") != 0;
#endif
}

#endif // TORVAEJ_SHA1_X86

using TCompressFn = void (*)(std::uint32_t*, const unsigned char*, std::size_t) noexcept;

bool ExtensionsAvailable() noexcept {
#ifdef TORVAEJ_SHA1_X86
    static const bool available = CpuHasShaExtensions();
    return available;
#else
    return false;
#endif
}

TCompressFn CompressFor(ESha1Backend backend) noexcept {
#ifdef TORVAEJ_SHA1_X86
    if (backend == ESha1Backend::ShaExtensions) {
        return &CompressShaExtensions;
    }
#endif
    (void)backend;
    return &CompressPortable;
}

TCompressFn DefaultCompress() noexcept {
    return CompressFor(ExtensionsAvailable() ? ESha1Backend::ShaExtensions
                                             : ESha1Backend::Portable);
}

// Null until first use (constant-initialised), so hashing during static initialisation of
// another file still finds a block function.
std::atomic<TCompressFn> ActiveCompress{nullptr};

TCompressFn Compressor() noexcept {
    TCompressFn fn = ActiveCompress.load(std::memory_order_relaxed);
    if (fn == nullptr) {
        fn = DefaultCompress();
        ActiveCompress.store(fn, std::memory_order_relaxed);
    }
    return fn;
}

} // namespace

bool Sha1BackendAvailable(ESha1Backend backend) noexcept {
    switch (backend) {
    case ESha1Backend::Portable:
        return true;
    case ESha1Backend::ShaExtensions:
        return ExtensionsAvailable();
    }
    return false;
}

ESha1Backend CurrentSha1Backend() noexcept {
    return Compressor() == &CompressPortable ? ESha1Backend::Portable
                                             : ESha1Backend::ShaExtensions;
}

bool SelectSha1Backend(ESha1Backend backend) noexcept {
    if (!Sha1BackendAvailable(backend)) {
        return false;
    }
    ActiveCompress.store(CompressFor(backend), std::memory_order_relaxed);
    return true;
}

void ResetSha1Backend() noexcept {
    ActiveCompress.store(DefaultCompress(), std::memory_order_relaxed);
}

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
    const TCompressFn compress = Compressor();

    if (PendingSize_ != 0) {
        const std::size_t take = std::min(BlockSize - PendingSize_, size);
        std::memcpy(Pending_.data() + PendingSize_, data, take);
        PendingSize_ += take;
        data += take;
        size -= take;
        if (PendingSize_ < BlockSize) {
            return;
        }
        compress(State_.data(), Pending_.data(), 1);
        PendingSize_ = 0;
    }

    // Whole blocks are hashed where they lie, without copying.
    const std::size_t blocks = size / BlockSize;
    if (blocks != 0) {
        compress(State_.data(), data, blocks);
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
    const TCompressFn compress = Compressor();
    std::array<std::uint32_t, 5> state = State_;
    std::array<unsigned char, BlockSize> block = Pending_;
    std::size_t used = PendingSize_;

    block[used++] = 0x80;
    constexpr std::size_t lengthAt = BlockSize - 8;
    if (used > lengthAt) {
        std::memset(block.data() + used, 0, BlockSize - used);
        compress(state.data(), block.data(), 1);
        used = 0;
    }
    std::memset(block.data() + used, 0, lengthAt - used);
    const std::uint64_t bits = TotalBytes_ * 8;
    StoreBigEndian32(block.data() + lengthAt, static_cast<std::uint32_t>(bits >> 32));
    StoreBigEndian32(block.data() + lengthAt + 4, static_cast<std::uint32_t>(bits));
    compress(state.data(), block.data(), 1);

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
