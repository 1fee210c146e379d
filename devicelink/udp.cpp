/*
 * One UDP socket bound to a local port, read by a receiver thread that polls the socket and a stop
 * pipe. Each datagram is matched by exact source address and port against the subscriptions. For
 * every match, a copy of the data is posted to that subscription's notification sink, so its
 * handler runs on the sink owner's thread. The destructor writes to the pipe and joins the thread
 * before closing the descriptors. Sending splits data into datagrams of at most kMaxDatagram
 * bytes.
 */
#include "devicelink/udp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "devicelink/comm.h"

namespace torvaej {

// The notices this subscription posts hold a shared_ptr to it, so it outlives Unsubscribe until
// they have run.
class TUdpSocket::TSubscription {
public:
    TSubscription(TNotificationSink& sink, const TUdpPeer& from, Handler handler)
        : sink(sink), from(from), handler(std::move(handler)) {}
    TNotificationSink& sink;
    const TUdpPeer from;
    const Handler handler;
    // Notices already queued when the owner unsubscribed must not run.
    std::atomic<bool> active{true};
};

std::optional<TUdpPeer> TUdpPeer::Parse(const std::string& ip, uint16_t port) {
    TUdpPeer peer;
    // inet_pton returns 1 only for a valid dotted IPv4 address and writes it in network byte
    // order, while Port stays in host order.
    if (inet_pton(AF_INET, ip.c_str(), &peer.Address) != 1) return std::nullopt;
    peer.Port = port;
    return peer;
}

std::shared_ptr<TUdpSocket> TUdpSocket::Open(uint16_t localPort) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw ECommsError("Unable to create UDP socket");
    const int on = 1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(localPort);
    // SO_REUSEADDR is set before bind, because the option only affects a bind that comes after it.
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd);
        throw ECommsError("Unable to bind UDP port " + std::to_string(localPort));
    }
    // The constructor is private, so make_shared cannot reach it and plain new is used.
    std::shared_ptr<TUdpSocket> socket(new TUdpSocket(fd, localPort));
    // The pipe exists only to wake the receiver's poll when the socket is destroyed.
    if (pipe2(socket->stopPipe_, O_CLOEXEC | O_NONBLOCK) != 0)
        throw ECommsError("Unable to create event"); // the destructor closes the socket
    try {
        socket->receiver_ = std::thread(&TUdpSocket::ReceiverLoop, socket.get());
    } catch (const std::system_error&) {
        throw ECommsError("Unable to create read thread");
    }
    return socket;
}

TUdpSocket::TUdpSocket(int fd, uint16_t localPort) : fd_(fd), localPort_(localPort) {}

TUdpSocket::~TUdpSocket() {
    if (receiver_.joinable()) {
        const uint8_t stop = 1;
        (void)!::write(stopPipe_[1], &stop, 1); // wakes the receiver's poll
        receiver_.join();
    }
    for (int fd : stopPipe_)
        if (fd >= 0) ::close(fd);
    ::close(fd_);
}

std::shared_ptr<TUdpSocket::TSubscription>
TUdpSocket::Subscribe(TNotificationSink& sink, const TUdpPeer& from, Handler handler) {
    auto subscription = std::make_shared<TSubscription>(sink, from, std::move(handler));
    std::lock_guard<std::mutex> lock(mutex_);
    subscribers_.push_back(subscription);
    return subscription;
}

void TUdpSocket::Unsubscribe(const std::shared_ptr<TSubscription>& subscription) {
    if (!subscription) return;
    // The flag is cleared before the mutex is taken, so notices already queued find it false when
    // they run.
    subscription->active = false;
    std::lock_guard<std::mutex> lock(mutex_);
    std::erase(subscribers_, subscription);
}

bool TUdpSocket::SendTo(const TUdpPeer& to, const uint8_t* data, size_t length) {
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_addr = to.Address;
    remote.sin_port = htons(to.Port);
    bool sent = true;
    // Data is sent in chunks of kMaxDatagram bytes; 2500 bytes go as datagrams of 1024, 1024 and
    // 452.
    for (size_t offset = 0; offset < length; offset += kMaxDatagram) {
        const size_t n = std::min(kMaxDatagram, length - offset);
        ssize_t result;
        do {
            result = ::sendto(fd_, data + offset, n, 0, reinterpret_cast<const sockaddr*>(&remote),
                              sizeof remote);
        } while (result < 0 && errno == EINTR);
        // A short or failed chunk marks the whole send false, but the remaining chunks are still
        // sent.
        if (result != static_cast<ssize_t>(n)) sent = false;
    }
    return sent;
}

void TUdpSocket::ReceiverLoop() {
    // A longer datagram is cut by the kernel: only the first kMaxDatagram bytes are read.
    uint8_t buffer[kMaxDatagram];
    while (true) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        // The wait has no timeout; only an interrupted call is retried, and any other poll error
        // ends the thread.
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Stop is checked before data, so datagrams still waiting at shutdown are never handed on.
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        sockaddr_in source{};
        socklen_t sourceLength = sizeof source;
        // MSG_DONTWAIT keeps a datagram that vanished between poll and read from blocking the
        // loop.
        const ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr*>(&source), &sourceLength);
        if (n <= 0)
            continue; // EAGAIN, EINTR, an ICMP error of an earlier send, or nothing to hand on
        if (source.sin_family != AF_INET) continue;
        TUdpPeer from;
        from.Address = source.sin_addr;
        from.Port = ntohs(source.sin_port);
        // Posting happens under the mutex, so Unsubscribe's erase cannot interleave with a
        // delivery.
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& subscription : subscribers_) {
            if (!(subscription->from == from)) continue;
            // The buffer is reused for the next datagram, so each notice carries its own copy of
            // the bytes.
            subscription->sink.Post(
                [subscription, data = std::vector<uint8_t>(buffer, buffer + n)] {
                    if (subscription->active) subscription->handler(data.data(), data.size());
                });
        }
    }
}

} // namespace torvaej
