#include "devicelink/comm.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace torvaej {

namespace {

constexpr size_t kReadBlock = 2048;

speed_t SpeedOf(uint32_t baud) {
    switch (baud) {
    case 1200:
        return B1200;
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    case 230400:
        return B230400;
    default:
        return B9600;
    }
}

void CloseFd(int& fd) {
    if (fd >= 0) ::close(fd); // close reports nothing we could act on
    fd = -1;
}

} // namespace

std::string ResolvePortName(const std::string& name) {
    std::string n = name;
    if (n.rfind("\\\\.\\", 0) == 0) n = n.substr(4);
    if (n.size() > 3 && (n.compare(0, 3, "COM") == 0 || n.compare(0, 3, "com") == 0) &&
        n.find_first_not_of("0123456789", 3) == std::string::npos) {
        const int number = n.size() <= 8 ? std::stoi(n.substr(3)) : 0; // longer: not a COM number
        if (number >= 1) return "/dev/ttyS" + std::to_string(number - 1);
    }
    return n;
}

TLineSettings LinkLineSettings(uint32_t baudRate) {
    TLineSettings s;
    s.BaudRate = baudRate;
    s.DtrControl = TDtrControl::DtrDisable;
    s.RtsControl = TRtsControl::RtsEnable;
    s.TxContinueOnXoff = false;
    s.Outx_XonXoffFlow = false;
    s.IgnoreNullChar = false;
    s.ByteSize = TByteSize::_8;
    s.Parity = TParity::None;
    s.StopBits = TStopBits::_1;
    s.ReadIntervalTimeout = 1;
    return s;
}

TComm::TComm(TNotificationSink& sink)
    : sink_(sink), alive_(std::make_shared<std::atomic<bool>>(true)) {}

TComm::~TComm() {
    *alive_ = false;
    ClosePort();
}

void TComm::SetSettings(const TLineSettings& settings) {
    if (settings == settings_) return;
    settings_ = settings;
    readInterval_ = settings.ReadIntervalTimeout;
    if (IsOpen()) ApplySettings();
}

void TComm::SetBaudRate(uint32_t baudRate) {
    TLineSettings s = settings_;
    s.BaudRate = baudRate;
    SetSettings(s);
}

void TComm::ApplySettings() {
    termios tio{};
    if (tcgetattr(fd_, &tio) != 0) return; // -1 with errno: not a terminal any more
    cfmakeraw(&tio);                       // binary mode, always
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    tio.c_cflag |= kSizes[static_cast<int>(settings_.ByteSize)];
    switch (settings_.Parity) {
    case TParity::None:
        break;
    case TParity::Odd:
        tio.c_cflag |= PARENB | PARODD;
        break;
    case TParity::Even:
        tio.c_cflag |= PARENB;
        break;
    case TParity::Mark:
        tio.c_cflag |= PARENB | PARODD | CMSPAR;
        break;
    case TParity::Space:
        tio.c_cflag |= PARENB | CMSPAR;
        break;
    }
    if (settings_.StopBits != TStopBits::_1) tio.c_cflag |= CSTOPB;
    if (settings_.Outx_CtsFlow || settings_.RtsControl == TRtsControl::RtsHandshake)
        tio.c_cflag |= CRTSCTS;
    if (settings_.ParityCheck) tio.c_iflag |= INPCK;
    if (settings_.Outx_XonXoffFlow) tio.c_iflag |= IXON;
    if (settings_.Inx_XonXoffFlow) tio.c_iflag |= IXOFF;
    tio.c_cc[VSTART] = static_cast<cc_t>(settings_.XonChar);
    tio.c_cc[VSTOP] = static_cast<cc_t>(settings_.XoffChar);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    cfsetispeed(&tio, SpeedOf(settings_.BaudRate));
    cfsetospeed(&tio, SpeedOf(settings_.BaudRate));
    tcsetattr(fd_, TCSANOW, &tio); // -1 on a device that rejects a setting; the rest stays

    // DTR and RTS; a pseudo-terminal has no modem lines and refuses these.
    int lines = 0;
    if (settings_.DtrControl != TDtrControl::DtrDisable) lines |= TIOCM_DTR;
    const int dtr = TIOCM_DTR;
    ioctl(fd_, lines & TIOCM_DTR ? TIOCMBIS : TIOCMBIC, &dtr);
    const int rts = TIOCM_RTS;
    ioctl(fd_, settings_.RtsControl == TRtsControl::RtsDisable ? TIOCMBIC : TIOCMBIS, &rts);
}

