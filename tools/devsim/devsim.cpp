#include "tools/devsim/devsim.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>

#include "devicelink/fplink.h"
#include "devicelink/framelink.h"
#include "ejrecords/cardfolders.h"
#include "ejrecords/sdcard.h"

namespace torvaej {

namespace {

constexpr uint8_t kStx = 0x02, kEtx = 0x03, kAck = 0x06, kNak = 0x15, kEscape = 0xDB;
constexpr uint8_t kFrameStart = 0x03, kFrameEnd = 0x04, kWakeByte = 0x66;
constexpr size_t kMaxLinkFrame = 4099;
constexpr size_t kInfoPart = 48;          // header bytes sent for INFO; LEMA sends the rest
constexpr size_t kMaxCommandFrame = 4096; // wire bytes between a controller frame's 0xC0 bytes

constexpr uint8_t kAccepted = 0x02, kRefused = 0x55;
constexpr uint8_t kHandshakeCommand = 0x0E, kParamCommand = 15;
constexpr uint32_t kDownloadId = 1234; // the handshake Id that opens a program download
constexpr uint16_t kFirstProgramBlock = 16;
constexpr uint8_t kStartMark[2] = {0x66, 0xFE};

// Every well-formed controller command is answered with this prefix and the
// command text as received: never empty (all a controller needs to take it
// as complete), and it shows the parameters crossed both escapes intact.
constexpr std::string_view kCommandReplyPrefix = "OK:";

uint32_t SumOf(std::span<const uint8_t> bytes) {
    uint32_t sum = 0;
    for (uint8_t b : bytes)
        sum += b;
    return sum;
}

uint32_t BcdId(const TFramePayload& p) {
    uint32_t id = 0;
    for (int k = 3; k >= 0; --k)
        id = id * 100 + (p[3 + k] >> 4) * 10 + (p[3 + k] & 0x0F);
    return id;
}

// 0x02 and 0x03 cannot travel inside a body: the host turns DB D2 / DB D3
// back, and DB DB into the escape byte itself.
std::vector<uint8_t> Escape(const uint8_t* data, size_t n) {
    std::vector<uint8_t> out;
    out.reserve(n + n / 8);
    for (size_t i = 0; i < n; ++i) {
        if (data[i] == kStx || data[i] == kEtx || data[i] == kEscape) {
            out.push_back(kEscape);
            out.push_back(data[i] == kStx ? 0xD2 : data[i] == kEtx ? 0xD3 : kEscape);
        } else {
            out.push_back(data[i]);
        }
    }
    return out;
}

bool Digits(const std::string& s, size_t from, size_t n) {
    if (s.size() < from + n) return false;
    for (size_t i = from; i < from + n; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

std::string Stamp(const TEJTDIndex& h) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d%02d%02d%02d%02d", h.year % 100, h.month % 100,
                  h.day % 100, h.hour % 100, h.min % 100);
    return text;
}

bool TypeMatches(int wanted, bool dpcOnly, int32_t type) {
    if (dpcOnly && type != 1 && type != 4 && type != 8) return false;
    if (wanted == 0) return true;
    if (wanted == 4) return type == 4 || type == 8;
    return type == wanted;
}

// A date bound of fewer digits than the stamp is a bound on its leading digits.
bool StampWithin(const std::string& stamp, const std::string& from, const std::string& to) {
    return stamp.compare(0, from.size(), from) >= 0 && stamp.compare(0, to.size(), to) <= 0;
}

} // namespace

TDeviceSim::TDeviceSim(TSimOptions options)
    : options_(std::move(options)), faults_(options_.faults) {
    options_.loader.resize(kLoaderSize, 0);
}

TDeviceSim::~TDeviceSim() {
    Stop();
}

void TDeviceSim::SetFaults(const TSimFaults& faults) {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_ = faults;
    corruptDone_ = dropDone_ = false;
    hung_ = false;
}

void TDeviceSim::SetLoader(std::vector<uint8_t> loader) {
    loader.resize(kLoaderSize, 0);
    std::lock_guard<std::mutex> lock(mutex_);
    options_.loader = std::move(loader);
}

std::vector<std::string> TDeviceSim::Commands() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
}

TFirmwareResult TDeviceSim::LastFirmware() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return firmware_;
}

TSimFaults TDeviceSim::Faults() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return faults_;
}

std::vector<std::string> TDeviceSim::Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

