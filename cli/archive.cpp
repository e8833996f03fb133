// An open archive handle and the facts the tool reads through it.
#include "archive.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <vector>

#include "text.h"

namespace {

template <typename T>
T LoadAt(const unsigned char* record, size_t offset)
{
    T value;
    memcpy(&value, record + offset, sizeof value);
    return value;
}

// 302 bytes of fixed part and a path of at most 259 characters; the slack costs nothing.
constexpr uint16_t ENTRY_BUFFER_SIZE = 2048;

}  // namespace

int32_t Archive::Open(const std::string& path, ProgressCallback progress, uintptr_t progressUser,
                      std::unique_ptr<Archive>* out)
{
    out->reset();
    int32_t handle = 0;
    int32_t st = ArchiveOpen(path.c_str(), &handle, ARCHIVE_OPEN_READ, progress, progressUser, 0, 0);
    if (st != 0)
        return st;
    out->reset(new Archive(handle));
    return 0;
}

Archive::~Archive()
{
    if (handle_ != 0)
        ArchiveClose(handle_);
}

int32_t Archive::Close()
{
    int32_t st = handle_ != 0 ? ArchiveClose(handle_) : 0;
    handle_ = 0;
    return st;
}

int32_t Archive::Type(uint32_t* type) const
{
    *type = 0;
    return ArchiveGetInfo(handle_, ARCINFO_TYPE, type, sizeof *type, nullptr);
}

int32_t Archive::Count(uint16_t* count) const
{
    *count = 0;
    return ArchiveGetInfo(handle_, ARCINFO_COUNT, count, sizeof *count, nullptr);
}

int32_t Archive::Comment(std::string* comment) const
{
    comment->clear();
    uint16_t length = 0;
    char probe = 0;
    if (int32_t st = ArchiveGetInfo(handle_, ARCINFO_COMMENT, &probe, 1, &length); st != 0)
        return st;
    if (length == 0)
        return 0;
    // The copy keeps one byte for its NUL, so a comment of 65535 bytes loses its last one.
    uint16_t size = length < 0xFFFF ? static_cast<uint16_t>(length + 1) : 0xFFFF;
    std::vector<char> buf(size, 0);
    if (int32_t st = ArchiveGetInfo(handle_, ARCINFO_COMMENT, buf.data(), size, &length); st != 0)
        return st;
    comment->assign(buf.data(), strnlen(buf.data(), size));
    return 0;
}

int32_t Archive::Entry(uint16_t index, EntryFacts* facts) const
{
    alignas(8) unsigned char record[ENTRY_BUFFER_SIZE] = {};
    uint16_t length = 0;
    int32_t st = EntryGetInfo(handle_, nullptr, index, ENTINFO_RECORD, record, sizeof record, &length);
    if (st != 0)
        return st;
    *facts = EntryFacts{};
    facts->index = index;
    auto recordLength = LoadAt<uint16_t>(record, offsetof(EntryInfo, recordLength));
    size_t end = recordLength <= sizeof record ? recordLength : sizeof record;
    const char* name = reinterpret_cast<const char*>(record + offsetof(EntryInfo, name));
    facts->name.assign(name, strnlen(name, sizeof(EntryInfo::name)));
    size_t pathOffset = offsetof(EntryInfo, path);
    if (end > pathOffset) {
        const char* path = reinterpret_cast<const char*>(record + pathOffset);
        facts->storedPath.assign(path, strnlen(path, end - pathOffset));
    }
    facts->unpackedSize = LoadAt<uint32_t>(record, offsetof(EntryInfo, unpackedSize));
    facts->methodCode = LoadAt<uint32_t>(record, offsetof(EntryInfo, methodCode));
    facts->methodVariant = LoadAt<uint32_t>(record, offsetof(EntryInfo, methodVariant));
    facts->encrypted = LoadAt<uint8_t>(record, offsetof(EntryInfo, encrypted)) != 0;
    facts->dosDate = LoadAt<uint16_t>(record, offsetof(EntryInfo, dosDate));
    facts->dosTime = LoadAt<uint16_t>(record, offsetof(EntryInfo, dosTime));
    facts->crc = LoadAt<uint32_t>(record, offsetof(EntryInfo, crc));
    facts->packedSize = LoadAt<uint32_t>(record, offsetof(EntryInfo, packedSize));
    facts->attributes = LoadAt<uint16_t>(record, offsetof(EntryInfo, attributes));
    facts->path = DisplayPath(facts->storedPath, facts->name);
    return 0;
}

std::string OpenFailureDetail(const std::string& path, int32_t status)
{
    if (status != -1)
        return "";
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return std::string(": ") + strerror(errno);
    if (S_ISDIR(st.st_mode))
        return ": is a directory";
    return "";
}
