// Unaligned loads of little- and big-endian words from byte streams, correct on any host:
// the bytes are copied out (no alignment is assumed) and swapped where the host's byte
// order differs from the stream's.
#pragma once
#include <bit>
#include <cstdint>
#include <cstring>

namespace codec_bytes_detail {
template <typename T>
inline T LoadRaw(const uint8_t* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline uint16_t Swap(uint16_t v) { return __builtin_bswap16(v); }
inline uint32_t Swap(uint32_t v) { return __builtin_bswap32(v); }
inline uint64_t Swap(uint64_t v) { return __builtin_bswap64(v); }
}  // namespace codec_bytes_detail

static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big,
              "hosts of mixed byte order are not supported");

template <typename T>
inline T LoadLe(const uint8_t* p)
{
    const T v = codec_bytes_detail::LoadRaw<T>(p);
    if constexpr (std::endian::native == std::endian::little) return v;
    else return codec_bytes_detail::Swap(v);
}

template <typename T>
inline T LoadBe(const uint8_t* p)
{
    const T v = codec_bytes_detail::LoadRaw<T>(p);
    if constexpr (std::endian::native == std::endian::big) return v;
    else return codec_bytes_detail::Swap(v);
}

inline uint16_t LoadLe16(const uint8_t* p) { return LoadLe<uint16_t>(p); }
inline uint32_t LoadLe32(const uint8_t* p) { return LoadLe<uint32_t>(p); }
inline uint64_t LoadLe64(const uint8_t* p) { return LoadLe<uint64_t>(p); }
inline uint64_t LoadBe64(const uint8_t* p) { return LoadBe<uint64_t>(p); }
