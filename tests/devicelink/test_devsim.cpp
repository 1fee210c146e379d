// The links against the emulated register, over a pseudo-terminal and UDP.
#include <gtest/gtest.h>

#include <filesystem>

#include "devicelink/fplink.h"
#include "devicelink/framelink.h"
#include "ejrecords/programfolder.h"
#include "ejrecords/rawfile.h"
#include "ejrecords/sdcard.h"
#include "tests/support/ejwriter.h"
#include "tools/devsim/devsim.h"

namespace torvaej {
namespace {

using namespace ejw;

// A carrier folder of one day: receipts 1-5, a non-fiscal document, the Z report.
std::string WriteCard() {
    const std::string folder = ProgramPath("devsim-card/XQZ55500012340001");
    std::filesystem::remove_all(ProgramPath("devsim-card"));
    MakeFolder(folder);
    DataFileBuilder file(3, DeviceId{});
    for (int i = 1; i <= 5; ++i) {
        Sale s;
        s.name = "Towar " + std::to_string(i);
        s.unitPrice = s.amount = i;
        file.AddReceipt(Stamp{24, 3, 1, 9, 10 + i}, i, {s});
    }
    file.AddNonFiscal(Stamp{24, 3, 1, 12, 0}, 6, 4, {"WPLATA"});
    ZReport z;
    z.z1 = 3;
    file.AddZReport(Stamp{24, 3, 1, 22, 0}, 7, z);
    WriteBytes(DataFilePath(folder, 3), file.bytes());
    IndexEntry e;
    e.z1 = 3;
    e.sno = 1;
    e.snoEnd = 7;
    WriteBytes(IndexFilePath(folder), IndexFile({e}));
    return folder;
}

class Emulated : public ::testing::Test {
protected:
    void SetUp() override {
        TSimOptions o;
        o.cardFolder = WriteCard();
        o.packetSize = 200;
        sim_ = std::make_unique<TDeviceSim>(o);
        ASSERT_TRUE(sim_->Start()) << sim_->Error();
        ASSERT_EQ(sim_->DocumentCount(), 7u);
    }
    void TearDown() override { sim_->Stop(); }

    TEthFpComm& Link(bool udp) {
        link_ = std::make_unique<TEthFpComm>();
        link_->ConnType = udp ? 1 : 0;
        link_->IP = "127.0.0.2";
        link_->CommName = sim_->PtyPath();
        link_->SetBaudRate(TBaudRate::tbr115200);
        link_->RetryInterval = 150;
        return *link_;
    }

    // Reads receipts from..to through the link the way a journal read does.
    TRawDecodeResult Read(TEthFpComm& link, const std::string& request) {
        const std::string file = ProgramPath("devsim-read.hex");
        link.OpenLink();
        const bool ok = link.ReadDocuments(file, request, 99) && TEthFpComm::UnescapeFile(file);
        link.CloseLink();
        EXPECT_TRUE(ok);
        return DecodeRawFile(file, 0);
    }

    std::unique_ptr<TDeviceSim> sim_;
    std::unique_ptr<TEthFpComm> link_;
};

TEST_F(Emulated, FrameProtocolHandshakeAndFaults) {
    TDudeZEdeComm link;
    link.CommName = sim_->PtyPath();
    link.RetryInterval = 100;
    link.OpenLink();
    EXPECT_TRUE(link.Handshake(12345678, false));
    EXPECT_TRUE(link.SendBlock(1, 16));

    TSimFaults busy;
    busy.frameAnswer = 0x05;
    sim_->SetFaults(busy);
    const int before = sim_->FramesReceived();
    EXPECT_FALSE(link.SendBlock(1, 17)) << "busy fails a command at once";
    EXPECT_EQ(sim_->FramesReceived() - before, 1);

    TSimFaults silent;
    silent.silent = true;
    sim_->SetFaults(silent);
    link.RetryInterval = 20;
    link.SetRetryCount(3);
    EXPECT_FALSE(link.SendBlock(1, 18));
    link.CloseLink();
}

TEST_F(Emulated, ProgramLinkReadsTheDeviceKind) {
    TDudeZEdeComm link(kProgramFrameLink);
    link.CommName = sim_->PtyPath();
    link.FixedWait = std::chrono::milliseconds(200);
    link.OpenLink();
    ASSERT_TRUE(link.Handshake(1234, false));
    ASSERT_TRUE(link.ReadInfo());
    EXPECT_EQ(link.DataArea[8], 9);
    link.CloseLink();
}

TEST_F(Emulated, UdpReadByNumberGivesTheCardsDocuments) {
    TEthFpComm& link = Link(true);
    std::vector<int32_t> progress;
    link.OnProgress = [&](int32_t n) { progress.push_back(n); };
    const TRawDecodeResult r = Read(link, "S0000000002000000000410");
    ASSERT_EQ(r.status, TRawDecodeResult::Status::Ok) << r.message;
    EXPECT_EQ(r.fiscalCode, "XQZ5550001234");
    EXPECT_EQ(r.records, 3) << "receipts 2, 3 and 4";
    const auto has = [&](const std::string& part) {
        for (const std::string& l : r.lines)
            if (l.find(part) != std::string::npos) return true;
        return false;
    };
    EXPECT_TRUE(has("Towar 2"));
    EXPECT_TRUE(has("Towar 4"));
    EXPECT_FALSE(has("Towar 5"));
    EXPECT_FALSE(progress.empty());
    const std::vector<std::string> requests = sim_->Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0], "INFO");
    EXPECT_EQ(requests[1], "LEMA");
}

TEST_F(Emulated, SerialReadByDateWithSpoiledPackets) {
    TSimFaults faults;
    faults.corruptPacket = 2;
    faults.dropPacket = 3;
    sim_->SetFaults(faults);
    TEthFpComm& link = Link(false);
    ASSERT_TRUE(link.WakeDevice());
    const TRawDecodeResult r = Read(link, "D240301000024030123590");
    ASSERT_EQ(r.status, TRawDecodeResult::Status::Ok) << r.message;
    EXPECT_EQ(r.records, 7) << "every document of the day, type 0 = all";
    EXPECT_EQ(sim_->FramesReceived(), 1) << "the wake-up handshake";
}

TEST_F(Emulated, RefusedReadFails) {
    TSimFaults rcr;
    rcr.rcr = true;
    sim_->SetFaults(rcr);
    TEthFpComm& link = Link(true);
    link.OpenLink();
    EXPECT_FALSE(link.ReadDocuments(ProgramPath("devsim-refused.hex"), "S0000000001000000000510", 99));
    link.CloseLink();
}

TEST_F(Emulated, CheckDataRecordsReachTheDevice) {
    TEthFpComm& link = Link(true);
    link.OpenLink();
    const std::vector<uint8_t> record = {'M', 0x31, 0xFF, 0x01, 0x30};
    EXPECT_TRUE(link.SendRecord(record));
    link.CloseLink();
    const auto records = sim_->CheckRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0], record);
}

} // namespace
} // namespace torvaej
