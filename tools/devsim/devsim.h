#pragma once
// devsim: an emulated cash register. It answers the frame protocol, the
// fiscal printer link and the controller's command frames over a
// pseudo-terminal and over UDP, serves journal documents from a card folder,
// takes program downloads, and misbehaves on demand. Usable in-process from
// tests (Start/Stop) and as the devsim program.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "devicelib/ctlframe.h"
#include "devicelink/framelink.h"

namespace torvaej {

struct TSimFaults {
    bool silent = false;          // answers nothing at all
    uint8_t frameAnswer = 0x02;   // to frame-protocol frames: 0x02, busy 0x05, refuse 0x55
    int corruptPacket = 0;        // data packet k (1-based) goes out once with a wrong checksum
    int dropPacket = 0;           // data packet k is not sent the first time
    bool rcr = false;             // answers document requests with "RCR"
    int delayMs = 0;              // before every answer
    int stopAfterBlock = 0;       // after acknowledging program block k (1-based) of a
                                  // download, no frame-protocol frame is answered any more
    int refuseBlock = 0;          // program block frames with this argument (16 on) are refused
    uint32_t onlyHandshakeId = 0; // when set, a handshake with any other Id is refused
};

// The first 4096 bytes of a program image (blocks 0 to 15) are never sent:
// the device keeps its own copy, which takes part in the checksum.
inline constexpr size_t kLoaderSize = 4096;

// What the device made of the last program download (reset by every
// handshake with the download Id 1234).
struct TFirmwareResult {
    bool connected = false; // the download handshake was accepted
    bool announced = false;
    uint16_t announcement = 0;       // value of parameter 0
    bool pulsed = false;             // a pulse came after the announcement
    bool started = false;            // the start block 0x66 0xFE was taken
    std::vector<uint8_t> startBlock; // its 256 data bytes
    int blocks = 0;                  // program blocks taken, block 16 on
    size_t bytes = 0;                // program bytes taken, 256 a block
    uint16_t checksumComputed = 0;   // low 16 bits of the sum over loader and blocks
    uint16_t checksumAnnounced = 0;  // value of parameter 1
    bool finished = false;           // parameter 1 arrived
    bool match = false;              // ... and equalled checksumComputed
    std::vector<uint8_t> image;      // loader, then the blocks taken
};

struct TSimOptions {
    std::string cardFolder; // carrier folder (or a card root: its first carrier folder)
    std::string udpAddress = "127.0.0.2";
    uint16_t udpPort = 5011;
    bool udp = true;             // bind the UDP face
    bool pty = true;             // open the pseudo-terminal face
    int headerSize = 87;         // 87 for the first model, 97 for the others
    std::string fiscalCode;      // 13 characters; from the folder name when empty
    uint8_t deviceKind = 9;      // byte 8 of the info reply
    size_t packetSize = 480;     // raw journal bytes per data packet (before escapes)
    std::string traceFile;       // every exchange, in hex with times; none when empty
    std::vector<uint8_t> loader; // blocks 0 to 15 the device holds; zero-filled to kLoaderSize
    TSimFaults faults;
};

// One journal document as it lies on the card.
struct TSimDocument {
    int64_t number = 0;
    int32_t type = 0;
    std::string stamp; // yyMMddhhnn
    std::vector<uint8_t> record;
};

class TDeviceSim {
public:
    explicit TDeviceSim(TSimOptions options);
    ~TDeviceSim();
    TDeviceSim(const TDeviceSim&) = delete;
    TDeviceSim& operator=(const TDeviceSim&) = delete;

    // Loads the journal and opens the faces; false with Error() set.
    bool Start();
    void Stop();
    const std::string& PtyPath() const { return ptyPath_; }
    const std::string& Error() const { return error_; }

