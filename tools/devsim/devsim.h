#pragma once
// devsim: an emulated cash register. It answers the frame protocol and the
// fiscal printer link over a pseudo-terminal and over UDP, serves journal
// documents from a card folder, and misbehaves on demand. Usable in-process
// from tests (Start/Stop) and as the devsim program.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace torvaej {

struct TSimFaults {
    bool silent = false;       // answers nothing at all
    uint8_t frameAnswer = 0x02; // to frame-protocol frames: 0x02, busy 0x05, refuse 0x55
    int corruptPacket = 0;     // data packet k (1-based) goes out once with a wrong checksum
    int dropPacket = 0;        // data packet k is not sent the first time
    bool rcr = false;          // answers document requests with "RCR"
    int delayMs = 0;           // before every answer
};

struct TSimOptions {
    std::string cardFolder;            // carrier folder (or a card root: its first carrier folder)
    std::string udpAddress = "127.0.0.2";
    uint16_t udpPort = 5011;
    bool udp = true;                   // bind the UDP face
    bool pty = true;                   // open the pseudo-terminal face
    int headerSize = 87;               // 87 for the first model, 97 for the others
    std::string fiscalCode;            // 13 characters; from the folder name when empty
    uint8_t deviceKind = 9;            // byte 8 of the info reply
    size_t packetSize = 480;           // raw journal bytes per data packet (before escapes)
    std::string traceFile;             // every exchange, in hex with times; none when empty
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

    // Changes the faults while running (from any thread).
    void SetFaults(const TSimFaults& faults);

    // What the device saw, for tests.
    std::vector<std::string> Requests() const;          // bodies of link requests, in order
    std::vector<std::vector<uint8_t>> CheckRecords() const;
    int FramesReceived() const { return frames_; }
    int WakeBytes() const { return wakeBytes_; }
    size_t DocumentCount() const { return documents_.size(); }

    // The answer bodies for a request body (before packets and escapes).
    std::vector<uint8_t> AnswerData(const std::string& body, bool& refuse);

private:
    enum class Face { Pty, Udp };
    struct Transfer {
        std::vector<std::vector<uint8_t>> packets; // escaped bodies
        size_t next = 0;      // packet waiting for its acknowledgement
        bool endSent = false; // the end frame went out
        bool active = false;
    };

    void Loop();
    void OnPtyBytes(const uint8_t* data, size_t n);
    void OnFrameProtocol(const std::vector<uint8_t>& wire, bool replyWanted);
    void OnLinkFrame(Face face, const std::vector<uint8_t>& frame);
    void OnControl(Face face, uint8_t control);
    void SendCurrent(Face face);
    void Write(Face face, const std::vector<uint8_t>& bytes);
    void Trace(const char* direction, Face face, const uint8_t* data, size_t n);
    TSimFaults Faults() const;

    TSimOptions options_;
    std::vector<TSimDocument> documents_;
    std::vector<uint8_t> header_;
    int prepCount_ = 0;
    int master_ = -1, udp_ = -1, stopPipe_[2] = {-1, -1};
    std::string ptyPath_, error_;
    std::thread thread_;
    mutable std::mutex mutex_;
    TSimFaults faults_;
    bool corruptDone_ = false, dropDone_ = false; // each spoils one packet once
    std::vector<std::string> requests_;
    std::vector<std::vector<uint8_t>> checkRecords_;
    std::atomic<int> frames_{0}, wakeBytes_{0};
    std::vector<uint8_t> ptyBuffer_;
    std::map<Face, Transfer> transfers_;
    uint32_t hostAddress_ = 0;
    uint16_t hostPort_ = 0;
    FILE* trace_ = nullptr;
};

} // namespace torvaej
