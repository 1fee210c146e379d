/*
 * Drives a firmware download over the frame link and reports every step as a status event. Measure
 * reads the image once for its length, a 16-bit byte sum and the announcement value. Download then
 * wakes the register, handshakes, announces, pulses and sends a start block; it rereads each block
 * from the file as it goes out and ends by sending the checksum. Download checks only active_, so
 * Open must have succeeded first; the one event record is reused for every report.
 */
#include "devicelib/programme.h"

#include <algorithm>

#include "devicelib/convfile.h"
#include "devicelink/notify.h"

namespace torvaej {

namespace {

// The image with its announcement value and checksum; the blocks are read
// from the file as they go out, so any image size is fine.
struct TImage {
    TFilePtr file;
    int64_t length = 0;
    uint16_t announcement = 0;
    uint16_t checksum = 0;
};

// Expects a freshly opened file, because the sum starts at the current position. The sum wraps to
// 16 bits, so bytes totalling 70000 give checksum 4464. ferror tells a read failure apart from end
// of file.
bool Measure(TImage& image) {
    uint32_t sum = 0;
    std::array<uint8_t, 64 * 1024> buffer;
    int64_t length = 0;
    for (size_t got; (got = ReadSome(image.file.get(), buffer.data(), buffer.size())) > 0;) {
        for (size_t i = 0; i < got; ++i)
            sum += buffer[i];
        length += static_cast<int64_t>(got);
    }
    if (std::ferror(image.file.get())) return false;
    image.length = length;
    image.checksum = static_cast<uint16_t>(sum);
    // The announcement value: 16 bits, low byte first, 4 bytes before the end.
    uint8_t value[2] = {};
    if (length >= 4 && (std::fseek(image.file.get(), static_cast<long>(length - 4), SEEK_SET) != 0 ||
                        ReadSome(image.file.get(), value, 2) != 2))
        return false;
    // The bytes 0x34 then 0x12 give 0x1234; a file shorter than 4 bytes keeps 0.
    image.announcement = static_cast<uint16_t>(value[0] | value[1] << 8);
    return true;
}

// Used for reports only: sizes above INT32_MAX show as INT32_MAX instead of wrapping.
int32_t Clamped(int64_t value) {
    return static_cast<int32_t>(std::min<int64_t>(value, INT32_MAX));
}

} // namespace

TUProgramme::TUProgramme() : link_(kLibraryFrameLink) {}

TUProgramme::~TUProgramme() {
    // Any exception from Close is swallowed so that none leaves the destructor.
    try {
        Close();
    } catch (...) {
    }
}

// The settings are copied into the link on every call, so a reopen after a restart uses the
// current fields.
void TUProgramme::Open() {
    link_.CommName = CommName;
    link_.SetBaudRate(BaudRate);
    link_.SetRetryCount(Retrycount);
    link_.RetryInterval = RetryInterval;
    try {
        link_.OpenLink(); // a missing or busy port is reported by the link itself
        active_ = true;
    } catch (const ECommsError&) {
        active_ = false;
    }
}

void TUProgramme::Close() {
    active_ = false;
    link_.CloseLink();
}

void TUProgramme::Status(std::string message, int32_t total, int32_t status, int32_t current) {
    event_.Message = std::move(message);
    event_.Total = total;
    event_.Status = status;
    event_.Current = current;
    if (Onstatusevent) Onstatusevent(*this, event_);
}

void TUProgramme::Fail(const char* message, int32_t total) {
    link_.CloseLink();
    Status(message, total, TUProgrammeEventAge::kFailed, 0);
}

void TUProgramme::Download() {
    if (!active_) {
        Status("Open " + CommName + "fail!", 0, TUProgrammeEventAge::kFailed, 0);
        return;
    }
    TImage image;
    image.file = OpenForReading(FileName);
    // An empty file would have no announcement value to read; an unreadable
    // one must not leave the host without an answer.
    if (!image.file || !Measure(image) || image.length == 0 || image.length % kBlockSize != 0) {
        Status("Not a valid file!", Clamped(image.length), TUProgrammeEventAge::kFailed, 0);
        return;
    }
    const int32_t total = Clamped(image.length);
    // An 8192-byte image gives 32 - 16 = 16 blocks, numbered 16 to 31. A 4096-byte image gives 0,
    // so the loop is skipped and only the checksum goes out.
    const int64_t blocks =
        std::max<int64_t>(image.length / static_cast<int64_t>(kBlockSize) - kFirstBlock, 0);
    const int32_t count = Clamped(blocks);

    for (int restarts = 0;; ++restarts) {
        if (!link_.WakeUp()) return Fail("Wake up fail", total);
        if (!link_.Handshake(kHandshakeId, true)) return Fail("Connection fail", total);
        if (!link_.SendParam(0, image.announcement)) return Fail("Connection fail", total);
        if (!link_.Pulse()) return Fail("Pulse fail", total);
        link_.DataArea[0] = 0x66;
        link_.DataArea[1] = 0xFE;
        if (!link_.SendBlock(kBlockCommand, 0)) return Fail("Download Program fail", total);
        // The condition never ends the wait early, so the full StartPause always passes.
        link_.Sink().WaitFor(StartPause, [] { return false; });

        bool restart = false;
        for (int32_t i = 0; i < count; ++i) {
            link_.Sink().Drain();
            CallIdleHook();
            Status("Download Program... ", count, TUProgrammeEventAge::kInProgress, i + 1);
            const int64_t block = static_cast<int64_t>(kFirstBlock) + i;
            // Each block is sought afresh and read straight into the link's data area, so a
            // restart needs no rewinding.
            const bool read =
                std::fseek(image.file.get(), static_cast<long>(block * kBlockSize), SEEK_SET) ==
                    0 &&
                ReadSome(image.file.get(), link_.DataArea.data(), kBlockSize) == kBlockSize;
            // Arguments are 16 bits wide: an image past block 65535 cannot be addressed.
            if (read && block <= UINT16_MAX &&
                link_.SendBlock(kBlockCommand, static_cast<uint16_t>(block)))
                continue;
            link_.CloseLink();
            // Only a failed send of the first block leads to a restart; a read failure, or a
            // failure on any later block, ends the download. With MaxRestarts at 3, the first
            // block is tried at most four times.
            if (i == 0 && read && restarts < MaxRestarts) {
                restart = true;
                break;
            }
            Status("Download Program fail", count, TUProgrammeEventAge::kFailed, i + 1);
            return;
        }
        if (restart) {
            // The conversation begins again on a fresh line.
            Open();
            if (!active_)
                return Status("Open " + CommName + "fail!", 0, TUProgrammeEventAge::kFailed, 0);
            continue;
        }
        // The link is closed whether or not the checksum was accepted.
        const bool finished = link_.SendParam(1, image.checksum);
        link_.CloseLink();
        if (finished)
            Status("Download Program complete", count, TUProgrammeEventAge::kComplete, count);
        else
            Status("Disconnect fail", count, TUProgrammeEventAge::kFailed, 0);
        return;
    }
}

} // namespace torvaej
