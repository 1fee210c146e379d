#pragma once
// The device's side of a wire, for the link and controller tests: a
// pseudo-terminal whose other end the link opens, or a UDP socket where the
// device would be. One thread reads the wire; what it hears is kept as the
// blocks it read and as units (a test cuts the stream into its protocol's
// frames, or each block is one), handed to the test's hooks, and can be
// waited for.

#include <termios.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "devicelink/udp.h"

namespace torvaej::ejw {

using PeerBytes = std::vector<uint8_t>;

// How long a test waits for what the link must send: seconds, for a busy
// machine; only a failing test waits it out.
inline constexpr std::chrono::milliseconds kPeerWait{5000};

class TFakePeer;

// Where a UDP peer is bound.
struct TPeerUdpPlace {
    std::string address = "127.0.0.2";
    uint16_t port = kDeviceUdpPort;
    // Replies leave from a second socket on the same address, another port.
    bool answerFromElsewhere = false;
};

// What the reader does with what it reads; the hooks run on the peer's
// thread, after what was read is kept.
struct TPeerHooks {
    // Cuts the stream into units; called with each block as read, it keeps
    // what is left over for the next one. None: every block is a unit.
    std::function<std::vector<PeerBytes>(const PeerBytes& block)> cut = {};
    std::function<void(TFakePeer& peer, const PeerBytes& block)> onBlock = {};
    // index counts the units from 0.
    std::function<void(TFakePeer& peer, size_t index, const PeerBytes& unit)> onUnit = {};
};

class TFakePeer {
public:
    enum class Wire { Pty, Udp };
    using TUdpPlace = TPeerUdpPlace;
    using THooks = TPeerHooks;
    using Cutter = decltype(TPeerHooks::cut);
    // The reply to the index-th unit heard, or nothing.
    using Script = std::function<std::optional<PeerBytes>(size_t index, const PeerBytes& unit)>;

    explicit TFakePeer(Wire wire, TUdpPlace udp = {});
    ~TFakePeer();
    TFakePeer(const TFakePeer&) = delete;
    TFakePeer& operator=(const TFakePeer&) = delete;

    Wire Kind() const { return wire_; }
    // The terminal the link opens.
    const std::string& Path() const { return path_; }
    // The device's UDP address.
    const std::string& Address() const { return udp_.address; }

    // Starts the reader thread; once only.
    void Start(THooks hooks = {});
    // Starts it answering each unit with what the script gives.
    void Answer(Script script, Cutter cut = {});
    // Ends the reader thread, so nothing the hooks call outlives a link.
    void Stop();

    // To the terminal, or to the sender of the last datagram.
    void Write(const PeerBytes& bytes);
    // Takes the bytes not read yet, once count have come or the wait is over.
    PeerBytes Read(size_t count, std::chrono::milliseconds wait = kPeerWait);
    // The device goes away (a pulled cable): its side of the terminal closes
    // and the reader stops. Only from a hook, on the peer's own thread.
    void Hangup();

    // Waits until count units were heard (or the wait is over); returns them all.
    std::vector<PeerBytes> Heard(size_t count = 0, std::chrono::milliseconds wait = kPeerWait);
    size_t HeardCount();
    // Every byte read, in order.
    PeerBytes Raw();
    // True once count bytes were read.
    bool WaitForRaw(size_t count, std::chrono::milliseconds wait = kPeerWait);
    // The terminal's line speed when each block was read, and when each unit was whole.
    std::vector<speed_t> BlockSpeeds();
    std::vector<speed_t> UnitSpeeds();

    // The line speed the link set on the terminal (B0 once it is gone).
    speed_t LineSpeed() const;
    // The port the last datagram came from.
    uint16_t LastSourcePort();

    // Holds back what the link writes to the terminal until ReleaseHeldOutput,
    // the link's idle hook, finds the interval over.
    void HoldLinkOutput(std::chrono::milliseconds interval);
    static void ReleaseHeldOutput();
    static bool LinkOutputHeld();

    // A UDP socket bound to address:port (0: any port); the caller closes it.
    static int BindUdp(const std::string& address, uint16_t port);
    // One datagram from a foreign sender at fromAddress:fromPort.
    static void SendDatagram(const std::string& fromAddress, uint16_t fromPort,
                             const std::string& toAddress, uint16_t toPort, const PeerBytes& bytes);

private:
    void Loop();
    ssize_t ReadWire(uint8_t* buffer, size_t size);

    const Wire wire_;
    const TUdpPlace udp_;
    std::atomic<int> wireFd_{-1}; // -1 once hung up
    int slave_ = -1, elsewhere_ = -1, stop_[2] = {-1, -1};
    std::string path_;
    THooks hooks_;
    std::thread thread_;

    std::mutex mutex_;
    std::condition_variable heardChanged_;
    sockaddr_in replyTo_{};
    PeerBytes raw_;
    size_t readAt_ = 0;
    std::vector<PeerBytes> units_;
    std::vector<speed_t> blockSpeeds_, unitSpeeds_;
};

} // namespace torvaej::ejw
