// An open archive handle and the facts the tool reads through it.
#include "archive.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <vector>

#include "files.h"
#include "names.h"
#include "text.h"

namespace {

#ifdef ENTINFO_CHECKED
constexpr bool LIBRARY_TELLS_CHECKED = true;
#else
constexpr bool LIBRARY_TELLS_CHECKED = false;
constexpr int32_t ENTINFO_CHECKED = 19;
#endif

// Whether extracting the entry compares a check value (a CRC) or only its size. A library
// that cannot tell has a check value for every entry it reads.
bool EntryHasCheck(int32_t handle, uint16_t index)
{
    if (!LIBRARY_TELLS_CHECKED)
        return true;
    uint8_t checked = 1;
    uint16_t length = 0;
    if (EntryGetInfo(handle, nullptr, index, ENTINFO_CHECKED, &checked, sizeof checked, &length) != 0)
        return true;
    return checked != 0;
}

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

int32_t Archive::Open(const std::string& path, bool extended, ProgressCallback progress, uintptr_t progressUser,
                      std::unique_ptr<Archive>* out)
{
    out->reset();
    if (FileIsEmpty(path))
        return ERR_NO_ENTRIES;
    // Only a regular file is handed to the library: a FIFO would have it wait for a writer.
    struct stat info;
    if (stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
        return -1;
    int32_t handle = 0;
    int32_t st = ArchiveOpen(path.c_str(), &handle, ARCHIVE_OPEN_READ | (extended ? ARCHIVE_OPEN_EXTENDED : 0), progress, progressUser, 0, 0);
    if (st != 0)
        return st;
    out->reset(new Archive(handle, path));
    return 0;
}

int32_t OpenedArchive::Open(const std::string& path, bool extended, bool withComment, ProgressCallback progress,
                            uintptr_t progressUser)
{
    int32_t st = Archive::Open(path, extended, progress, progressUser, &archive);
    if (st == 0)
        st = archive->Type(&type);
    if (st == 0)
        st = archive->Count(&count);
    if (st == 0 && withComment)
        st = archive->Comment(&comment);
    return st;
}

Archive::~Archive()
{
    if (handle_ != 0)
        ArchiveClose(handle_);
    if (fd_ >= 0)
        close(fd_);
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

int32_t Archive::Entry(uint16_t index, uint32_t type, EntryFacts* facts) const
{
    alignas(8) unsigned char record[ENTRY_BUFFER_SIZE] = {};
    uint16_t length = 0;
    int32_t st = EntryGetInfo(handle_, nullptr, index, ENTINFO_RECORD, record, sizeof record, &length);
    if (st != 0)
        return st;
    *facts = EntryFacts{};
    facts->index = index;
    // A file may hold several archives: each entry is read by the type of its own.
    uint32_t ownType = 0;
    if (EntryGetInfo(handle_, nullptr, index, ENTINFO_ARCHIVE_TYPE, &ownType, sizeof ownType, &length) == 0 && ownType != 0)
        type = ownType;
    facts->archiveType = type;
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
    facts->headerOffset = LoadAt<uint32_t>(record, offsetof(EntryInfo, headerOffset));
    facts->rawPath = DisplayPath(facts->storedPath, facts->name);
    const bool dos = type == ARCTYPE_ARC || type == ARCTYPE_PAK;
    // CP/M keeps file attributes in the high bits of name characters: shown and written
    // without them, as nomarch does; the stored bytes stay in rawPath and name.
    facts->path = NameText(dos ? CpmAttributesStripped(facts->rawPath) : facts->rawPath, dos);
    facts->nameText = NameText(dos ? CpmAttributesStripped(facts->name) : facts->name, dos);
    facts->storedPathText = NameText(dos ? CpmAttributesStripped(facts->storedPath) : facts->storedPath, dos);
    facts->method = MethodName(type, facts->methodCode, facts->methodVariant);
    facts->checked = EntryHasCheck(handle_, index);
    ReadOwnHeader(type, facts);
    if (type == ARCTYPE_ZIP)
        ReadExtraTimes(facts);
    return 0;
}

namespace {

// ZIP's method numbers (APPNOTE 4.4.5) for the methods the library does not read.
const char* ZipMethodWord(unsigned method)
{
    switch (method) {
    case 7: return "tokenized";
    case 9: return "deflate64";
    case 10: return "PKWARE DCL imploded";
    case 12: return "bzip2";
    case 14: return "LZMA";
    case 16: return "IBM z/OS CMPSC";
    case 18: return "IBM TERSE";
    case 19: return "IBM LZ77";
    case 20: return "zstd (old number)";
    case 93: return "zstd";
    case 94: return "MP3";
    case 95: return "xz";
    case 96: return "JPEG";
    case 97: return "WavPack";
    case 98: return "PPMd";
    case 99: return "AES encrypted";
    default: return nullptr;
    }
}

const char* ArcMethodWord(uint32_t type, unsigned method)
{
    if (method == 1)
        return "old stored";
    if (type == ARCTYPE_PAK && method == 10)
        return "crushed";
    if (type == ARCTYPE_PAK && method == 11)
        return "distilled";
    return nullptr;
}

uint16_t Le16(const unsigned char* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t Le32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16)) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

// The method as the archive's own header numbers it, read from the header's bytes: the
// library gives only its own method number, and one number for every method it does not read.
void Archive::ReadOwnHeader(uint32_t type, EntryFacts* facts) const
{
    if (fd_ < 0) {
        std::string problem;
        fd_ = FileOpenRegular(path_, &problem);
        if (fd_ < 0)
            return;
    }
    constexpr size_t kHeader = 32, kBlock = 65536;
    const uint64_t at = facts->headerOffset;
    if (at < headAt_ || at + kHeader > headAt_ + headLength_) {
        if (!head_)
            head_.reset(new unsigned char[kBlock]);
        headLength_ = FileReadAt(fd_, at, head_.get(), kBlock);
        headAt_ = at;
    }
    unsigned char h[kHeader] = {};
    const size_t n = at - headAt_ < headLength_ ? std::min<size_t>(kHeader, headLength_ - (at - headAt_)) : 0;
    if (n > 0)
        std::memcpy(h, head_.get() + (at - headAt_), n);
    std::string word;
    if (type == ARCTYPE_ZIP && n >= 10 && memcmp(h, "PK\x03\x04", 4) == 0) {
        const unsigned method = Le16(h + 8);
        const char* name = ZipMethodWord(method);
        word = "ZIP method " + std::to_string(method) + (name ? std::string(" (") + name + ")" : "");
    } else if ((type == ARCTYPE_ARC || type == ARCTYPE_PAK) && n >= 2 && h[0] == 0x1A) {
        const char* name = ArcMethodWord(type, h[1]);
        word = std::string(type == ARCTYPE_PAK ? "PAK" : "ARC") + " method " + std::to_string(h[1]) +
               (name ? std::string(" (") + name + ")" : "");
    } else if (type == ARCTYPE_LHA && n >= 7 && h[2] == '-' && h[6] == '-') {
        word = "LHA method " + TerminalSafe(std::string(reinterpret_cast<const char*>(h + 2), 5));
    }
    facts->archiveMethod = word;
}

// The modification time of the ZIP extended-timestamp field (0x5455) or of Info-ZIP's older
// Unix field (0x5855), which give it in UTC where the DOS date is local time.
void Archive::ReadExtraTimes(EntryFacts* facts) const
{
    unsigned char extra[1024];
    uint16_t length = 0;
    if (EntryGetInfo(handle_, nullptr, facts->index, ENTINFO_EXTRA, extra, sizeof extra, &length) != 0)
        return;
    const size_t size = std::min<size_t>(length, sizeof extra);
    for (size_t at = 0; at + 4 <= size;) {
        const uint16_t id = Le16(extra + at), fieldSize = Le16(extra + at + 2);
        const unsigned char* field = extra + at + 4;
        if (at + 4 + fieldSize > size)
            break;
        if (id == 0x5455 && fieldSize >= 5 && (field[0] & 1))
            facts->mtime = static_cast<int32_t>(Le32(field + 1));
        else if (id == 0x5855 && fieldSize >= 8 && facts->mtime < 0)
            facts->mtime = static_cast<int32_t>(Le32(field + 4));
        at += 4 + fieldSize;
    }
}

namespace {

bool Contains(const unsigned char* buf, size_t n, const char* sig)
{
    for (size_t i = 0; i + 4 <= n; ++i)
        if (memcmp(buf + i, sig, 4) == 0)
            return true;
    return false;
}

// The length of the program an MZ header describes: whole 512-byte pages, the last one
// holding only the count at offset 2 (0 meaning a full page). 0 when it is no MZ header.
uint64_t DosImageLength(const unsigned char* head, size_t n)
{
    if (n < 28 || !((head[0] == 'M' && head[1] == 'Z') || (head[0] == 'Z' && head[1] == 'M')))
        return 0;
    const uint32_t lastPage = head[2] | (head[3] << 8), pages = head[4] | (head[5] << 8);
    if (pages == 0)
        return 0;
    return uint64_t(pages) * 512 - (lastPage != 0 && lastPage < 512 ? 512 - lastPage : 0);
}

// Why a file opened as no archive: the cases people meet, told apart by a look at its bytes.
std::string NotArchiveDetail(const std::string& path)
{
    std::string problem;
    int fd = FileOpenRegular(path, &problem);
    if (fd < 0)
        return "";
    struct stat st;
    std::string why;
    static unsigned char head[65536], tail[65536 + 22];
    if (fstat(fd, &st) == 0) {
        size_t n = FileReadAt(fd, 0, head, sizeof head);
        off_t tailStart = st.st_size > static_cast<off_t>(sizeof tail) ? st.st_size - static_cast<off_t>(sizeof tail) : 0;
        size_t t = FileReadAt(fd, static_cast<uint64_t>(tailStart), tail, sizeof tail);
        bool text = n > 0;
        for (size_t i = 0; i < n && i < 4096 && text; ++i)
            text = head[i] == '\t' || head[i] == '\n' || head[i] == '\r' || head[i] == 0x1A ||
                   (head[i] >= 0x20 && head[i] != 0x7F);
        if (st.st_size == 0)
            why = "an empty file";
        else if (n >= 22 && head[2] == '-' && head[3] == 'l' && head[6] == '-' && head[20] >= 2)
            why = "LHA header level " + std::to_string(head[20]) +
                  (head[20] <= 3 ? ", which is read only without --strict" : ", which this tool does not read");
        else if (Contains(tail, t, "PK\x06\x06") || Contains(tail, t, "PK\x06\x07"))
            why = "a Zip64 archive, which this tool does not read";
        else if (n >= 1 && head[0] == 0x1A)
            why = "an ARC archive cut short or damaged";
        else if (n >= 4 && memcmp(head, "PK", 2) != 0 && (Contains(head, n, "PK\x03\x04") || Contains(tail, t, "PK\x05\x06")))
            why = "ZIP data that does not start where a ZIP archive or a DOS program starts";
        else if (text)
            why = "a text file";
    }
    close(fd);
    return why;
}

}  // namespace

std::string DosProgramNote(const std::string& path, int32_t status)
{
    if (status != ERR_FORMAT && status != ERR_NO_ENTRIES)
        return "";
    std::string problem;
    int fd = FileOpenRegular(path, &problem);
    if (fd < 0)
        return "";
    unsigned char head[64] = {};
    const size_t n = FileReadAt(fd, 0, head, sizeof head);
    struct stat st;
    const bool sized = fstat(fd, &st) == 0;
    close(fd);
    const uint64_t image = DosImageLength(head, n);
    if (image == 0 || !sized)
        return "";
    if (image >= static_cast<uint64_t>(st.st_size))
        return "not an archive (a DOS program with nothing after it)";
    return "";
}

std::string OpenProblem(const std::string& path, int32_t status)
{
    if (status == -1) {
        std::string problem;
        int fd = FileOpenRegular(path, &problem);
        if (fd < 0)
            return problem;
        close(fd);
        return "the file could not be read";
    }
    if (std::string note = DosProgramNote(path, status); !note.empty())
        return note;
    if (status == ERR_NO_ENTRIES || status == ERR_FORMAT) {
        std::string detail = NotArchiveDetail(path);
        std::string head = status == ERR_NO_ENTRIES ? "not an archive this tool reads" : StatusMeaning(status);
        return detail.empty() ? head : head + " (" + detail + ")";
    }
    return StatusMeaning(status);
}
