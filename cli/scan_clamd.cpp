// --clamd: each entry's bytes streamed to a running clamd with INSTREAM, over one connection
// per process kept open as an IDSESSION.
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "scanners.h"

namespace {

using Clock = std::chrono::steady_clock;

// 64 KiB per INSTREAM chunk: few system calls, and far below any StreamMaxLength.
constexpr size_t CHUNK = 65536;
// A session idle this long may have been closed by clamd (its IdleTimeout is 30 s by
// default): it is opened anew rather than found dead halfway through an entry.
constexpr auto IDLE_REOPEN = std::chrono::seconds(10);

class ClamdScanner : public StreamScanner {
public:
    ClamdScanner(std::string address, unsigned timeout) : address_(std::move(address)), timeout_(timeout) {}
    ~ClamdScanner() override { Disconnect(true); }

    void Begin() override;
    void Write(const void* bytes, size_t count) override;
    Verdict End() override;

private:
    bool Connect();
    void Disconnect(bool polite);
    bool SendAll(const void* data, size_t size);
    bool SendChunk(const void* data, size_t size);
    bool ReadReply(std::string* reply);
    int WaitLeft() const;
    void Fail(const std::string& why);

    std::string address_;
    unsigned timeout_;
    int fd_ = -1;
    Clock::time_point lastUsed_;
    Clock::time_point deadline_;
    std::string pending_;   // bytes not yet sent as a chunk
    std::string error_;     // the first failure of this entry
    bool timedOut_ = false;
    bool broken_ = false;   // a send of this entry failed: the rest is not sent
};

int ClamdScanner::WaitLeft() const
{
    if (!timeout_)
        return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

void ClamdScanner::Fail(const std::string& why)
{
    if (error_.empty())
        error_ = why;
    Disconnect(false);
}

bool ClamdScanner::Connect()
{
    const bool unixSocket = address_.find('/') != std::string::npos;
    if (unixSocket) {
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        if (address_.size() >= sizeof sa.sun_path) {
            error_ = "the socket path " + address_ + " is too long";
            return false;
        }
        memcpy(sa.sun_path, address_.c_str(), address_.size() + 1);
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
            error_ = "cannot reach clamd at " + address_ + ": " + strerror(errno);
            Disconnect(false);
        }
    } else {
        size_t colon = address_.rfind(':');
        std::string host = colon == std::string::npos ? "localhost" : address_.substr(0, colon);
        std::string port = colon == std::string::npos ? address_ : address_.substr(colon + 1);
        if (host.size() > 2 && host.front() == '[' && host.back() == ']')
            host = host.substr(1, host.size() - 2);
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0) {
            error_ = "cannot find clamd's address " + address_ + ": " + gai_strerror(rc);
            return false;
        }
        for (addrinfo* a = found; a && fd_ < 0; a = a->ai_next) {
            fd_ = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
            if (fd_ >= 0 && connect(fd_, a->ai_addr, a->ai_addrlen) != 0) {
                error_ = "cannot reach clamd at " + address_ + ": " + strerror(errno);
                close(fd_);
                fd_ = -1;
            }
        }
        freeaddrinfo(found);
    }
    if (fd_ < 0)
        return false;
    static const char SESSION[] = "zIDSESSION";
    if (!SendAll(SESSION, sizeof SESSION)) {
        Fail("cannot start a session with clamd: " + std::string(strerror(errno)));
        return false;
    }
    error_.clear();
    return true;
}

void ClamdScanner::Disconnect(bool polite)
{
    if (fd_ < 0)
        return;
    if (polite) {
        static const char END[] = "zEND";
        send(fd_, END, sizeof END, MSG_NOSIGNAL);
    }
    close(fd_);
    fd_ = -1;
}

