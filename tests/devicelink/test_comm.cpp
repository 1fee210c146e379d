// The serial port against a pseudo-terminal peer.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>
#include <memory>
#include <thread>

#include "devicelink/comm.h"
#include "ejrecords/programfolder.h"
#include "tests/support/fakepeer.h"

namespace torvaej {
namespace {

using ejw::TFakePeer;

// The device side of a pseudo-terminal, reading what the port sends: the
// port opens Path().
std::unique_ptr<TFakePeer> PtyReader() {
    // The peer is started before it is returned, so the port can open Path() at once.
    auto peer = std::make_unique<TFakePeer>(TFakePeer::Wire::Pty);
    peer->Start();
    return peer;
}

TEST(SerialPort, PortNames) {
    EXPECT_EQ(ResolvePortName("COM1"), "/dev/ttyS0");
    EXPECT_EQ(ResolvePortName("COM12"), "/dev/ttyS11");
    EXPECT_EQ(ResolvePortName("\\\\.\\COM12"), "/dev/ttyS11");
    EXPECT_EQ(ResolvePortName("/dev/pts/7"), "/dev/pts/7");
    EXPECT_EQ(ResolvePortName("/dev/ttyUSB0"), "/dev/ttyUSB0");
    EXPECT_EQ(ResolvePortName("COMX"), "COMX");
}

TEST(SerialPort, OpenFailuresLeaveItClosed) {
    TNotificationSink sink;
    TComm port(sink);
    port.CommName = "/dev/no-such-port";
    try {
        port.OpenPort();
        FAIL() << "opened a missing port";
    } catch (const ECommsError& e) {
        EXPECT_STREQ(e.what(), "Error opening serial port");
    }
    EXPECT_FALSE(port.IsOpen());

    const std::string plain = ProgramPath("not-a-port");
    std::ofstream(plain) << "x";
    port.CommName = plain;
    try {
        port.OpenPort();
        FAIL() << "opened a plain file";
    } catch (const ECommsError& e) {
        // The trailing space is part of the expected message.
        EXPECT_STREQ(e.what(), "File handle is not a comm handle ");
    }
    EXPECT_FALSE(port.IsOpen());
    const uint8_t byte = 1;
    // A port whose open failed refuses to send.
    EXPECT_FALSE(port.SendBytes(&byte, 1)) << "closed";
    port.ClosePort(); // closing a closed port does nothing
}

TEST(SerialPort, BytesBothWaysInOrder) {
    const auto peer = PtyReader();
    TNotificationSink sink;
    TComm port(sink);
    port.CommName = peer->Path();
    port.SetSettings(LinkLineSettings(115200));
    std::vector<uint8_t> received;
    int blocks = 0, emptied = 0;
    // Data may arrive in several blocks, so the bytes are appended and the block count is only
    // checked to be at least one.
    port.OnReceiveData = [&](TComm&, const uint8_t* data, uint16_t length) {
        received.insert(received.end(), data, data + length);
        ++blocks;
    };
    port.OnSendDataEmpty = [&](TComm&) { ++emptied; };
    port.OpenPort();
    port.OpenPort(); // already open: nothing happens
    ASSERT_TRUE(port.IsOpen());

    // The device talks while the owner is busy: nothing is lost, order is kept.
    std::vector<uint8_t> sent(300);
    for (size_t i = 0; i < sent.size(); ++i)
        sent[i] = static_cast<uint8_t>(i * 7);
    // Both writes happen before the test waits, so the callback must deliver all 300 bytes in
    // order.
    peer->Write(std::vector<uint8_t>(sent.begin(), sent.begin() + 100));
    peer->Write(std::vector<uint8_t>(sent.begin() + 100, sent.end()));
    EXPECT_TRUE(
        sink.WaitFor(std::chrono::seconds(2), [&] { return received.size() >= sent.size(); }));
    EXPECT_EQ(received, sent);
    EXPECT_GE(blocks, 1);

    const uint8_t zero = 0;
    // A zero-length send is refused.
    EXPECT_FALSE(port.SendBytes(&zero, 0));
    const std::vector<uint8_t> frame = {0x02, 'A', 'B', 0x03, 0x00, 0xFF};
    ASSERT_TRUE(port.SendBytes(frame.data(), static_cast<uint16_t>(frame.size())));
    // Sends only the first two bytes, so the peer reads 6 + 2 = 8 bytes.
    ASSERT_TRUE(port.SendBytes(frame.data(), 2));
    EXPECT_EQ(peer->Read(frame.size() + 2),
              (std::vector<uint8_t>{0x02, 'A', 'B', 0x03, 0x00, 0xFF, 0x02, 'A'}));
    // The notice comes once the writer has drained its queue.
    EXPECT_TRUE(
        sink.WaitFor(std::chrono::seconds(2), [&] { return emptied > 0 && port.SendDataEmpty(); }));

    port.ClosePort();
    EXPECT_FALSE(port.IsOpen());
    EXPECT_FALSE(port.SendBytes(frame.data(), 1));
    port.OpenPort(); // a port opens again for the next conversation
    EXPECT_TRUE(port.IsOpen());
}

TEST(SerialPort, AHangUpIsReportedReleasesWaitersAndRefusesMore) {
    auto peer = PtyReader();
    TNotificationSink sink;
    TComm port(sink);
    port.CommName = peer->Path();
    int emptied = 0, fatal = 0;
    port.OnSendDataEmpty = [&](TComm&) { ++emptied; };
    port.OnFatalError = [&](TComm&) { ++fatal; };
    port.OpenPort();
    EXPECT_FALSE(port.Failed());
    // Destroying the peer closes the device side of the pseudo-terminal.
    peer.reset(); // the device side is gone: reads and writes fail
    EXPECT_TRUE(sink.WaitFor(std::chrono::seconds(5), [&] { return fatal > 0; }))
        << "the reader reports the hang-up";
    EXPECT_TRUE(port.Failed());
    const uint8_t byte = 0x55;
    bool refused = false;
    // The first blocks may still be taken; once the writer has failed, none is.
    const auto deadline = SteadyClock::now() + std::chrono::seconds(5);
    while (!refused && SteadyClock::now() < deadline) {
        // SendBytes may still accept bytes for a while after the hang-up; the loop retries every
        // 20 ms for up to 5 s until one is refused.
        refused = !port.SendBytes(&byte, 1);
        sink.WaitFor(std::chrono::milliseconds(20), [&] { return emptied > 0; });
    }
    EXPECT_TRUE(refused);
    EXPECT_GT(emptied, 0) << "a waiter for the sent notice is released";
    // After the failure the send queue counts as empty.
    EXPECT_TRUE(port.SendDataEmpty());
    port.ClosePort();
    EXPECT_FALSE(port.IsOpen());
}

TEST(SerialPort, WaitsEndAtTheDeadlineAndRunTheIdleHook) {
    // A static counter lets the hook lambda use it without a capture.
    static int idles = 0;
    SetIdleHook([] { ++idles; });
    TNotificationSink sink;
    const auto start = SteadyClock::now();
    // A predicate that never holds makes WaitFor return false only at the deadline, having run the
    // idle hook while it waited.
    EXPECT_FALSE(sink.WaitFor(std::chrono::milliseconds(50), [] { return false; }));
    EXPECT_GE(SteadyClock::now() - start, std::chrono::milliseconds(50));
    EXPECT_GT(idles, 0);
    SetIdleHook(nullptr);

    bool done = false;
    // The function posted from another thread runs while WaitFor waits, so done turns true in
    // time.
    std::thread poster([&] { sink.Post([&] { done = true; }); });
    EXPECT_TRUE(sink.WaitFor(std::chrono::seconds(5), [&] { return done; }));
    poster.join();
}

} // namespace
} // namespace torvaej