std::vector<std::string> TDeviceSim::HostSent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return hostSent_;
}

std::vector<std::vector<uint8_t>> TDeviceSim::CheckRecords() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return checkRecords_;
}

bool TDeviceSim::Start() {
    // The journal: every print-text record of the carrier folder, as stored.
    std::string folder = options_.cardFolder;
    if (!folder.empty()) {
        const std::vector<TCarrierFolder> found = FindCarrierFolders(folder);
        if (found.empty()) {
            error_ = folder + ": no folder with INDEX.HEX";
            return false;
        }
        folder = found.front().path;
        TFilesIndex index;
        index.LoadIndexFile(IndexFilePath(folder));
        TSdCardData card;
        card.PrintTextOnly = true;
        card.OnRecord = [&](const TEJTDIndex& h, ByteView record) {
            if (h.ejHead.ej_type == kPrintText)
                documents_.push_back({h.SNo, h.AType, Stamp(h), {record.begin(), record.end()}});
        };
        for (const TFilesItem& entry : index)
            card.ReadFile(DataFilePath(folder, entry.Z1Count));
        if (options_.fiscalCode.empty())
            options_.fiscalCode = std::filesystem::path(folder).filename().string().substr(0, 13);
    }
    header_.assign(static_cast<size_t>(std::max(options_.headerSize, 13)), 0);
    std::memcpy(header_.data(), options_.fiscalCode.data(),
                std::min<size_t>(13, options_.fiscalCode.size()));

    if (!options_.traceFile.empty()) trace_ = std::fopen(options_.traceFile.c_str(), "w");
    if (pipe2(stopPipe_, O_CLOEXEC) != 0) {
        error_ = "cannot create the stop pipe";
        return false;
    }
    if (options_.pty) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
            error_ = "cannot open a pseudo-terminal";
            return false;
        }
        ptyPath_ = ptsname(master_);
        // Without a holder of the other side, the master reports a hang-up on
        // every poll between the host's conversations.
        slaveHold_ = ::open(ptyPath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios tio{};
        if (tcgetattr(master_, &tio) == 0) { // the device side sees raw bytes
            cfmakeraw(&tio);
            tcsetattr(master_, TCSANOW, &tio);
        }
    }
    if (options_.udp) {
        udp_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        setsockopt(udp_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(options_.udpPort);
        if (udp_ < 0 || inet_pton(AF_INET, options_.udpAddress.c_str(), &addr.sin_addr) != 1 ||
            bind(udp_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            error_ =
                "cannot bind UDP " + options_.udpAddress + ":" + std::to_string(options_.udpPort);
            return false;
        }
    }
    thread_ = std::thread(&TDeviceSim::Loop, this);
    return true;
}

void TDeviceSim::Stop() {
    if (thread_.joinable()) {
        (void)!::write(stopPipe_[1], "x", 1);
        thread_.join();
    }
    for (int* fd : {&master_, &slaveHold_, &udp_, &stopPipe_[0], &stopPipe_[1]}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
    if (trace_) std::fclose(trace_);
    trace_ = nullptr;
}

void TDeviceSim::Trace(const char* direction, Face face, const uint8_t* data, size_t n) {
    if (!trace_) return;
    using namespace std::chrono;
    const double t = duration<double>(system_clock::now().time_since_epoch()).count();
    std::fprintf(trace_, "%.3f %s %s", t, face == Face::Pty ? "pty" : "udp", direction);
    for (size_t i = 0; i < n; ++i)
        std::fprintf(trace_, " %02x", data[i]);
    std::fprintf(trace_, "\n");
    std::fflush(trace_);
}

void TDeviceSim::Write(Face face, const std::vector<uint8_t>& bytes) {
    if (bytes.empty()) return;
    Trace("<<", face, bytes.data(), bytes.size());
    if (face == Face::Pty) {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
            if (n <= 0) return; // -1: nobody holds the other side any more
            done += static_cast<size_t>(n);
        }
    } else {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = hostAddress_;
        to.sin_port = hostPort_;
        sendto(udp_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
}

void TDeviceSim::Loop() {
    uint8_t buffer[4096];
    while (true) {
        pollfd fds[3] = {{stopPipe_[0], POLLIN, 0}, {master_, POLLIN, 0}, {udp_, POLLIN, 0}};
        const int ready = poll(fds, 3, -1);
        if (ready < 0 && errno != EINTR) break;
        if (fds[0].revents) break;
        if (master_ >= 0 && (fds[1].revents & POLLIN)) {
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n > 0) {
                Trace(">>", Face::Pty, buffer, static_cast<size_t>(n));
                OnPtyBytes(buffer, static_cast<size_t>(n));
            }
        }
        if (udp_ >= 0 && (fds[2].revents & POLLIN)) {
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n =
                recvfrom(udp_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n <= 0) continue;
            hostAddress_ = from.sin_addr.s_addr;
            hostPort_ = from.sin_port;
            Trace(">>", Face::Udp, buffer, static_cast<size_t>(n));
            if (n == 1 && (buffer[0] == kAck || buffer[0] == kNak))
                OnControl(Face::Udp, buffer[0]);
            else if (buffer[0] == kStx)
                OnLinkFrame(Face::Udp, std::vector<uint8_t>(buffer, buffer + n));
            else if (buffer[0] == ctlframe::kEnd)
                OnCommandFrame(Face::Udp, std::span<const uint8_t>(buffer, static_cast<size_t>(n)));
        }
    }
}

void TDeviceSim::OnPtyBytes(const uint8_t* data, size_t n) {
    ptyBuffer_.insert(ptyBuffer_.end(), data, data + n);
    size_t i = 0;
    auto& b = ptyBuffer_;
    while (i < b.size()) {
        const uint8_t c = b[i];
        if (c == kFrameStart) {
            // A frame-protocol frame: 301 bytes, top bit set in between.
            size_t k = 1;
            while (k < kFrameWireSize && i + k < b.size() && k < kFrameWireSize - 1 &&
                   (b[i + k] & 0x80))
                ++k;
            if (i + k >= b.size()) break; // wait for more
            if (k == kFrameWireSize - 1 && b[i + k] == kFrameEnd) {
                std::vector<uint8_t> wire(b.begin() + static_cast<long>(i),
                                          b.begin() + static_cast<long>(i + kFrameWireSize));
                // The program's link ends its frames with 0xFF and wants reply
                // frames; when that byte has not come in the same read, the
                // command decides (its request for the device info is command 0).
                const bool more = i + kFrameWireSize < b.size();
                const bool reply = more ? b[i + kFrameWireSize] == 0xFF : (wire[1] & 0x7F) == 0;
                i += kFrameWireSize + (more && reply ? 1 : 0);
                OnFrameProtocol(wire, reply);
                continue;
            }
            // Not a frame (an ETX of something else, or noise): drop the byte.
            ++i;
        } else if (c == kStx) {
            if (i + 1 < b.size() && b[i + 1] == 0xFF) { // the host's acknowledgement of a reply
                i += 2;
                continue;
            }
            // Request bodies are not escaped: a 0x03 inside one (a check record
            // holds raw bytes) is taken as the end only when the checksum agrees.
            size_t etx = i + 1;
            unsigned sum = kStx;
            bool whole = false, waiting = false;
            for (; etx - i < kMaxLinkFrame; ++etx) {
                if (etx + 1 >= b.size()) {
                    waiting = true; // the frame is not complete yet
                    break;
                }
                sum += b[etx];
                if (b[etx] == kEtx && ((sum + b[etx + 1]) & 0xFF) == 0) {
                    whole = true;
                    break;
                }
            }
            if (waiting) break;
            if (!whole) { // no end that fits: answer it as a broken frame
                Write(Face::Pty, {kNak});
                ++i;
                continue;
            }
            std::vector<uint8_t> frame(b.begin() + static_cast<long>(i),
                                       b.begin() + static_cast<long>(etx + 2));
            i = etx + 2;
            OnLinkFrame(Face::Pty, frame);
        } else if (c == ctlframe::kEnd) {
            // A controller frame: C0, sequence, AA 55, ..., C0; runs of C0 fill
            // the gaps. Its bytes may be anything, so it is cut out before the
            // other parsers see them. A C0 that ends what has come so far may
            // open a frame still on its way: it stays until the header shows.
            size_t j = i;
            while (j < b.size() && b[j] == ctlframe::kEnd)
                ++j;
            const size_t have = b.size() - j;
            if (have == 0) {
                i = j - 1;
                break;
            }
            const bool header = (have < 2 || b[j + 1] == 0xAA) && (have < 3 || b[j + 2] == 0x55);
            if (!header) { // fill, or something else follows
                i = j;
                continue;
            }
            if (have < 3) {
                i = j - 1;
                break;
            }
            size_t end = j;
            while (end < b.size() && b[end] != ctlframe::kEnd && end - j < kMaxCommandFrame)
                ++end;
            if (end - j >= kMaxCommandFrame) {
                i = j;
                continue;
            }
            if (end == b.size()) {
                i = j - 1;
                break;
            }
            OnCommandFrame(Face::Pty, std::span<const uint8_t>(b.data() + j - 1, end - j + 2));
            i = end;
        } else if (c == kAck || c == kNak) {
            OnControl(Face::Pty, c);
            ++i;
        } else {
            if (c == kWakeByte) {
                ++wakeBytes_;
                OnWakeByte();
            }
            ++i; // wake-up bursts, pulses and noise
        }
    }
    b.erase(b.begin(), b.begin() + static_cast<long>(i));
}

void TDeviceSim::OnFrameProtocol(const std::vector<uint8_t>& wire, bool replyWanted) {
    ++frames_;
    const TSimFaults f = Faults();
    TWireFrame frame{};
    std::copy(wire.begin(), wire.begin() + static_cast<long>(kFrameWireSize), frame.begin());
    TFramePayload payload{};
    if (!UnpackFrame(frame, payload) || f.silent) return; // a bad frame gets no answer
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (hung_) return;
    }
    if (f.delayMs) std::this_thread::sleep_for(std::chrono::milliseconds(f.delayMs));
    const uint8_t command = payload[0];
    if (command == kHandshakeCommand || !replyWanted) {
        Write(Face::Pty, {DownloadStep(payload, f)});
        return;
    }
    // A request of the program's link: a reply frame with the same command and argument.
    TFramePayload reply{};
    reply[0] = payload[0];
    reply[1] = payload[1];
    reply[2] = payload[2];
    if (command == 0) reply[3 + 8] = options_.deviceKind; // the device kind in the info reply
    const TWireFrame out = PackFrame(reply);
    Write(Face::Pty, std::vector<uint8_t>(out.begin(), out.end()));
}

std::vector<uint8_t> TDeviceSim::AnswerData(const std::string& body, bool& refuse) {
    refuse = false;
    const auto part = [&](bool first) {
        const size_t split = std::min(kInfoPart, header_.size());
        return first ? std::vector<uint8_t>(header_.begin(),
                                            header_.begin() + static_cast<long>(split))
                     : std::vector<uint8_t>(header_.begin() + static_cast<long>(split),
                                            header_.end());
    };
    if (body == "INFO") return part(true);
    if (body == "LEMA") return part(false);
    // Sent twice: the first answer holds the header's first part, the second
    // the rest. A request asked again after a failed transfer gets the same part.
    if (body == "NLEMA" || body == "TLEMA" || body == "ALEMA") return part(prepCount_ % 2 == 0);

    // Document requests: by number or by date, new and old forms.
    std::string from, to;
    bool byDate = false, dpcOnly = false;
    int docType = 0;
    if ((body[0] == 'S' || body[0] == 'D') && Digits(body, 1, 20)) {
        byDate = body[0] == 'D';
        from = body.substr(1, 10);
        to = body.substr(11, 10);
        // N1 (one digit, as the program sends 1), the type, the only-DPC flag.
        const std::string tail = body.substr(21);
        if (tail.size() >= 3) {
            docType = std::atoi(tail.substr(1, tail.size() - 2).c_str());
            dpcOnly = tail.back() == '1';
        }
    } else if (body.size() >= 2 && std::strchr("NTA", body[0]) &&
               (body[1] == 'S' || body[1] == 'D')) {
        byDate = body[1] == 'D';
        const size_t width = body.size() >= 24 ? 10 : 8;
        if (!Digits(body, 2, 2 * width)) return {};
        from = body.substr(2, width);
        to = body.substr(2 + width, width);
    } else if (body == "N") {
        std::vector<uint8_t> history(128, 0xFF); // one empty history record
        return history;
    } else if (body.size() >= 2 && body[0] == 0 && body[1] == 'F') {
        std::vector<uint8_t> status{'O', 'K', ':'}; // with the text asked about
        status.insert(status.end(), body.begin() + 2, body.end());
        return status;
    } else if ((body[0] == 'F' || body[0] == 'Z') && body.size() >= 13) {
        return std::vector<uint8_t>(236, 0x11); // one fiscal memory record
    } else {
        return {};
    }
    if (Faults().rcr) {
        refuse = true;
        return {};
    }
    std::vector<uint8_t> data;
    for (const TSimDocument& d : documents_) {
        const bool inRange =
            byDate ? StampWithin(d.stamp, from, to)
                   : (d.number >= std::atoll(from.c_str()) && d.number <= std::atoll(to.c_str()));
        if (inRange && TypeMatches(docType, dpcOnly, d.type))
            data.insert(data.end(), d.record.begin(), d.record.end());
    }
    return data;
}

void TDeviceSim::OnLinkFrame(Face face, const std::vector<uint8_t>& frame) {
    const TSimFaults f = Faults();
    if (f.silent) return;
    unsigned sum = 0;
    for (uint8_t b : frame)
        sum += b;
    if (frame.size() < 3 || frame[frame.size() - 2] != kEtx || (sum & 0xFF) != 0) {
        Write(face, {kNak});
        return;
    }
    const std::string body(frame.begin() + 1, frame.end() - 2);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(body);
        hostSent_.push_back(body);
        if (!body.empty() && body[0] == 'M') checkRecords_.emplace_back(body.begin(), body.end());
    }
    if (f.delayMs) std::this_thread::sleep_for(std::chrono::milliseconds(f.delayMs));
    Transfer& t = transfers_[face];
    t = Transfer{};
    t.active = true;
    t.preparatory = body == "NLEMA" || body == "TLEMA" || body == "ALEMA";
    if (!t.preparatory && body != "INFO" && body != "LEMA") prepCount_ = 0;
    bool refuse = false;
    const std::vector<uint8_t> data =
        body.empty() || body[0] == 'M' ? std::vector<uint8_t>{} : AnswerData(body, refuse);
    for (size_t at = 0; at < data.size(); at += options_.packetSize) {
        const size_t n = std::min(options_.packetSize, data.size() - at);
        t.packets.push_back(Escape(data.data() + at, n));
    }
    if (refuse) {
        t.packets.clear();
        t.endSent = true;
        Write(face, TEthFpComm::Frame(std::string_view("RCR")));
        return;
    }
    SendCurrent(face);
}

