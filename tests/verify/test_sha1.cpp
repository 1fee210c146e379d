/*
 * Tests the SHA-1 code, both the one-shot SHA1Hex and the incremental TSHA, against published
 * digests and against OpenSSL's SHA-1, once for each block-function backend. The parameterized
 * Sha1 suite selects a backend in SetUp, skips it when the CPU lacks it, and resets the choice in
 * TearDown, because the selection is global state that every test here shares. The inputs cover
 * padding lengths, bytes above 0x7F, random and very large data, every split point, buffer
 * alignment and digests read partway through. The Sha1Backend tests check the default choice,
 * switching and resetting, and a digest carried across backend switches.
 */
#include "verify/sha1.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <memory>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace torvaej {

// Names the backend in failure messages; found by argument lookup, so outside the unnamed
// namespace.
static void PrintTo(ESha1Backend backend, std::ostream* out) {
    *out << (backend == ESha1Backend::Portable ? "Portable" : "ShaExtensions");
}

namespace {

// Two uppercase hex digits per byte, high nibble first, to match SHA1Hex's output.
std::string UpperHex(const unsigned char* bytes, std::size_t size) {
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        text += Hex[bytes[i] >> 4];
        text += Hex[bytes[i] & 0x0F];
    }
    return text;
}

// OpenSSL as the reference, fed incrementally so that very long inputs need no copy.
class TOracle {
public:
    // The context is freed by EVP_MD_CTX_free when the oracle is destroyed; failures are recorded
    // without stopping the test.
    TOracle() : Ctx_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
        EXPECT_NE(Ctx_, nullptr);
        EXPECT_EQ(EVP_DigestInit_ex(Ctx_.get(), EVP_sha1(), nullptr), 1);
    }
    void Update(std::string_view data) {
        EXPECT_EQ(EVP_DigestUpdate(Ctx_.get(), data.data(), data.size()), 1);
    }
    // Finalizes the context, so each oracle gives one digest; md is sized to the largest digest
    // and then cut to the size OpenSSL reports, which is 20 for SHA-1.
    std::vector<unsigned char> Bytes() {
        std::vector<unsigned char> md(EVP_MAX_MD_SIZE);
        unsigned size = 0;
        EXPECT_EQ(EVP_DigestFinal_ex(Ctx_.get(), md.data(), &size), 1);
        md.resize(size);
        return md;
    }

private:
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> Ctx_;
};

// A one-shot reference digest in the same uppercase hex that SHA1Hex returns.
std::string OracleHex(std::string_view data) {
    TOracle oracle;
    oracle.Update(data);
    const auto md = oracle.Bytes();
    return UpperHex(md.data(), md.size());
}

// Fills size bytes from rng; the tests seed rng with fixed values, so every run uses the same
// inputs.
std::string RandomBytes(std::mt19937& rng, std::size_t size) {
    std::uniform_int_distribution<int> byte(0, 255);
    std::string s(size, '\0');
    for (char& c : s) {
        c = static_cast<char>(byte(rng));
    }
    return s;
}

