// SHA-256 of entries and files, the tool's own: no cryptographic library is loaded at start.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

class Sha256Stream {
public:
    Sha256Stream();
    void Update(const void* data, size_t n);
    std::string Hex();  // lower-case hex; ends the computation

private:
    uint32_t state_[8];
    uint8_t pending_[64];
    size_t fill_ = 0;
    uint64_t total_ = 0;
};

