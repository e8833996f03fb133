// Reading one entry's bytes into a sink: the one place where the tool gets an entry's data.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include <memory>

#include "archive.h"
#include "sha256.h"

// Takes an entry's bytes in order; returning false stops the read (the status is then
// ERR_CANCELLED unless the read failed first).
class EntrySink {
public:
    virtual ~EntrySink() = default;
    virtual bool Write(const void* bytes, size_t count) = 0;
    // False when only the count matters: the bytes need not be handed over at all.
    virtual bool WantsBytes() const { return true; }
    virtual void Counted(uint64_t count) { (void)count; }
};

// Hashes what passes through (SHA-256, unless told not to), counts it, and stops once more
// than a limit came.
class HashSink : public EntrySink {
public:
    explicit HashSink(uint64_t limit = UINT64_MAX, bool hash = true);
    bool Write(const void* bytes, size_t count) override;
    bool WantsBytes() const override { return ctx_ || tee_ >= 0 || limit_ != UINT64_MAX; }
    void Counted(uint64_t count) override { count_ += count; }
    std::string Hex();            // the digest once the read is over
    uint64_t Count() const { return count_; }
    bool OverLimit() const { return count_ > limit_; }
    // Also writes every byte to fd (not owned); false from Write when that write fails.
    void Tee(int fd) { tee_ = fd; }
    int TeeErrno() const { return teeErrno_; }

private:
    std::unique_ptr<Sha256Stream> ctx_;  // null: no digest wanted
    uint64_t limit_;
    uint64_t count_ = 0;
    int tee_ = -1;
    int teeErrno_ = 0;
};

// Decodes entry index of the archive with the password (may be null) into sink and returns
// the library's status: 0 only when the whole entry came through and passed its checks.
int32_t EntryReadInto(const Archive& archive, uint16_t index, const char* password, EntrySink& sink);

// The bytes the latest read of the entry decoded past its declared size and left out; 0 when
// the library does not tell.
uint32_t EntryTrailing(const Archive& archive, uint16_t index);