// True only for exactly 40 characters from 0-9 and A-F; lowercase hex fails.
bool IsUpperHex40(const std::string& s) {
    if (s.size() != 40) {
        return false;
    }
    for (char c : s) {
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

// Every digest test runs once per block function; a backend the CPU lacks is skipped.
class Sha1 : public ::testing::TestWithParam<ESha1Backend> {
protected:
    void SetUp() override {
        // The backend selection is global, so it is switched before each test, and a refused
        // selection skips the test.
        if (!SelectSha1Backend(GetParam())) {
            GTEST_SKIP() << "backend not available on this CPU";
        }
        // Confirms the selection took effect, so that a pass really covers this backend.
        ASSERT_EQ(CurrentSha1Backend(), GetParam());
    }
    // Restores the default choice so that later tests, including the unparameterized ones, start
    // from it.
    void TearDown() override { ResetSha1Backend(); }
};

INSTANTIATE_TEST_SUITE_P(Backends, Sha1,
                         ::testing::Values(ESha1Backend::Portable, ESha1Backend::ShaExtensions),
                         [](const ::testing::TestParamInfo<ESha1Backend>& info) {
                             // Uses the PrintTo above, so the instances are named Portable and
                             // ShaExtensions.
                             return ::testing::PrintToString(info.param);
                         });

TEST_P(Sha1, PublishedDigests) {
    struct TCase {
        std::string Input;
        const char* Digest;
    };
    // The 56-byte and 112-byte inputs push the padding into an extra block, and the million 'a's
    // span many blocks.
    const TCase cases[] = {
        {"", "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"},
        {"abc", "A9993E364706816ABA3E25717850C26C9CD0D89D"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983E441C3BD26EBAAE4AA1F95129E5E54670F1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqr"
         "lmnopqrsmnopqrstnopqrstu",
         "A49B2446A02C645BF419F995B67091253A04A259"},
        {"The quick brown fox jumps over the lazy dog", "2FD4E1C67A2D28FCED849EE1BB76E7391B93EB12"},
        {std::string(1000000, 'a'), "34AA973CD4C4DAA4F61EEB2BDBAD27316534016F"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("length " + std::to_string(c.Input.size()));
        EXPECT_EQ(SHA1Hex(c.Input), c.Digest);
    }
}

// Up to 55 bytes the padding fits in the last block; from 56 on it spills into another one,
// and at a multiple of 64 it takes a block of its own.
TEST_P(Sha1, LengthsAroundPaddingBoundaries) {
    for (std::size_t length : {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 121, 127, 128, 129}) {
        SCOPED_TRACE("length " + std::to_string(length));
        std::string input(length, '\0');
        for (std::size_t i = 0; i < length; ++i) {
            // The bytes depend on both position and length, so neighbouring lengths do not share a
            // prefix; the all-'a' input of each length is checked too.
            input[i] = static_cast<char>('a' + (i * 7 + length) % 26);
        }
        EXPECT_EQ(SHA1Hex(input), OracleHex(input));
        EXPECT_EQ(SHA1Hex(std::string(length, 'a')), OracleHex(std::string(length, 'a')));
    }
}

// Text in a single-byte code page: bytes above 0x7F must not be sign-extended or converted.
TEST_P(Sha1, BytesAboveAscii) {
    // All 256 byte values, including those that are negative as a signed char.
    std::string allBytes;
    for (int b = 0; b < 256; ++b) {
        allBytes += static_cast<char>(b);
    }
    const std::string inputs[] = {
        allBytes,
        // "Zażółć gęślą jaźń" in a Central European code page.
        "Za\xBF\xF3\xB3\xE6 g\xEA\x9C\x6C\xB9 ja\x9F\xF1",
        std::string(200, '\xFF'),
        std::string(64, '\x80'),
    };
    for (const auto& input : inputs) {
        SCOPED_TRACE("length " + std::to_string(input.size()));
        EXPECT_EQ(SHA1Hex(input), OracleHex(input));
    }
}

TEST_P(Sha1, RandomInputsMatchOracle) {
    // A fixed seed gives the same 400 inputs on every run, with lengths from 0 to 2100 bytes.
    std::mt19937 rng(20240315);
    std::uniform_int_distribution<std::size_t> length(0, 2100);
    for (int i = 0; i < 400; ++i) {
        const std::string input = RandomBytes(rng, length(rng));
        SCOPED_TRACE("input " + std::to_string(i) + ", length " + std::to_string(input.size()));
        const std::string hex = SHA1Hex(input);
        EXPECT_TRUE(IsUpperHex40(hex)) << hex;
        EXPECT_EQ(hex, OracleHex(input));

        // Also compares the raw bytes from TSHA::Digest, not only the hex form.
        TSHA sha;
        sha.Update(input);
        TOracle oracle;
        oracle.Update(input);
        const auto expected = oracle.Bytes();
        const auto digest = sha.Digest();
        EXPECT_EQ(std::vector<unsigned char>(digest.begin(), digest.end()), expected);
    }
}

// Large inputs, both in one piece and fed in uneven pieces.
TEST_P(Sha1, LargeInputsMatchOracle) {
    std::mt19937 rng(77);
    // 1 MiB, then 3000017 and 16777221, which are 17 and 5 bytes past a multiple of 64.
    for (std::size_t size : {std::size_t{1} << 20, std::size_t{3000017}, std::size_t{16777221}}) {
        SCOPED_TRACE("size " + std::to_string(size));
        const std::string input = RandomBytes(rng, size);
        const std::string expected = OracleHex(input);
        EXPECT_EQ(SHA1Hex(input), expected);

        TSHA sha;
        // Pieces of 0 to 70000 bytes, so empty updates, pieces smaller than a block and pieces
        // much larger than a block all occur.
        std::uniform_int_distribution<std::size_t> piece(0, 70000);
        std::string_view rest = input;
        while (!rest.empty()) {
            const std::size_t n = std::min(piece(rng), rest.size());
            sha.Update(rest.substr(0, n));
            rest.remove_prefix(n);
        }
        EXPECT_EQ(sha.HexDigest(), expected);
    }
}

// Beyond 512 MiB the bit count no longer fits in 32 bits; the length field must carry it.
TEST_P(Sha1, LengthBeyond32BitBitCount) {
    std::mt19937 rng(5);
    const std::string chunk = RandomBytes(rng, std::size_t{1} << 20);
    const std::string tail = RandomBytes(rng, 37);
    TSHA sha;
    TOracle oracle;
    // 513 MiB is 513 × 2^23 = 4303355904 bits, which is past 2^32 = 4294967296.
    for (int i = 0; i < 513; ++i) {
        sha.Update(chunk);
        oracle.Update(chunk);
    }
    sha.Update(tail);
    oracle.Update(tail);
    const auto expected = oracle.Bytes();
    const auto digest = sha.Digest();
    EXPECT_EQ(std::vector<unsigned char>(digest.begin(), digest.end()), expected);
}

// However the input is cut, the digest is that of the whole.
TEST_P(Sha1, SplitAtEveryPositionEqualsOneShot) {
    std::mt19937 rng(11);
    for (std::size_t length : {1, 63, 64, 65, 130, 300}) {
        const std::string input = RandomBytes(rng, length);
        const std::string expected = OracleHex(input);
        // Every cut from 0 to length, including an empty first or second part.
        for (std::size_t cut = 0; cut <= length; ++cut) {
            TSHA sha;
            sha.Update(std::string_view(input).substr(0, cut));
            sha.Update(std::string_view(input).substr(cut));
            ASSERT_EQ(sha.HexDigest(), expected) << "length " << length << ", cut " << cut;
        }
    }

    const std::string input = RandomBytes(rng, 150);
    const std::string expected = OracleHex(input);
    const std::string_view view = input;
    // Every pair of cut points over 150 bytes: 151 × 152 / 2 = 11476 three-part splits.
    for (std::size_t first = 0; first <= view.size(); ++first) {
        for (std::size_t second = first; second <= view.size(); ++second) {
            TSHA sha;
            sha.Update(view.substr(0, first));
            sha.Update(view.substr(first, second - first));
            sha.Update(view.substr(second));
            ASSERT_EQ(sha.HexDigest(), expected) << "cuts " << first << ", " << second;
        }
    }

    TSHA byteByByte;
    // One byte per update, so no call ever brings in a whole block at once.
    for (char c : input) {
        byteByByte.Update(std::string_view(&c, 1));
    }
    EXPECT_EQ(byteByByte.HexDigest(), expected);
}

// Reading the digest pads a copy: the object keeps hashing, and reads are repeatable.
TEST_P(Sha1, ReadingDigestLeavesStateUsable) {
    std::mt19937 rng(3);
    // First parts on both sides of the 55/56 padding edge, plus an exact block.
    for (std::size_t firstLength : {0, 20, 55, 56, 64, 100}) {
        SCOPED_TRACE("first part " + std::to_string(firstLength));
        const std::string first = RandomBytes(rng, firstLength);
        const std::string second = RandomBytes(rng, 90);
        TSHA sha;
        sha.Update(first);
        const std::string early = sha.HexDigest();
        EXPECT_EQ(early, OracleHex(first));
        // A second read with no new input must give the same digest as the first.
        EXPECT_EQ(sha.HexDigest(), early);
        sha.Update(second);
        EXPECT_EQ(sha.HexDigest(), OracleHex(first + second));
    }
}

TEST_P(Sha1, ResetStartsNewDigest) {
    TSHA sha;
    sha.Update(std::string(100, 'x'));
    sha.Reset();
    sha.Update("abc");
    EXPECT_EQ(sha.HexDigest(), "A9993E364706816ABA3E25717850C26C9CD0D89D");

    // A reset after more than one block of input must give the empty-input digest.
    TSHA empty;
    empty.Update(std::string(70, 'y'));
    empty.Reset();
    EXPECT_EQ(empty.HexDigest(), "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
}

// Whole blocks are hashed straight from the caller's buffer, at whatever alignment it has.
TEST_P(Sha1, EveryBufferAlignmentMatchesOracle) {
    std::mt19937 rng(29);
    // Sixteen spare bytes, so that at every offset from 0 to 15 the longest input (1000 bytes)
    // still fits.
    const std::string backing = RandomBytes(rng, 16 + 1000);
    for (std::size_t length : {64, 128, 200, 1000}) {
        for (std::size_t offset = 0; offset < 16; ++offset) {
            const std::string_view input = std::string_view(backing).substr(offset, length);
            EXPECT_EQ(SHA1Hex(input), OracleHex(input)) << "length " << length << ", offset "
                                                        << offset;
        }
    }
}

TEST_P(Sha1, ByteSpanAndTextAgree) {
    // Bytes above 0x7F and CR LF, fed once as a byte span and once as text, must hash the same.
    const std::vector<std::uint8_t> bytes = {0x00, 0x7F, 0x80, 0xFF, 'P', 'L', 'N', 0x0D, 0x0A};
    TSHA fromBytes;
    fromBytes.Update(std::span<const std::uint8_t>(bytes));
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_EQ(fromBytes.HexDigest(), OracleHex(text));
    EXPECT_EQ(SHA1Hex(text), OracleHex(text));
}

// The choice made without a test override is the fastest the CPU offers, and the CPU check
// agrees with what the kernel reports.
TEST(Sha1Backend, DefaultFollowsCpu) {
    // Clears any override first, so the choice checked is the default.
    ResetSha1Backend();
    EXPECT_TRUE(Sha1BackendAvailable(ESha1Backend::Portable));
    const bool extensions = Sha1BackendAvailable(ESha1Backend::ShaExtensions);
    EXPECT_EQ(CurrentSha1Backend(),
              extensions ? ESha1Backend::ShaExtensions : ESha1Backend::Portable);

#if defined(__x86_64__) || defined(__i386__)
    // On Linux, the first flags line must list both sha_ni and sse4_1 for the kernel to agree with
    // the extensions check.
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    bool sawFlags = false;
    bool kernelSaysSha = false;
    while (std::getline(cpuinfo, line)) {
        if (line.rfind("flags", 0) == 0) {
            sawFlags = true;
            // A space is appended so that a flag at the very end of the line still matches " flag
            // ".
            kernelSaysSha = (line + ' ').find(" sha_ni ") != std::string::npos &&
                            (line + ' ').find(" sse4_1 ") != std::string::npos;
            break;
        }
    }
    // Without a readable flags line, the kernel comparison is skipped.
    if (sawFlags) {
        EXPECT_EQ(extensions, kernelSaysSha);
    }
#else
    // On other CPUs the extensions backend is expected to be unavailable.
    EXPECT_FALSE(extensions);
#endif
}

TEST(Sha1Backend, SelectionSwitchesAndResets) {
    ASSERT_TRUE(SelectSha1Backend(ESha1Backend::Portable));
    EXPECT_EQ(CurrentSha1Backend(), ESha1Backend::Portable);
    const bool extensions = SelectSha1Backend(ESha1Backend::ShaExtensions);
    EXPECT_EQ(extensions, Sha1BackendAvailable(ESha1Backend::ShaExtensions));
    // Accepted, the choice takes effect; refused, the previous one stays in force.
    EXPECT_EQ(CurrentSha1Backend(),
              extensions ? ESha1Backend::ShaExtensions : ESha1Backend::Portable);
    // After a reset the default is the extensions backend when it is available, which here equals
    // the last accepted selection either way.
    ResetSha1Backend();
    EXPECT_EQ(CurrentSha1Backend(),
              extensions ? ESha1Backend::ShaExtensions : ESha1Backend::Portable);
}

// A digest begun on one block function and finished on the other: both keep the same state.
TEST(Sha1Backend, SwitchingMidStreamKeepsDigest) {
    if (!Sha1BackendAvailable(ESha1Backend::ShaExtensions)) {
        GTEST_SKIP() << "SHA extensions not available on this CPU";
    }
    std::mt19937 rng(41);
    const std::string input = RandomBytes(rng, 1000);
    TSHA sha;
    // Slices of 300, 400 and 300 bytes; 300 is not a multiple of 64, so a partial block crosses
    // each switch.
    ASSERT_TRUE(SelectSha1Backend(ESha1Backend::Portable));
    sha.Update(std::string_view(input).substr(0, 300));
    ASSERT_TRUE(SelectSha1Backend(ESha1Backend::ShaExtensions));
    sha.Update(std::string_view(input).substr(300, 400));
    ASSERT_TRUE(SelectSha1Backend(ESha1Backend::Portable));
    sha.Update(std::string_view(input).substr(700));
    const std::string digest = sha.HexDigest();
    // Resets before the check, so a failing expectation cannot leave the override in place for
    // later tests.
    ResetSha1Backend();
    EXPECT_EQ(digest, OracleHex(input));
}

} // namespace
} // namespace torvaej