void TDeviceSim::SendCurrent(Face face) {
    Transfer& t = transfers_[face];
    if (t.next >= t.packets.size()) {
        t.endSent = true;
        Write(face, TEthFpComm::Frame(std::string_view()));
        return;
    }
    const int k = static_cast<int>(t.next) + 1;
    bool drop = false, corrupt = false;
    {
        // The faults and their done flags together: SetFaults changes both.
        std::lock_guard<std::mutex> lock(mutex_);
        drop = faults_.dropPacket == k && !std::exchange(dropDone_, true);
        corrupt = !drop && faults_.corruptPacket == k && !std::exchange(corruptDone_, true);
    }
    if (drop) return; // the host times out and asks again with a NAK
    std::vector<uint8_t> frame = TEthFpComm::Frame(std::span<const uint8_t>(t.packets[t.next]));
    if (corrupt) frame.back() ^= 0x5A;
    Write(face, frame);
}

void TDeviceSim::OnControl(Face face, uint8_t control) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hostSent_.push_back(control == kAck ? "ACK" : "NAK");
    }
    Transfer& t = transfers_[face];
    if (!t.active) return;
    if (control == kAck) {
        if (t.endSent) {
            t.active = false;
            if (t.preparatory) ++prepCount_;
            return;
        }
        ++t.next;
    } else if (t.endSent) {
        const TSimFaults f = Faults();
        Write(face, f.rcr ? TEthFpComm::Frame(std::string_view("RCR"))
                          : TEthFpComm::Frame(std::string_view()));
        return;
    }
    if (Faults().delayMs) std::this_thread::sleep_for(std::chrono::milliseconds(Faults().delayMs));
    SendCurrent(face);
}

