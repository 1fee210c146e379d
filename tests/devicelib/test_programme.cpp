// Firmware download against the emulated register over a pseudo-terminal:
// the file checks, the conversation, the status events and the failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "devicelib/programme.h"
#include "tests/support/devimages.h"
#include "tests/support/testfolders.h"
#include "tools/devsim/devsim.h"

namespace torvaej {
namespace {

namespace fs = std::filesystem;
using ejw::DevBytes;

// One status event as copied by the fixture's handler. The defaulted == lets a whole event
// sequence be checked in one EXPECT_EQ.
struct TEvent {
    std::string message;
    int32_t total, status, current;
    bool operator==(const TEvent&) const = default;
};

// Lets gtest print the events of a failed comparison as readable fields.
std::ostream& operator<<(std::ostream& os, const TEvent& e) {
    return os << "{\"" << e.message << "\", total " << e.total << ", status " << e.status
              << ", current " << e.current << "}";
}

// The event sent as each block goes out. Status 2 is progress here; the tests expect 1 on
// completion and 0 on every failure.
TEvent Progress(int32_t total, int32_t current) {
    return {"Download Program... ", total, 2, current};
}

class Download : public ::testing::Test {
protected:
    // Each test gets its own simulator with UDP off. Its pseudo-terminal is the port the
    // programmer opens.
    void SetUp() override {
        TSimOptions o;
        o.udp = false;
        sim_ = std::make_unique<TDeviceSim>(o);
        ASSERT_TRUE(sim_->Start()) << sim_->Error();
        dir_ = ejw::ScratchFolderForTest("fw");
        programme_.CommName = sim_->PtyPath();
        // With five retries at 2000 ms, a silent register could hold a test for about ten seconds
        // per block. The fault tests shorten the interval from inside the event hook.
        programme_.Retrycount = 5;
        programme_.RetryInterval = 2000; // the register answers; seconds for a busy machine
        // The waits are the register's business, not what these tests look at.
        programme_.Link().WakeUpPause = std::chrono::milliseconds(20);
        programme_.StartPause = std::chrono::milliseconds(20);
        // The event is stored before onEvent_ runs, so a hook sees it at the back of events_. From
        // there it can change the link or the simulator before the next block is sent.
        programme_.Onstatusevent = [this](TUProgramme&, const TUProgrammeEventAge& e) {
            events_.push_back({e.Message, e.Total, e.Status, e.Current});
            if (onEvent_) onEvent_(events_.back());
        };
    }
    void TearDown() override { sim_->Stop(); }

    // Writes the image, lets the register hold its first 4096 bytes, downloads.
    void Run(const DevBytes& image, bool registerHoldsLoader = true) {
        const fs::path file = dir_ / "image.bin";
        ejw::WriteFileText(file, std::string(image.begin(), image.end()));
        // When false, the simulator keeps whatever loader it last held. This is how the checksum
        // test makes the register's sum differ from the image's. min() lets images shorter than
        // kLoaderSize serve whole as the loader.
        if (registerHoldsLoader)
            sim_->SetLoader(
                DevBytes(image.begin(),
                         image.begin() + static_cast<long>(std::min(image.size(), kLoaderSize))));
        RunFile(file.string());
    }
    // Open, Download and Close always run in this order and report nothing back. Each outcome
    // reaches the test only through the recorded status events.
    void RunFile(const std::string& file) {
        programme_.FileName = file;
        programme_.Open();
        programme_.Download();
        programme_.Close();
    }

