// One entry's bytes into a sink. The library writes the entry to a file in the private
// directory, which is then read into the sink and removed; a streaming read from the library
// replaces the file here, and nothing else changes.
#include "entry_read.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include "vldunarc.h"

namespace {
constexpr const char* ENTRY_TEMP_NAME = "entry.tmp";
}

HashSink::HashSink(uint64_t limit, bool hash) : ctx_(hash ? EVP_MD_CTX_new() : nullptr), limit_(limit)
{
    if (ctx_)
        EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr);
}

HashSink::~HashSink()
{
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_));
}

bool HashSink::Write(const void* bytes, size_t count)
{
    count_ += count;
    if (count_ > limit_)
        return false;
    if (ctx_)
        EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), bytes, count);
    if (tee_ >= 0) {
        const char* p = static_cast<const char*>(bytes);
        for (size_t off = 0; off < count;) {
            ssize_t n = write(tee_, p + off, count - off);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                teeErrno_ = n < 0 ? errno : ENOSPC;
                return false;
            }
            off += static_cast<size_t>(n);
        }
    }
    return true;
}

std::string HashSink::Hex()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!ctx_ || EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), digest, &length) != 1)
        return "";
    static const char HEX[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex.push_back(HEX[digest[i] >> 4]);
        hex.push_back(HEX[digest[i] & 15]);
    }
    return hex;
}

int32_t EntryReadInto(const Archive& archive, uint16_t index, const char* password,
                      const std::string& scratchDir, EntrySink& sink)
{
    const std::string temp = scratchDir + "/" + ENTRY_TEMP_NAME;
    int32_t st = EntryExtract(archive.Handle(), nullptr, index, scratchDir.c_str(), ENTRY_TEMP_NAME, 0, password);
    if (st != 0) {
        unlink(temp.c_str());
        return st;
    }
    int fd = open(temp.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    unlink(temp.c_str());
    if (fd < 0)
        return -1;
    if (!sink.WantsBytes()) {
        struct stat st;
        int32_t result = fstat(fd, &st) == 0 ? 0 : -1;
        if (result == 0)
            sink.Counted(static_cast<uint64_t>(st.st_size));
        close(fd);
        return result;
    }
    static thread_local char buf[1 << 16];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            st = -1;
            break;
        }
        if (n == 0)
            break;
        if (!sink.Write(buf, static_cast<size_t>(n))) {
            st = ERR_CANCELLED;
            break;
        }
    }
    close(fd);
    return st;
}
