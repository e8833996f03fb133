// The scan driver: one archive turned into callbacks to the scanner, each wanted entry
// extracted into one temporary file, written over in place for each (made again when the
// scanner removed it) and removed at the end.
#include <cstdio>
#include <cstring>

#include "base/records.h"
#include "handles/extract.h"
#include "host/platform.h"

namespace {

void HostInfoBuild(const uint8_t* block, HostEntryInfo* info)
{
    EntryInfo e;
    std::memcpy(&e, block, sizeof e);
    std::memset(info, 0, sizeof *info);
    info->methodCode = static_cast<uint16_t>(e.methodCode);
    info->crc = e.crc;
    info->packedSize = e.packedSize;
    info->unpackedSize = e.unpackedSize;
    info->attributes = e.attributes;
    info->dataOffsetLow = e.dataOffset & 0xFFFF;
}

}  // namespace

extern "C" VLD_API int32_t VLD_CALL ZipProcessFile(const ScanRequest* request)
{
    if (!request || !request->callback) return ZPF_NOT_OPENED;
    auto* block = static_cast<uint8_t*>(MemAlloc(MEM_MOVEABLE | MEM_ZEROINIT | MEM_DDESHARE, 1024));
    if (!block) return ZPF_NO_MEMORY;
    int32_t result = ZPF_OK;
    int32_t handle = 0;
    char privateDir[HOST_PATH_MAX] = "";  // this call's own directory inside the temporary one
    char tempDir[HOST_PATH_MAX] = "";
    char tempName[HOST_PATH_MAX] = "";
    char shown[HOST_PATH_MAX];  // the path as the scanner's file calls take it
    const ScanCallback callback = request->callback;
    const uintptr_t user = request->userData;

    // The scanner is shown everything the library can read: every method, header level and
    // prefix of the extended rules, and every archive found in the file.
    if (ArchiveOpen(request->archivePath, &handle, ARCHIVE_OPEN_READ | ARCHIVE_OPEN_EXTENDED, nullptr, 0, 0, 0) != 0) {
        handle = 0;
        result = ZPF_NOT_OPENED;
    } else {
        // The temporary file lives in a directory of this call's own, which only this user
        // can enter: in a shared temporary directory another user could plant a file or a
        // link at its name between two entries.
        char tempPath[HOST_PATH_MAX];
        const uint32_t len = TempDirGet(sizeof tempPath, tempPath);
        // Choice: a temporary directory too long for the path buffer is no directory.
        if (len == 0 || len >= sizeof tempPath || DirMakePrivate(tempPath, privateDir) != 0) {
            privateDir[0] = '\0';
            result = ZPF_NOT_OPENED;
        } else if (TempFileMake(privateDir, "VLD", 0, tempDir) == 0) {
            tempDir[0] = '\0';
            result = ZPF_NOT_OPENED;
        }
    }
    if (result == ZPF_OK) {
        NameReturnFile(tempDir, tempName);
        NameStripFile(tempDir);
        uint32_t count = 0;
        uint16_t length = 0;
        if (ArchiveGetInfo(handle, ARCINFO_COUNT, &count, 4, &length) != 0 || length == 0) result = ZPF_NO_DIRECTORY;
        const size_t dirLength = std::strlen(tempDir);
        int32_t answer = 0;
        HostEntryInfo info;
        char fullPath[2 * HOST_PATH_MAX];  // the entry's stored directory and name
        for (uint32_t i = 0; result == ZPF_OK && i < count && answer != SCAN_STOP; ++i) {
            const int32_t st = EntryGetInfo(handle, nullptr, static_cast<uint16_t>(i), ENTINFO_RECORD, block, 1024, &length);
            EntryInfo e;
            std::memcpy(&e, block, sizeof e);
            // Only a directory without data is passed over: one that holds data is offered
            // like a file, as other extractors write it out as one.
            if (st == 0 && (e.attributes & VLD_ATTR_DIRECTORY) && e.packedSize == 0 && e.unpackedSize == 0) continue;
            const int32_t status = st == 0 ? SCAN_ENTRY : SCAN_FAILED;
            HostInfoBuild(block, &info);
            const EntryInfo* ei = reinterpret_cast<const EntryInfo*>(block);
            if (st == 0) {
                std::snprintf(fullPath, sizeof fullPath, "%s%s", ei->path, e.name);
            } else {
                fullPath[0] = '\0';
                info.entryStatus = st;
            }
            info.entryPath = fullPath;
            // The directory is restored by length after each callback: an entry name that
            // holds separators or does not fit must not change it.
            NameAppendFile(tempDir, e.name);
            NameForCaller(tempDir, shown);
            info.filePath = shown;
            answer = callback(status, i, &info, user);
            tempDir[dirLength] = '\0';
            if (answer == SCAN_SKIP) continue;
            if (answer != SCAN_EXTRACT) {
                answer = SCAN_STOP;
                break;
            }
            // The temporary file also holds what the codec gave past the declared size: the
            // scanner sees every byte.
            const int32_t xs = EntryExtractFile(handle, nullptr, static_cast<uint16_t>(i), tempDir, tempName, 0, nullptr,
                                             ExtractOptions{true, true, true});
            NameAppendFile(tempDir, tempName);
            NameForCaller(tempDir, shown);
            info.filePath = shown;
            // Only attributes the extraction gave the file are taken back to normal.
            if (xs == 0 && (e.attributes & ~VLD_ATTR_DIRECTORY) != 0) FileSetAttr(tempDir, 0);
            info.entryStatus = xs;
            info.trailingBytes = 0;
            if (xs == 0) EntryGetInfo(handle, nullptr, static_cast<uint16_t>(i), ENTINFO_TRAILING, &info.trailingBytes, 4, &length);
            answer = callback(xs == 0 ? SCAN_EXTRACTED : SCAN_FAILED, i, &info, user);
            tempDir[dirLength] = '\0';
        }
        // What a budget kept from being read is said, never dropped.
        uint16_t missed = 0;
        if (result == ZPF_OK && answer != SCAN_STOP &&
            ArchiveGetInfo(handle, ARCINFO_PARTS_MISSED, &missed, 2, &length) == 0 && missed > 0) {
            std::memset(&info, 0, sizeof info);
            info.filePath = "";
            info.entryPath = "";
            info.entryStatus = ERR_LIMIT;
            callback(SCAN_FAILED, count, &info, user);
        }
    }
    if (tempDir[0]) {
        NameAppendFile(tempDir, tempName);
        FileDelete(tempDir);
    }
    if (privateDir[0]) DirRemove(privateDir);
    if (handle != 0 && ArchiveClose(handle) != 0 && result == ZPF_OK) result = ZPF_CLOSE_FAILED;
    MemFree(block);
    callback(SCAN_END, 0, nullptr, user);
    return result;
}