    // Changes the faults while running (from any thread); a device that
    // stopped answering after a block answers again.
    void SetFaults(const TSimFaults& faults);
    // Replaces the loader area (from any thread; takes effect at the next
    // download handshake).
    void SetLoader(std::vector<uint8_t> loader);

    // What the device saw, for tests.
    std::vector<std::string> Requests() const; // bodies of link requests, in order
    // Everything the host sent over the fiscal printer link, in order: request
    // bodies, and "ACK" / "NAK" for its control bytes.
    std::vector<std::string> HostSent() const;
    std::vector<std::vector<uint8_t>> CheckRecords() const;
    std::vector<std::string> Commands() const; // texts of controller commands taken, in order
    TFirmwareResult LastFirmware() const;
    int FramesReceived() const { return frames_; }
    int WakeBytes() const { return wakeBytes_; }
    size_t DocumentCount() const { return documents_.size(); }

    // The answer bodies for a request body (before packets and escapes).
    // Document requests: by number or by date, old form (NS/ND, TS/TD, AS/AD,
    // bounds of 8 or 10 digits) or new form (S/D, 10 digits, then N1, the
    // document type and the only-DPC flag). A date bound is compared with as
    // many leading digits of the document's yyMMddhhnn stamp as it has. The
    // only-DPC flag keeps the kinds of the short list: fiscal receipts and
    // non-fiscal documents (of the one type asked for, unless it is 0).
    std::vector<uint8_t> AnswerData(const std::string& body, bool& refuse);

private:
    enum class Face { Pty, Udp };
    struct Transfer {
        std::vector<std::vector<uint8_t>> packets; // escaped bodies
        size_t next = 0;                           // packet waiting for its acknowledgement
        bool endSent = false;                      // the end frame went out
        bool active = false;
        bool preparatory = false; // an NLEMA/TLEMA/ALEMA answer: the next one sends the rest
    };

    void Loop();
    void OnPtyBytes(const uint8_t* data, size_t n);
    void OnFrameProtocol(const std::vector<uint8_t>& wire, bool replyWanted);
    void OnLinkFrame(Face face, const std::vector<uint8_t>& frame);
    void OnControl(Face face, uint8_t control);
    void OnCommandFrame(Face face, std::span<const uint8_t> raw);
    // The acknowledgement of a frame-protocol command frame; moves a download on.
    uint8_t DownloadStep(const TFramePayload& payload, const TSimFaults& faults);
    void OnWakeByte();
    void SendCurrent(Face face);
    void Write(Face face, const std::vector<uint8_t>& bytes);
    void Trace(const char* direction, Face face, const uint8_t* data, size_t n);
    TSimFaults Faults() const;

    TSimOptions options_;
    std::vector<TSimDocument> documents_;
    std::vector<uint8_t> header_;
    int prepCount_ = 0;
    int master_ = -1, udp_ = -1, stopPipe_[2] = {-1, -1};
    int slaveHold_ = -1; // keeps the terminal side open between the host's conversations
    std::string ptyPath_, error_;
    std::thread thread_;
    mutable std::mutex mutex_;
    TSimFaults faults_;
    bool corruptDone_ = false, dropDone_ = false; // each spoils one packet once; guarded by mutex_
    std::vector<std::string> requests_, hostSent_;
    std::vector<std::vector<uint8_t>> checkRecords_;
    std::vector<std::string> commands_;
    // Download, guarded by mutex_.
    enum class Phase { Idle, Connected, Announced, Pulsed, Loading, Done };
    Phase phase_ = Phase::Idle;
    TFirmwareResult firmware_;
    uint32_t imageSum_ = 0;
    bool hung_ = false; // stopAfterBlock reached
    std::atomic<int> frames_{0}, wakeBytes_{0};
    std::vector<uint8_t> ptyBuffer_;
    std::map<Face, Transfer> transfers_;
    uint32_t hostAddress_ = 0;
    uint16_t hostPort_ = 0;
    FILE* trace_ = nullptr;
};

} // namespace torvaej
