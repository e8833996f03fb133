// Test archive builders.
#include "support/archive_builder.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <zlib.h>

void PutLe(Bytes& b, uint32_t v, int width)
{
    for (int i = 0; i < width; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t Crc32Of(const Bytes& data)
{
    return static_cast<uint32_t>(crc32(0L, data.data(), static_cast<uInt>(data.size())));
}

uint16_t Crc16Of(const Bytes& data)
{
    uint16_t crc = 0;
    for (uint8_t b : data) {
        crc ^= b;
        for (int k = 0; k < 8; ++k) crc = static_cast<uint16_t>((crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1);
    }
    return crc;
}

Bytes BuildZip(const ZipSpec& layout)
{
    Bytes out = layout.prefix;
    const uint32_t base = layout.relativeOffsets ? static_cast<uint32_t>(layout.prefix.size()) : 0;
    Bytes central;
    uint16_t count = 0;
    for (const ZipEntrySpec& e : layout.entries) {
        const uint32_t offset =
            static_cast<uint32_t>(e.offsetOverride >= 0 ? e.offsetOverride : static_cast<int64_t>(out.size()) - base);
        const uint32_t crc = e.crcOverride >= 0 ? static_cast<uint32_t>(e.crcOverride) : Crc32Of(e.data);
        const uint32_t size = static_cast<uint32_t>(e.data.size());
        const uint32_t unpacked = e.unpackedOverride >= 0 ? static_cast<uint32_t>(e.unpackedOverride) : size;
        const uint16_t flags = static_cast<uint16_t>(e.flags | (e.descriptor ? 8 : 0));
        Bytes local;
        std::swap(local, out);
        PutLe(out, 0x04034B50, 4);
        PutLe(out, 20, 2);
        PutLe(out, flags, 2);
        PutLe(out, e.method, 2);
        PutLe(out, e.dosTime, 2);
        PutLe(out, e.dosDate, 2);
        PutLe(out, e.descriptor ? 0 : crc, 4);
        PutLe(out, e.descriptor ? 0 : size, 4);
        PutLe(out, e.descriptor ? 0 : unpacked, 4);
        PutLe(out, static_cast<uint32_t>(e.name.size()), 2);
        PutLe(out, 0, 2);
        out.insert(out.end(), e.name.begin(), e.name.end());
        out.insert(out.end(), e.data.begin(), e.data.end());
        if (e.descriptor) {
            PutLe(out, 0x08074B50, 4);
            PutLe(out, e.descriptorCrc >= 0 ? static_cast<uint32_t>(e.descriptorCrc) : crc, 4);
            PutLe(out, size, 4);
            PutLe(out, unpacked, 4);
        }
        std::swap(local, out);
        if (!e.noLocal) Append(out, local);
        if (e.noCentral) continue;
        PutLe(central, 0x02014B50, 4);
        central.push_back(20);
        central.push_back(e.hostSystem);
        PutLe(central, 20, 2);
        PutLe(central, flags, 2);
        PutLe(central, e.method, 2);
        PutLe(central, e.dosTime, 2);
        PutLe(central, e.dosDate, 2);
        PutLe(central, crc, 4);
        PutLe(central, size, 4);
        PutLe(central, unpacked, 4);
        PutLe(central, static_cast<uint32_t>(e.name.size()), 2);
        PutLe(central, 0, 2);
        PutLe(central, static_cast<uint32_t>(e.comment.size()), 2);
        PutLe(central, 0, 2);
        PutLe(central, 0, 2);
        PutLe(central, e.externalAttributes, 4);
        PutLe(central, offset, 4);
        central.insert(central.end(), e.name.begin(), e.name.end());
        central.insert(central.end(), e.comment.begin(), e.comment.end());
        ++count;
    }
    const uint32_t dirOffset = static_cast<uint32_t>(out.size()) - base;
    out.insert(out.end(), central.begin(), central.end());
    PutLe(out, 0x06054B50, 4);
    PutLe(out, 0, 2);
    PutLe(out, 0, 2);
    PutLe(out, count, 2);
    PutLe(out, count, 2);
    PutLe(out, static_cast<uint32_t>(central.size()), 4);
    PutLe(out, dirOffset, 4);
    PutLe(out, static_cast<uint32_t>(layout.comment.size()), 2);
    out.insert(out.end(), layout.comment.begin(), layout.comment.end());
    return out;
}

void Append(Bytes& a, const Bytes& b)
{
    const size_t at = a.size();
    a.resize(at + b.size());
    if (!b.empty()) std::memcpy(a.data() + at, b.data(), b.size());
}

Bytes ArcEntry(uint8_t method, const std::string& name, const Bytes& data, uint32_t unpacked,
               int32_t crc)
{
    Bytes b = {0x1A, method};
    Bytes n(13, 0);
    std::memcpy(n.data(), name.data(), std::min<size_t>(name.size(), 13));
    b.insert(b.end(), n.begin(), n.end());
    PutLe(b, static_cast<uint32_t>(data.size()), 4);
    PutLe(b, 0x5821, 2);
    PutLe(b, 0x6000, 2);
    PutLe(b, crc >= 0 ? static_cast<uint32_t>(crc) : Crc16Of(data), 2);
    PutLe(b, unpacked == 0xFFFFFFFF ? static_cast<uint32_t>(data.size()) : unpacked, 4);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

Bytes ArcOldEntry(const std::string& name, const Bytes& data)
{
    Bytes b = ArcEntry(1, name, data);
    b.erase(b.begin() + 25, b.begin() + 29);  // no unpacked size
    return b;
}

Bytes PakRecord(uint8_t type, uint16_t entry, const std::string& text)
{
    Bytes b = {0xFE, type};
    PutLe(b, entry, 2);
    PutLe(b, static_cast<uint32_t>(text.size()), 4);
    b.insert(b.end(), text.begin(), text.end());
    return b;
}

Bytes LhaHeader(int level, const std::string& method, const std::string& name, const Bytes& data,
                const std::vector<Bytes>& ext, int extraBytes)
{
    Bytes b;
    const uint8_t n = static_cast<uint8_t>(name.size());
    uint32_t extTotal = 0;
    for (const Bytes& e : ext) extTotal += static_cast<uint32_t>(e.size()) + 2;
    Bytes body;  // offset 2 onwards
    body.insert(body.end(), method.begin(), method.end());
    PutLe(body, static_cast<uint32_t>(data.size()) + extTotal, 4);
    PutLe(body, static_cast<uint32_t>(data.size()), 4);
    PutLe(body, 0x6000, 2);
    PutLe(body, 0x5821, 2);
    body.push_back(0x20);
    body.push_back(static_cast<uint8_t>(level));
    body.push_back(n);
    body.insert(body.end(), name.begin(), name.end());
    PutLe(body, Crc16Of(data), 2);
    if (level == 1) {
        body.push_back('M');
        PutLe(body, ext.empty() ? 0 : static_cast<uint32_t>(ext[0].size()) + 2, 2);
    }
    for (int i = 0; i < extraBytes; ++i) body.push_back(0);
    uint8_t sum = 0;
    for (uint8_t x : body) sum = static_cast<uint8_t>(sum + x);
    b.push_back(static_cast<uint8_t>(body.size()));
    b.push_back(sum);
    Append(b, body);
    for (size_t i = 0; i < ext.size(); ++i) {
        Append(b, ext[i]);
        PutLe(b, i + 1 < ext.size() ? static_cast<uint32_t>(ext[i + 1].size()) + 2 : 0, 2);
    }
    Append(b, data);
    return b;
}

Bytes DosStub(uint32_t imageLength)
{
    Bytes b(imageLength < 64 ? 64 : imageLength, 0x90);
    std::fill(b.begin(), b.begin() + 64, 0);
    b[0] = 'M';
    b[1] = 'Z';
    const uint32_t last = imageLength % 512;
    const uint32_t pages = (imageLength + 511) / 512;
    b[2] = static_cast<uint8_t>(last);
    b[3] = static_cast<uint8_t>(last >> 8);
    b[4] = static_cast<uint8_t>(pages);
    b[5] = static_cast<uint8_t>(pages >> 8);
    b[6] = 0x1A;  // no offset-29 adjustment
    return b;
}

Bytes PeStub(uint32_t length)
{
    Bytes b = DosStub(128);
    b[6] = 0;  // relocation count 0: the offset-29 byte is read, and is 0
    b[0x3C] = 0xC0;  // the new header's offset, past the DOS image
    b.resize(length < 0x100 ? 0x100 : length, 0xCC);
    b[0xC0] = 'P';
    b[0xC1] = 'E';
    b[0xC2] = 0;
    b[0xC3] = 0;
    return b;
}

Bytes LhaHeader23(int level, const std::string& method, const std::string& name, const std::string& dir,
                  const Bytes& data, bool headerCrc, int crcDelta)
{
    const int width = level == 3 ? 4 : 2;
    const size_t base = level == 3 ? 32 : 26;
    std::vector<Bytes> ext;  // type and data of each extended header
    Bytes n = {1};
    n.insert(n.end(), name.begin(), name.end());
    ext.push_back(n);
    if (!dir.empty()) {
        Bytes d = {2};
        for (char c : dir) d.push_back(c == '\\' ? 0xFF : static_cast<uint8_t>(c));
        ext.push_back(d);
    }
    if (headerCrc) ext.push_back({0, 0, 0});
    size_t total = base;
    for (const Bytes& e : ext) total += e.size() + width;
    Bytes h;
    PutLe(h, level == 3 ? 4 : static_cast<uint32_t>(total), 2);
    h.insert(h.end(), method.begin(), method.end());
    PutLe(h, static_cast<uint32_t>(data.size()), 4);
    PutLe(h, static_cast<uint32_t>(data.size()), 4);
    PutLe(h, 1600000000, 4);
    h.push_back(0x20);
    h.push_back(static_cast<uint8_t>(level));
    PutLe(h, Crc16Of(data), 2);
    h.push_back('U');
    if (level == 3) PutLe(h, static_cast<uint32_t>(total), 4);
    PutLe(h, static_cast<uint32_t>(ext[0].size() + width), width);
    size_t crcAt = 0;
    for (size_t i = 0; i < ext.size(); ++i) {
        if (ext[i][0] == 0) crcAt = h.size() + 1;
        Append(h, ext[i]);
        PutLe(h, i + 1 < ext.size() ? static_cast<uint32_t>(ext[i + 1].size() + width) : 0, width);
    }
    if (headerCrc) {
        const uint16_t crc = static_cast<uint16_t>(Crc16Of(h) + crcDelta);
        h[crcAt] = static_cast<uint8_t>(crc);
        h[crcAt + 1] = static_cast<uint8_t>(crc >> 8);
    }
    Append(h, data);
    return h;
}

Bytes LhaShortHeader0(const std::string& method, const std::string& name, const Bytes& data)
{
    Bytes body;  // offset 2 onwards
    body.insert(body.end(), method.begin(), method.end());
    PutLe(body, static_cast<uint32_t>(data.size()), 4);
    PutLe(body, static_cast<uint32_t>(data.size()), 4);
    PutLe(body, 0x6000, 2);
    PutLe(body, 0x5821, 2);
    body.push_back(0x20);
    body.push_back(0);
    body.push_back(static_cast<uint8_t>(name.size()));
    body.insert(body.end(), name.begin(), name.end());
    uint8_t sum = 0;
    for (uint8_t x : body) sum = static_cast<uint8_t>(sum + x);
    Bytes b = {static_cast<uint8_t>(body.size()), sum};
    Append(b, body);
    Append(b, data);
    return b;
}

TempDir::TempDir()
{
#ifdef _WIN32
    // No mkdtemp: a fresh name until one can be created.
    for (unsigned n = GetCurrentProcessId() * 7919u + static_cast<unsigned>(GetTickCount());; ++n) {
        const auto dir = std::filesystem::temp_directory_path() / ("vldtest." + std::to_string(n));
        if (CreateDirectoryA(dir.string().c_str(), nullptr)) {
            path_ = dir.generic_string();  // with '/', as tests join names
            break;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) std::abort();
    }
#else
    std::string tmpl = (std::filesystem::temp_directory_path() / "vldtest.XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    path_ = tmpl;
#endif
}

TempDir::~TempDir()
{
    std::error_code ec;
    // Read-only files may sit here; removing the directory tree does not need write bits on them.
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::Write(const std::string& name, const Bytes& bytes) const
{
    const std::string p = path_ + "/" + name;
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return p;
}

std::vector<std::string> TempDir::List() const
{
    std::vector<std::string> names;
    for (const auto& d : std::filesystem::directory_iterator(path_)) names.push_back(d.path().filename().string());
    return names;
}