bool ClamdScanner::SendAll(const void* data, size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        pollfd pf{fd_, POLLOUT, 0};
        int r = poll(&pf, 1, WaitLeft());
        if (r < 0 && errno == EINTR)
            continue;
        if (r == 0) {
            timedOut_ = true;
            return false;
        }
        ssize_t n = send(fd_, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool ClamdScanner::SendChunk(const void* data, size_t size)
{
    const uint32_t n = static_cast<uint32_t>(size);
    const unsigned char length[4] = {static_cast<unsigned char>(n >> 24), static_cast<unsigned char>(n >> 16),
                                     static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
    return SendAll(length, 4) && (size == 0 || SendAll(data, size));
}

// One NUL-ended reply, without the session's "N: " prefix.
bool ClamdScanner::ReadReply(std::string* reply)
{
    reply->clear();
    for (;;) {
        pollfd pf{fd_, POLLIN, 0};
        int r = poll(&pf, 1, WaitLeft());
        if (r < 0 && errno == EINTR)
            continue;
        if (r == 0) {
            timedOut_ = true;
            return false;
        }
        char c;
        ssize_t n = recv(fd_, &c, 1, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return !reply->empty();
        if (c == '\0')
            break;
        if (reply->size() < 4096)
            reply->push_back(c);
    }
    size_t colon = reply->find(": ");
    if (colon != std::string::npos && colon > 0 && reply->find_first_not_of("0123456789") == colon)
        reply->erase(0, colon + 2);
    return true;
}

void ClamdScanner::Begin()
{
    error_.clear();
    pending_.clear();
    timedOut_ = false;
    broken_ = false;
    deadline_ = Clock::now() + std::chrono::seconds(timeout_);
    if (fd_ >= 0) {
        // A session clamd has closed reads as end of file: open another.
        pollfd pf{fd_, POLLIN, 0};
        if (Clock::now() - lastUsed_ > IDLE_REOPEN || poll(&pf, 1, 0) != 0)
            Disconnect(true);
    }
    if (fd_ < 0 && !Connect())
        return;
    static const char INSTREAM[] = "zINSTREAM";
    if (!SendAll(INSTREAM, sizeof INSTREAM))
        Fail(std::string("cannot send to clamd: ") + strerror(errno));
}

void ClamdScanner::Write(const void* bytes, size_t count)
{
    if (fd_ < 0 || broken_)
        return;
    pending_.append(static_cast<const char*>(bytes), count);
    if (pending_.size() >= CHUNK) {
        // On a failure, End reads what clamd said before it closed, if anything.
        broken_ = !SendChunk(pending_.data(), pending_.size());
        pending_.clear();
    }
}

Verdict ClamdScanner::End()
{
    Verdict v;
    lastUsed_ = Clock::now();
    std::string reply;
    bool sent = fd_ >= 0 && !broken_ && (pending_.empty() || SendChunk(pending_.data(), pending_.size())) &&
                SendChunk(nullptr, 0);
    pending_.clear();
    // After a failed send clamd may still have said why (a stream over its limit); the
    // reply is read whenever the connection is open.
    bool replied = fd_ >= 0 && ReadReply(&reply);
    v.output = reply;
    if (timedOut_) {
        Fail("clamd gave no verdict within " + std::to_string(timeout_) + " s (--scan-timeout)");
    } else if (replied && reply.find("size limit exceeded") != std::string::npos) {
        Fail("the entry is larger than clamd's StreamMaxLength: not scanned (clamd said: " + reply + ")");
    } else if (replied && reply.size() > 6 && reply.compare(reply.size() - 6, 6, " FOUND") == 0) {
        v.verdict = "found";
        v.exitCode = 1;
        size_t start = reply.rfind(": ", reply.size() - 6);
        start = start == std::string::npos ? 0 : start + 2;
        v.names.push_back(reply.substr(start, reply.size() - 6 - start));
    } else if (replied && sent && reply.size() >= 4 && reply.compare(reply.size() - 4, 4, ": OK") == 0) {
        v.verdict = "clean";
        v.exitCode = 0;
    } else if (replied) {
        Fail("clamd did not scan the entry: " + reply);
    } else {
        Fail(error_.empty() ? "clamd closed the connection without a verdict" : error_);
    }
    if (v.verdict == "error") {
        v.exitCode = 2;
        v.error = error_;
    }
    return v;
}

}  // namespace

std::unique_ptr<StreamScanner> ClamdScannerMake(const std::string& address, unsigned timeoutSeconds)
{
    return std::make_unique<ClamdScanner>(address, timeoutSeconds);
}
