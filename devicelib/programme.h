#pragma once
// Firmware download: wakes the cash register, connects with the download
// handshake, announces the image, pulses, sends the start block and then
// the image in 256-byte blocks from block 16 on, and closes with the
// checksum. Every step reports through the status event.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "devicelink/framelink.h"

namespace torvaej {

enum class TCommunicationMode { cmUDP, cmCOM };

// The record handed with every status event (one object, reused).
struct TUProgrammeEventAge {
    static constexpr int32_t kFailed = 0;
    static constexpr int32_t kComplete = 1;
    static constexpr int32_t kInProgress = 2;

    std::string Message;
    int32_t Status = kFailed;
    int32_t Total = 0;
    int32_t Current = 0;
};

class TUProgramme {
public:
    // Handshake Id that puts the register into its loader.
    static constexpr uint32_t kHandshakeId = 1234;
    static constexpr size_t kBlockSize = kFrameDataSize;
    // Blocks 0 to 15 hold the loader the register keeps; they are never sent.
    static constexpr size_t kFirstBlock = 16;
    static constexpr uint8_t kBlockCommand = 15;

    using TStatusEvent = std::function<void(TUProgramme& sender, const TUProgrammeEventAge& e)>;

    TUProgramme();
    ~TUProgramme();
    TUProgramme(const TUProgramme&) = delete;
    TUProgramme& operator=(const TUProgramme&) = delete;

    TCommunicationMode ComMode = TCommunicationMode::cmCOM; // serial is all there is
    TBaudRate BaudRate = TBaudRate::tbr9600;
    std::string CommName;
    int32_t Retrycount = 20;
    int32_t RetryInterval = 1500; // ms
    std::string FileName;
    TStatusEvent Onstatusevent;
    // A failed first block starts the conversation again from the wake-up,
    // at most this many times.
    int MaxRestarts = 3;
    // Lets the register's loader prepare for the image after the start block.
    std::chrono::milliseconds StartPause{350};

    bool Active() const { return active_; }
    // Opens the frame link with the settings above; Active tells whether it worked.
    void Open();
    void Close();
    // One download of FileName over the open link. A file that cannot be read
    // or is not a whole number of blocks (an empty one included) reports
    // "Not a valid file!". An image no longer than the loader sends no block
    // and reports 0 blocks. A restart after a failed first block reopens the
    // port; when that fails it reports "Open <port>fail!" as at the start.
    void Download();

    TDudeZEdeComm& Link() { return link_; }

private:
    void Status(std::string message, int32_t total, int32_t status, int32_t current);
    void Fail(const char* message, int32_t total);

    TDudeZEdeComm link_;
    TUProgrammeEventAge event_;
    bool active_ = false;
};

} // namespace torvaej
