// The conversions and the firmware download through the loaded library:
// the C callbacks reach the host, null callbacks are allowed, and the
// download hands the line back to the controller.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "mainwindow/devicelibrary.h"
#include "tests/support/devimages.h"
#include "tests/support/testfolders.h"
#include "tools/devsim/devsim.h"

namespace torvaej {
namespace {

namespace fs = std::filesystem;
using ejw::DevBytes;

// Each callback appends every call, so the tests can compare the exact sequence. These are globals
// shared by all tests of the fixture, which is why SetUp clears them.
std::vector<std::pair<int32_t, int32_t>> gConversions;
std::vector<int32_t> gProgress;
std::vector<std::string> gStatus;

void OnConversion(int32_t total, int32_t done) {
    gConversions.emplace_back(total, done);
}
void OnProgress(int32_t n) {
    gProgress.push_back(n);
}
// The arguments are joined as message|total|status|current, which is not the parameter order: "Not
// a valid file!|100|0|0" means total 100, status 0, current 0.
void OnStatus(int32_t total, int32_t current, int32_t status, const char* message) {
    gStatus.push_back(std::string(message) + "|" + std::to_string(total) + "|" +
                      std::to_string(status) + "|" + std::to_string(current));
}

// The bytes become the file content unchanged, since the string is built byte for byte from the
// vector.
void Write(const fs::path& path, const DevBytes& bytes) {
    ejw::WriteFileText(path, std::string(bytes.begin(), bytes.end()));
}

class LibraryConversions : public ::testing::Test {
protected:
    void SetUp() override {
        // Every test goes through the loaded library, so a library that did not load stops the
        // test here and prints its status message.
        ASSERT_TRUE(lib_.Loaded()) << lib_.Status().message;
        dir_ = ejw::ScratchFolderForTest("lib");
        gConversions.clear();
        gProgress.clear();
        gStatus.clear();
    }
    // Builds a path in this test's scratch folder. The temporary string lives to the end of the
    // full expression, which covers the library call that gets its c_str().
    std::string At(const char* name) const { return (dir_ / name).string(); }

