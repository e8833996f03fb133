// Small archives built byte by byte for tests: ZIP with stored entries, ARC, LHA.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "support/test_env.h"

using Bytes = std::vector<uint8_t>;

void PutLe(Bytes& b, uint32_t v, int width);
uint32_t Crc32Of(const Bytes& data);
uint16_t Crc16Of(const Bytes& data);

struct ZipEntrySpec {
    std::string name;
    Bytes data;              // stored as is (method 0) unless `method` says otherwise
    uint16_t method = 0;
    uint16_t flags = 0;
    uint16_t dosTime = 0x6000, dosDate = 0x5821;
    uint32_t externalAttributes = 0;
    uint8_t hostSystem = 0;  // 0: DOS attributes
    std::string comment;
    bool descriptor = false; // zero CRC and sizes in the local header, a data descriptor after
    int64_t crcOverride = -1;
    int64_t unpackedOverride = -1;
    int64_t offsetOverride = -1;  // the local-header offset the central header gives
    bool noLocal = false;         // no local header or data of its own (it points at another's)
    int64_t descriptorCrc = -1;   // the CRC the data descriptor gives (default: the entry's)
    bool noCentral = false;       // a local header and data that no central header names
};

struct ZipSpec {
    std::vector<ZipEntrySpec> entries;
    std::string comment;
    Bytes prefix;            // bytes before the archive (a DOS program); offsets stay absolute
    bool relativeOffsets = false;  // offsets count from the archive's start, not the file's
};

Bytes BuildZip(const ZipSpec& layout);

void Append(Bytes& a, const Bytes& b);
// One ARC entry header and its data; `unpacked` and `crc` default to the data's own.
Bytes ArcEntry(uint8_t method, const std::string& name, const Bytes& data, uint32_t unpacked = 0xFFFFFFFF,
               int32_t crc = -1);
Bytes PakRecord(uint8_t type, uint16_t entry, const std::string& text);
// One entry of the oldest ARC layout: method 1, a 25-byte header without the unpacked size,
// the data stored.
Bytes ArcOldEntry(const std::string& name, const Bytes& data);
// One LHA level-0 or level-1 header with its extended headers (each: type and data) and data;
// `extraBytes` unused bytes after the base header.
Bytes LhaHeader(int level, const std::string& method, const std::string& name, const Bytes& data,
                const std::vector<Bytes>& ext = {}, int extraBytes = 0);
Bytes DosStub(uint32_t imageLength);  // an "MZ" header whose page fields give the length
// A Windows program in front of an archive: an "MZ" header whose page fields give a 128-byte
// DOS image, then "PE", 0, 0 and filler up to `length` bytes.
Bytes PeStub(uint32_t length);
// One LHA level-2 or level-3 header with its data: name and directory (components separated
// by bytes 0xFF) in extended headers, then the header CRC unless `headerCrc` is false;
// `crcDelta` is added to the CRC stored. The time is the Unix time 1600000000.
Bytes LhaHeader23(int level, const std::string& method, const std::string& name, const std::string& dir,
                  const Bytes& data, bool headerCrc = true, int crcDelta = 0);
// A level-0 header two bytes short of its minimum: the name ends it, there is no CRC field.
Bytes LhaShortHeader0(const std::string& method, const std::string& name, const Bytes& data);

// A fresh private directory, removed with its contents at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path_; }
    std::string Write(const std::string& name, const Bytes& bytes) const;
    std::vector<std::string> List() const;  // names in the directory

private:
    std::string path_;
};

inline ZipEntrySpec ZipEntry(std::string name, Bytes data, uint16_t method = 0, uint16_t flags = 0)
{
    ZipEntrySpec e;
    e.name = std::move(name);
    e.data = std::move(data);
    e.method = method;
    e.flags = flags;
    return e;
}
inline Bytes TextBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }
