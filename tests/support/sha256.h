// SHA-256 for tests: a small implementation of our own, so that every target (the Windows
// cross build too) hashes extracted files the same way.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

class Sha256 {
public:
    Sha256();
    void Update(const void* data, size_t n);
    std::string HexDigest();  // lower-case hex; ends the computation

private:
    void Block(const uint8_t* p);
    uint32_t h_[8];
    uint8_t buf_[64];
    size_t fill_ = 0;
    uint64_t total_ = 0;
};

std::string Sha256Hex(const void* data, size_t n);
// The digest of a file's bytes; the empty string when it cannot be read.
std::string Sha256OfFile(const std::string& path);