    TDeviceLibrary lib_;
    fs::path dir_;
};

TEST_F(LibraryConversions, EccImage) {
    DevBytes good(300, 0x5A), damaged(700, 0xA5);
    DevBytes image;
    ejw::AppendEccRecord(image, good);
    // Both flipped offsets below are counted from here: the size after the first record plus 8.
    // They land past the first record, inside the 700-byte block of 0xA5.
    const size_t at = image.size() + 8;
    ejw::AppendEccRecord(image, damaged);
    ejw::AppendEccEnd(image);
    image[at + 3] ^= 0x01;   // one bit: repaired
    image[at + 600] ^= 0x81; // two bits in block 1: reported
    Write(dir_ / "image.bin", image);
    ASSERT_TRUE(
        lib_.ECCConvert(OnConversion, OnProgress, At("image.bin").c_str(), At("out.bin").c_str()));
    // The total is 3 at every call, done counts up to 3, and the final pair is reported twice.
    EXPECT_EQ(gConversions,
              (std::vector<std::pair<int32_t, int32_t>>{{3, 1}, {3, 2}, {3, 3}, {3, 3}}));
    EXPECT_EQ(gProgress, (std::vector<int32_t>{1}));
    const std::string out = ejw::ReadFileText(dir_ / "out.bin");
    // The output is a 24-byte head, then for each block an 8-character hex length followed by its
    // data: 24 + 8 + 300 + 8 + 700 = 1040 bytes.
    ASSERT_EQ(out.size(), 24u + 8 + 300 + 8 + 700);
    // 300 is 0x12C, written as 8 hex digits at offset 24. The second length sits at 24 + 8 + 300 =
    // 332 and reads 0x2BC, which is 700.
    EXPECT_EQ(out.substr(24, 8), "0000012C");
    EXPECT_EQ(out.substr(332, 8), "000002BC");
    // The second block's data starts at 332 + 8 = 340. Its byte 3 is back to 0xA5 after the
    // one-bit flip.
    EXPECT_EQ(static_cast<uint8_t>(out[340 + 3]), 0xA5);

    // Without callbacks, and without a source.
    EXPECT_TRUE(lib_.ECCConvert(nullptr, nullptr, At("image.bin").c_str(), At("out2.bin").c_str()));
    // With both callbacks null the output is byte for byte the same, so the callbacks do not
    // change the result.
    EXPECT_EQ(ejw::ReadFileText(dir_ / "out2.bin"), out);
    EXPECT_FALSE(lib_.ECCConvert(nullptr, nullptr, At("none.bin").c_str(), At("out3.bin").c_str()));
    // Null paths give false instead of a crash.
    EXPECT_FALSE(lib_.ECCConvert(nullptr, nullptr, nullptr, nullptr));
}

TEST_F(LibraryConversions, JournalTextAndFiscalMemory) {
    DevBytes dump = ejw::EjIndexEntry(7);
    for (const DevBytes& part : {ejw::EjIndexEntry(8), ejw::EjIndexEnd(0xFF), DevBytes(20, 0),
                                 ejw::EjRecord(7, false, ejw::EjLine("seven")),
                                 ejw::EjRecord(8, false, ejw::EjLine("eight"))})
        dump.insert(dump.end(), part.begin(), part.end());
    Write(dir_ / "ej.bin", dump);
    ASSERT_TRUE(
        lib_.TransEJHexToTxt(OnConversion, OnProgress, At("ej.bin").c_str(), At("ej.txt").c_str()));
    // Only the records' text reaches the file, each line ended by CR LF. Here the progress
    // callback fires once and the conversion callback never does.
    EXPECT_EQ(ejw::ReadFileText(dir_ / "ej.txt"), "seven\r\neight\r\n");
    EXPECT_EQ(gProgress, (std::vector<int32_t>{1}));
    EXPECT_TRUE(gConversions.empty());

    // EnvGuard restores LC_ALL when the test ends. The C locale makes the decimal separator the
    // dot that the expected table text contains.
    ejw::EnvGuard all("LC_ALL");
    setenv("LC_ALL", "C", 1);
    std::array<std::string, 25> values = ejw::FmSampleValues(1);
    // This field is expected in the table as "    123.45": the stored digits with two decimals,
    // right-aligned to ten characters.
    values[4] = "0000012345";
    Write(dir_ / "fm.bin", ejw::FmRecord(values));
    ASSERT_TRUE(lib_.ExtractFmDataToText(At("fm.bin").c_str(), At("fm.txt").c_str()));
    const std::string table = ejw::ReadFileText(dir_ / "fm.txt");
    EXPECT_NE(table.find("\t241130\t    123.45\t"), std::string::npos) << table;
    EXPECT_FALSE(lib_.ExtractFmDataToText(nullptr, At("fm2.txt").c_str()));
}

TEST_F(LibraryConversions, FirmwareDownloadHandsTheLineBack) {
    const DevBytes image = ejw::ProgramImage(4352);
    Write(dir_ / "image.bin", image);
    // The download needs an open controller. Without one it returns -1 and never calls the status
    // callback.
    EXPECT_EQ(lib_.DownLoadProgram(At("image.bin").c_str(), OnStatus), -1)
        << "the controller is not open";
    EXPECT_TRUE(gStatus.empty());

    TSimOptions o;
    o.udp = false;
    // The simulator's loader is the first kLoaderSize bytes of the same image.
    o.loader.assign(image.begin(), image.begin() + kLoaderSize);
    TDeviceSim sim(o);
    ASSERT_TRUE(sim.Start()) << sim.Error();
    lib_.Config(2000, 2, 115200, 0, sim.PtyPath().c_str(), "");
    lib_.Open();
    ASSERT_TRUE(lib_.Active());
    // 0 means success. Exactly two status lines arrive, and afterwards the controller is open
    // again, so the line was handed back.
    EXPECT_EQ(lib_.DownLoadProgram(At("image.bin").c_str(), OnStatus), 0);
    EXPECT_EQ(gStatus, (std::vector<std::string>{"Download Program... |1|2|1",
                                                 "Download Program complete|1|1|1"}));
    EXPECT_TRUE(sim.LastFirmware().match);
    EXPECT_TRUE(lib_.Active()) << "the controller is open again";

    // A file that is no image is reported, and the controller is back as well.
    gStatus.clear();
    Write(dir_ / "short.bin", DevBytes(100, 1));
    // A 100-byte file still returns 0. It gives one status line whose total is the file's size,
    // and the controller stays open.
    EXPECT_EQ(lib_.DownLoadProgram(At("short.bin").c_str(), OnStatus), 0);
    EXPECT_EQ(gStatus, (std::vector<std::string>{"Not a valid file!|100|0|0"}));
    EXPECT_TRUE(lib_.Active());
    lib_.Close();
    sim.Stop();
}

} // namespace
} // namespace torvaej