    std::unique_ptr<TDeviceSim> sim_;
    fs::path dir_;
    TUProgramme programme_;
    std::vector<TEvent> events_;
    std::function<void(const TEvent&)> onEvent_;
};

// A rejected file yields exactly one event, whose total is the file's size (0 when missing). It
// never touches the port: no frames and no wake bytes over all four cases. 4352 is the smallest
// size that downloads in these tests.
TEST_F(Download, FilesThatAreNoImage) {
    const struct {
        const char* name;
        size_t size; // SIZE_MAX: no file at all
        int32_t total;
    } cases[] = {{"100 bytes", 100, 100},
                 {"one byte short", 4351, 4351},
                 {"empty", 0, 0},
                 {"missing", SIZE_MAX, 0}};
    for (const auto& c : cases) {
        events_.clear();
        if (c.size == SIZE_MAX)
            RunFile((dir_ / "missing.bin").string());
        else
            Run(DevBytes(c.size, 0x11), false);
        EXPECT_EQ(events_, (std::vector<TEvent>{{"Not a valid file!", c.total, 0, 0}})) << c.name;
    }
    EXPECT_EQ(sim_->FramesReceived(), 0);
    EXPECT_EQ(sim_->WakeBytes(), 0);
}

// 4352 bytes is the 4096-byte loader plus one block, hence totals of 1. The announcement is the
// little-endian word at size-4 (bytes 4348 and 4349). The announced checksum is the sum of every
// image byte kept to 16 bits.
TEST_F(Download, OneBlock) {
    const DevBytes image = ejw::ProgramImage(4352);
    Run(image);
    EXPECT_EQ(events_,
              (std::vector<TEvent>{Progress(1, 1), {"Download Program complete", 1, 1, 1}}));
    const TFirmwareResult fw = sim_->LastFirmware();
    EXPECT_TRUE(fw.connected && fw.pulsed && fw.started && fw.finished);
    EXPECT_EQ(fw.blocks, 1);
    EXPECT_EQ(fw.announcement, image[4348] | image[4349] << 8);
    EXPECT_EQ(fw.checksumAnnounced,
              static_cast<uint16_t>(std::accumulate(image.begin(), image.end(), 0u)));
    EXPECT_TRUE(fw.match) << "the register's sum over its loader and the blocks equals the image's";
    EXPECT_EQ(fw.image, image);
}

TEST_F(Download, SixteenBlocksAndTheAnnouncement) {
    const DevBytes image = ejw::ProgramImage(8192);
    // ProgramImage puts 0x34, 0x12 at size-4, so the register must announce 0x1234. The 4096
    // loader bytes subtracted from 8192 leave 16 blocks of 256.
    ASSERT_EQ(image[8188], 0x34);
    ASSERT_EQ(image[8189], 0x12);
    Run(image);
    ASSERT_EQ(events_.size(), 17u);
    for (int32_t i = 0; i < 16; ++i)
        EXPECT_EQ(events_[static_cast<size_t>(i)], Progress(16, i + 1));
    EXPECT_EQ(events_.back(), (TEvent{"Download Program complete", 16, 1, 16}));
    EXPECT_EQ(sim_->LastFirmware().announcement, 0x1234);
    EXPECT_TRUE(sim_->LastFirmware().match);
    EXPECT_EQ(sim_->LastFirmware().image, image);

    // Only the loader, or less: nothing to send but the checksum.
    for (const size_t size : {4096, 256}) {
        events_.clear();
        Run(ejw::ProgramImage(size));
        EXPECT_EQ(events_, (std::vector<TEvent>{{"Download Program complete", 0, 1, 0}})) << size;
        EXPECT_TRUE(sim_->LastFirmware().match) << size;
    }
}

// The start block is 0x66, 0xFE and 254 further bytes. After the first download they are zeros.
// The second download's start block carries the last 254 bytes of the first image, so this state
// survives between downloads.
TEST_F(Download, StartBlockCarriesWhatTheLastBlockLeft) {
    const DevBytes first = ejw::ProgramImage(4608), second = ejw::ProgramImage(4352);
    Run(first);
    DevBytes start = {0x66, 0xFE};
    start.resize(256, 0x00);
    EXPECT_EQ(sim_->LastFirmware().startBlock, start);
    Run(second);
    std::copy(first.end() - 254, first.end(), start.begin() + 2);
    EXPECT_EQ(sim_->LastFirmware().startBlock, start);
    EXPECT_TRUE(sim_->LastFirmware().match);
}

// A handshake answered with 0x55 fails at once. The event's total is then the file size, 4352, not
// a block count.
TEST_F(Download, RegisterRefusesOrStops) {
    TSimFaults refuse;
    refuse.frameAnswer = 0x55;
    sim_->SetFaults(refuse);
    Run(ejw::ProgramImage(4352));
    EXPECT_EQ(events_, (std::vector<TEvent>{{"Connection fail", 4352, 0, 0}}));
    EXPECT_EQ(sim_->FramesReceived(), 1) << "a refused handshake is not tried again";

    // stopAfterBlock 2 leaves block 3 unanswered. The hook shortens the retry interval only when
    // block 3's progress event arrives, so blocks 1 and 2 keep the long waits. The fail event
    // keeps current 3.
    TSimFaults stop;
    stop.stopAfterBlock = 2;
    sim_->SetFaults(stop);
    events_.clear();
    // Only the third block's waits go unanswered: they alone are short.
    onEvent_ = [&](const TEvent& e) {
        if (e.status == 2 && e.current == 3) programme_.Link().RetryInterval = 40;
    };
    Run(ejw::ProgramImage(8192));
    onEvent_ = nullptr;
    EXPECT_EQ(events_, (std::vector<TEvent>{Progress(16, 1),
                                            Progress(16, 2),
                                            Progress(16, 3),
                                            {"Download Program fail", 16, 0, 3}}));
    EXPECT_FALSE(sim_->LastFirmware().finished);
}

// AbortLink takes no arguments, so the link to stop is handed over through this pointer. It must
// be set before the hook is installed.
TDudeZEdeComm* gAbortedLink = nullptr;
void AbortLink() {
    gAbortedLink->Abort();
}

TEST_F(Download, WakeUpStoppedAndChecksumRefused) {
    // The host stops the wake-up from its idle hook (a cancel button would).
    gAbortedLink = &programme_.Link();
    SetIdleHook(AbortLink);
    Run(ejw::ProgramImage(4352));
    SetIdleHook(nullptr);
    EXPECT_EQ(events_, (std::vector<TEvent>{{"Wake up fail", 4352, 0, 0}}));
    EXPECT_EQ(sim_->FramesReceived(), 0);

    // The register holds another loader: the image's checksum is not its sum.
    events_.clear();
    // With a loader of 0x5A bytes and false passed to Run, the block still goes out. Only the
    // closing checksum is refused: "Disconnect fail" follows one progress event, with current
    // reset to 0.
    sim_->SetLoader(DevBytes(kLoaderSize, 0x5A));
    Run(ejw::ProgramImage(4352), false);
    EXPECT_EQ(events_, (std::vector<TEvent>{Progress(1, 1), {"Disconnect fail", 1, 0, 0}}));
    EXPECT_FALSE(sim_->LastFirmware().match);
}

// Each restart of the conversation sends a new Progress(1, 1). Clearing the faults on the third
// one lets that try succeed, giving three progress events before "complete".
TEST_F(Download, FailedFirstBlockStartsAgain) {
    TSimFaults refuseFirst;
    refuseFirst.refuseBlock = 16;
    sim_->SetFaults(refuseFirst);
    // The register takes the first block on the third try of the conversation.
    int tries = 0;
    onEvent_ = [&](const TEvent& e) {
        if (e.status == 2 && ++tries == 3) sim_->SetFaults({});
    };
    Run(ejw::ProgramImage(4352));
    EXPECT_EQ(events_, (std::vector<TEvent>{Progress(1, 1),
                                            Progress(1, 1),
                                            Progress(1, 1),
                                            {"Download Program complete", 1, 1, 1}}));
    EXPECT_TRUE(sim_->LastFirmware().match);

    // A register that never takes it: the restarts end.
    onEvent_ = nullptr;
    sim_->SetFaults(refuseFirst);
    events_.clear();
    const int before = sim_->FramesReceived();
    Run(ejw::ProgramImage(4352));
    // Each try gives one progress event, plus the final fail event. The six sends of the block
    // match one send and the Retrycount of 5 set in SetUp.
    const size_t tried = static_cast<size_t>(programme_.MaxRestarts) + 1;
    ASSERT_EQ(events_.size(), tried + 1);
    EXPECT_EQ(events_.back(), (TEvent{"Download Program fail", 1, 0, 1}));
    // Each try: handshake, announcement, start block, and the block six times.
    EXPECT_EQ(sim_->FramesReceived() - before, static_cast<int>(tried) * 9);
}

// The port name is a file path that is no terminal, so opening fails. The message has no space
// before "fail!", the totals are 0, and the programmer stays inactive.
TEST_F(Download, PortThatCannotBeOpened) {
    programme_.CommName = (dir_ / "no-such-tty").string();
    Run(ejw::ProgramImage(4352));
    EXPECT_FALSE(programme_.Active());
    EXPECT_EQ(events_, (std::vector<TEvent>{{"Open " + programme_.CommName + "fail!", 0, 0, 0}}));
}

} // namespace
} // namespace torvaej
