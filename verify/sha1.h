#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace torvaej {

// SHA-1 (FIPS 180-1 / 180-4). Receipts and daily reports carry the digest of their printed
// text as a control number, and verification recomputes it.
//
// One object serves one digest: feed it with Update() in as many pieces as convenient, then
// read the result. Reading does not disturb the state, so more data may follow and a later
// read covers everything fed so far.
class TSHA {
public:
    static constexpr std::size_t DigestSize = 20;
    static constexpr std::size_t BlockSize = 64;

    TSHA() noexcept { Reset(); }

    // Starts a new digest of the empty message.
    void Reset() noexcept;

    // Bytes are hashed as they are: no character conversion, no line-break handling.
    void Update(std::string_view data) noexcept;
    void Update(std::span<const std::uint8_t> data) noexcept;

    std::array<std::uint8_t, DigestSize> Digest() const noexcept;

    // H0..H4, 8 upper-case hex digits each: 40 characters.
    std::string HexDigest() const;

private:
    void Feed(const unsigned char* data, std::size_t size) noexcept;

    std::array<std::uint32_t, 5> State_{};
    std::array<unsigned char, BlockSize> Pending_{};
    std::size_t PendingSize_ = 0;
    std::uint64_t TotalBytes_ = 0;
};

// Digest of `text` as 40 upper-case hex characters, the form printed as a control number.
std::string SHA1Hex(std::string_view text);

// Block functions TSHA can run on. All give the same digests; they differ only in speed. By
// default the fastest one this CPU offers is chosen once, at first use.
enum class ESha1Backend {
    Portable,      // plain C++, any CPU
    ShaExtensions, // x86 SHA instructions
};

// Whether `backend` can run in this build on this CPU.
bool Sha1BackendAvailable(ESha1Backend backend) noexcept;

// The backend TSHA uses now.
ESha1Backend CurrentSha1Backend() noexcept;

// For tests only: make every TSHA use `backend` from now on, so that each block function can
// be checked on a CPU that would pick another one. Returns false and changes nothing if the
// backend is not available. Must not be called while other threads are hashing.
bool SelectSha1Backend(ESha1Backend backend) noexcept;

// For tests only: go back to the default choice.
void ResetSha1Backend() noexcept;

} // namespace torvaej