uint8_t TDeviceSim::DownloadStep(const TFramePayload& p, const TSimFaults& f) {
    if (f.frameAnswer != kAccepted) return f.frameAnswer; // busy or refusing: nothing is taken in
    const uint8_t command = p[0];
    const uint16_t arg = static_cast<uint16_t>(p[1] | p[2] << 8);
    const uint16_t value = static_cast<uint16_t>(p[3] | p[4] << 8);
    std::lock_guard<std::mutex> lock(mutex_);
    if (command == kHandshakeCommand) {
        // Every handshake ends a download in progress; only the download Id
        // begins a new one (this is also how a host restarts after block 16).
        if (f.onlyHandshakeId != 0 && BcdId(p) != f.onlyHandshakeId) return kRefused;
        if (BcdId(p) != kDownloadId) {
            phase_ = Phase::Idle;
            return kAccepted;
        }
        phase_ = Phase::Connected;
        firmware_ = TFirmwareResult{};
        firmware_.connected = true;
        firmware_.image = options_.loader;
        imageSum_ = SumOf(firmware_.image);
        firmware_.checksumComputed = static_cast<uint16_t>(imageSum_);
        return kAccepted;
    }
    if (phase_ == Phase::Idle) return kAccepted; // the plain link: every frame is taken
    if (command != kParamCommand) return kRefused;

    const bool startMark = p[3] == kStartMark[0] && p[4] == kStartMark[1];
    if (arg == 0) {
        // Argument 0 carries both the announcement and the start block; the
        // pulse in between tells them apart.
        if (startMark &&
            (phase_ == Phase::Pulsed || (phase_ == Phase::Loading && firmware_.blocks == 0))) {
            phase_ = Phase::Loading;
            firmware_.started = true;
            firmware_.startBlock.assign(p.begin() + 3, p.end());
            return kAccepted;
        }
        if (startMark && phase_ == Phase::Announced)
            return kRefused; // no pulse: the loader is not listening
        if (phase_ != Phase::Connected && phase_ != Phase::Announced) return kRefused;
        phase_ = Phase::Announced;
        firmware_.announced = true;
        firmware_.announcement = value;
        return kAccepted;
    }
    if (arg == 1) {
        if (phase_ != Phase::Loading && phase_ != Phase::Done) return kRefused;
        firmware_.finished = true;
        firmware_.checksumAnnounced = value;
        firmware_.match = firmware_.checksumComputed == value;
        // A wrong checksum is refused on every repeat; the image is not taken.
        phase_ = firmware_.match ? Phase::Done : Phase::Loading;
        return firmware_.match ? kAccepted : kRefused;
    }
    if (arg < kFirstProgramBlock || phase_ != Phase::Loading || arg == f.refuseBlock)
        return kRefused;
    const size_t index = arg - kFirstProgramBlock;
    const size_t taken = static_cast<size_t>(firmware_.blocks);
    // The next block, or the last one again when its acknowledgement was lost.
    if (index > taken || index + 1 < taken) return kRefused;
    const size_t at = kLoaderSize + index * kFrameDataSize;
    if (index == taken) {
        firmware_.image.resize(at + kFrameDataSize);
        ++firmware_.blocks;
        firmware_.bytes += kFrameDataSize;
    } else {
        imageSum_ -= SumOf(std::span<const uint8_t>(firmware_.image).subspan(at, kFrameDataSize));
    }
    std::copy(p.begin() + 3, p.end(), firmware_.image.begin() + static_cast<long>(at));
    imageSum_ += SumOf(std::span<const uint8_t>(p).subspan(3));
    firmware_.checksumComputed = static_cast<uint16_t>(imageSum_);
    if (f.stopAfterBlock > 0 && firmware_.blocks >= f.stopAfterBlock) hung_ = true;
    return kAccepted;
}

void TDeviceSim::OnWakeByte() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (phase_ != Phase::Announced) return;
    phase_ = Phase::Pulsed;
    firmware_.pulsed = true;
}

void TDeviceSim::OnCommandFrame(Face face, std::span<const uint8_t> raw) {
    const TSimFaults f = Faults();
    if (f.silent) return;
    const std::optional<ctlframe::TDecoded> frame = ctlframe::Decode(raw);
    // As the device checks: the controller numbers its frames 1 to 99, and a
    // command starts with its two-character code. Anything else is not answered.
    if (!frame || frame->sequence < 1 || frame->sequence > 99 || frame->text.size() < 2) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        commands_.push_back(frame->text);
    }
    if (f.delayMs) std::this_thread::sleep_for(std::chrono::milliseconds(f.delayMs));
    std::string reply(kCommandReplyPrefix);
    reply += frame->text;
    Write(face, ctlframe::Encode(frame->sequence, reply));
}

} // namespace torvaej