void TComm::OpenPort() {
    if (IsOpen()) return;
    const std::string path = ResolvePortName(CommName);
    // -1 with errno for a missing or busy device.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw ECommsError("Error opening serial port");
    if (!isatty(fd)) {
        ::close(fd);
        throw ECommsError("File handle is not a comm handle ");
    }
    // Exclusive use, as the port is on other systems; -1 when not supported.
    ioctl(fd, TIOCEXCL);
    if (pipe2(stopPipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
        Abandon(fd);
        throw ECommsError("Unable to create event");
    }
    fd_ = fd;
    tcflush(fd_, TCIOFLUSH);
    sendEmpty_ = true;
    ApplySettings();
    {
        std::lock_guard<std::mutex> lock(writeMutex_);
        writeQueue_.clear();
        stopping_ = false;
    }
    writerEnded_ = false;
    failed_ = false;
    try {
        reader_ = std::thread(&TComm::ReaderLoop, this, fd_, stopPipe_[0]);
    } catch (const std::system_error&) {
        fd_ = -1;
        Abandon(fd);
        throw ECommsError("Unable to create read thread");
    }
    try {
        writer_ = std::thread(&TComm::WriterLoop, this, fd_, stopPipe_[0]);
    } catch (const std::system_error&) {
        ClosePort();
        throw ECommsError("Unable to create write thread");
    }
}

void TComm::Abandon(int fd) {
    // The exclusive-use mark outlives the descriptor on a pseudo-terminal
    // whose other side stays open; the next opening must find it cleared.
    ioctl(fd, TIOCNXCL);
    ::close(fd);
    CloseFd(stopPipe_[0]);
    CloseFd(stopPipe_[1]);
}

void TComm::ClosePort() {
    if (!IsOpen()) return;
    const uint8_t stop = 1;
    (void)!::write(stopPipe_[1], &stop, 1); // wakes both threads' poll
    tcflush(fd_, TCIFLUSH);
    if (reader_.joinable()) reader_.join();
    {
        std::lock_guard<std::mutex> lock(writeMutex_);
        stopping_ = true;
        writeQueue_.clear();
    }
    writeQueued_.notify_all();
    tcflush(fd_, TCOFLUSH);
    sendEmpty_ = true;
    if (writer_.joinable()) writer_.join();
    const int fd = fd_;
    fd_ = -1;
    Abandon(fd);
}

bool TComm::SendBytes(const uint8_t* bytes, uint16_t count) {
    if (!IsOpen() || !writer_.joinable() || writerEnded_ || count == 0) return false;
    {
        std::lock_guard<std::mutex> lock(writeMutex_);
        if (stopping_) return false;
        writeQueue_.emplace_back(bytes, bytes + count);
        sendEmpty_ = false;
    }
    writeQueued_.notify_one();
    return true;
}

void TComm::Fatal() {
    // The port counts as open until its owner closes it, and sends go nowhere.
    failed_ = true;
    auto alive = alive_;
    sink_.Post([this, alive] {
        if (*alive && OnFatalError) OnFatalError(*this);
    });
}

void TComm::ReaderLoop(int fd, int stopFd) {
    std::vector<uint8_t> block(kReadBlock);
    auto alive = alive_;
    while (true) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) { // -1 with errno; EINTR just retries
            if (errno == EINTR) continue;
            return Fatal();
        }
        if (fds[1].revents) break;
        if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const bool hungUp = (fds[0].revents & (POLLHUP | POLLERR)) != 0;
        // One block: what has arrived until a read interval passes without a byte.
        size_t length = 0;
        bool failed = false, closed = false;
        while (length < kReadBlock) {
            // With no byte waiting a raw terminal answers 0 (or -1 EAGAIN);
            // 0 after a hang-up, or -1 EIO, means the line is gone.
            const ssize_t n = ::read(fd, block.data() + length, kReadBlock - length);
            if (n < 0 && errno == EINTR) continue;
            if (n > 0) {
                length += static_cast<size_t>(n);
            } else if (n == 0 && hungUp) {
                failed = true;
                break;
            } else if (n < 0 && errno != EAGAIN) {
                closed = errno == EBADF; // the port is being closed: end quietly
                failed = !closed;
                break;
            } else {
                break;
            }
            pollfd more[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
            const int interval = static_cast<int>(readInterval_.load());
            if (poll(more, 2, interval) <= 0 || more[1].revents || !(more[0].revents & POLLIN))
                break;
        }
        if (length > 0) {
            std::vector<uint8_t> copy(block.begin(), block.begin() + static_cast<long>(length));
            sink_.Post([this, alive, data = std::move(copy)] {
                if (*alive && OnReceiveData)
                    OnReceiveData(*this, data.data(), static_cast<uint16_t>(data.size()));
            });
        }
        if (closed) return;
        if (failed || (hungUp && length == 0)) return Fatal(); // nothing more will ever come
    }
}

void TComm::WriterFailed() {
    // Sends go nowhere from now on; waiters for the sent notice are released.
    writerEnded_ = true;
    sendEmpty_ = true;
    auto alive = alive_;
    sink_.Post([this, alive] {
        if (*alive && OnSendDataEmpty) OnSendDataEmpty(*this);
    });
    Fatal();
}

void TComm::WriterLoop(int fd, int stopFd) {
    auto alive = alive_;
    while (true) {
        std::vector<uint8_t> block;
        {
            std::unique_lock<std::mutex> lock(writeMutex_);
            if (writeQueue_.empty()) {
                if (!sendEmpty_.exchange(true))
                    sink_.Post([this, alive] {
                        if (*alive && OnSendDataEmpty) OnSendDataEmpty(*this);
                    });
            }
            writeQueued_.wait(lock, [&] { return stopping_ || !writeQueue_.empty(); });
            if (stopping_) break;
            block = std::move(writeQueue_.front());
            writeQueue_.pop_front();
        }
        size_t done = 0;
        while (done < block.size()) {
            const ssize_t n = ::write(fd, block.data() + done, block.size() - done);
            if (n > 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR) return WriterFailed();
            pollfd fds[2] = {{fd, POLLOUT, 0}, {stopFd, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0 && errno != EINTR) return WriterFailed();
            if (fds[1].revents) return; // a close abandons the block
        }
        // Wait until the driver has put the bytes on the line, so the owner's
        // answer timer starts at the end of transmission; a close ends the wait.
        int pending = 0;
        while (ioctl(fd, TIOCOUTQ, &pending) == 0 && pending > 0) { // -1 where unsupported
            pollfd stop{stopFd, POLLIN, 0};
            if (poll(&stop, 1, 1) > 0) return;
        }
    }
}

} // namespace torvaej
