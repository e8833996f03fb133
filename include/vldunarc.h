/* vldunarc: archive-unpacking library for a malware scanner. The C API. */
#ifndef VLDUNARC_H
#define VLDUNARC_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define VLD_CALL __stdcall
#else
#define VLD_CALL
#endif

#if defined(_WIN32)
#if defined(VLD_BUILDING)
#define VLD_API __declspec(dllexport)
#else
#define VLD_API
#endif
#else
#define VLD_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes: 0 is success; -1 is a failure of the file layer. */
#define ERR_PARAM (-256)
#define ERR_CRC (-257)
#define ERR_FORMAT (-258)
#define ERR_MEMORY (-259)
#define ERR_CANCELLED (-260)
#define ERR_SHARING (-261)
#define ERR_NO_SLOT (-262)
#define ERR_METHOD (-263)
#define ERR_PASSWORD_REQUIRED (-264)
#define ERR_STALLED (-265)
#define ERR_NO_ENTRIES (-266)
#define ERR_BAD_PASSWORD (-267)

/* Archive types (archive info class 0). */
#define ARCTYPE_ARC 1
#define ARCTYPE_PAK 2
#define ARCTYPE_ZIP 3
#define ARCTYPE_LHA 4

/* The library's own method numbers. */
#define MC_STORED 0
#define MC_CRUNCH 2
#define MC_SQUASH 3
#define MC_IMPLODE 4
#define MC_SHRINK 5
#define MC_CRUSH 6
#define MC_PACK 8
#define MC_SQUEEZE 9
#define MC_REDUCE 10
#define MC_UNSUPPORTED 11
#define MC_TOKENIZE 12
#define MC_DEFLATE 13
#define MC_LHA 15
/* LArc methods, listed only for archives opened with ARCHIVE_OPEN_EXTENDED: methodVariant 0
   is "-lzs-" (2 KiB window), 5 is "-lz5-" (4 KiB window). LArc's "-lz4-" is stored data and
   is listed as MC_STORED; "-lh1-", "-lh6-" and "-lh7-" are MC_LHA with the digit as variant. */
#define MC_LARC 16

/* Scan callback statuses, answers and ZipProcessFile results. */
#define SCAN_ENTRY 1
#define SCAN_EXTRACTED 2
#define SCAN_FAILED 3
#define SCAN_END 8
#define SCAN_SKIP 0
#define SCAN_EXTRACT 1
#define SCAN_STOP (-1)

#define ZPF_NO_MEMORY 0
#define ZPF_NOT_OPENED 1
#define ZPF_NO_DIRECTORY 2
#define ZPF_CLOSE_FAILED 3
#define ZPF_OK 4

/* ArchiveOpen flags. */
#define ARCHIVE_OPEN_READ 1
#define ARCHIVE_OPEN_WRITE 2
#define ARCHIVE_OPEN_EXCLUSIVE 4
/* Read the formats and methods beyond the scanner's set; never set by ZipProcessFile. */
#define ARCHIVE_OPEN_EXTENDED 0x0100

/* Archive info classes. */
#define ARCINFO_TYPE 0
#define ARCINFO_COUNT 1
#define ARCINFO_UNPACKED_TOTAL 2
#define ARCINFO_PACKED_TOTAL 3
#define ARCINFO_COMMENT 5
#define ARCINFO_ZERO 6
#define ARCINFO_EXTRA 13

/* Entry info classes. */
#define ENTINFO_UNPACKED_SIZE 2
#define ENTINFO_PACKED_SIZE 3
#define ENTINFO_COMMENT 5
#define ENTINFO_NAME 7
#define ENTINFO_PATH 8
#define ENTINFO_TIME_DATE 9
#define ENTINFO_METHOD 10
#define ENTINFO_ENCRYPTED 11
#define ENTINFO_INDEX 12
#define ENTINFO_EXTRA 13
#define ENTINFO_HEADER_DISK 15
#define ENTINFO_DATA_DISK 16
#define ENTINFO_DATA_OFFSET 17
#define ENTINFO_RECORD 18

#define VLD_ATTR_READONLY 0x01
#define VLD_ATTR_DIRECTORY 0x10

#pragma pack(push, 1)

/* The entry description handed to the scanner: a ZIP central header's shape. */
typedef struct HostEntryInfo {
    uint16_t reserved;
    uint32_t signature;
    uint16_t versionMadeBy;
    uint16_t versionNeeded;
    uint16_t flags;
    uint16_t methodCode;
    uint32_t dosDateTime;
    uint32_t crc;
    uint32_t packedSize;
    uint32_t unpackedSize;
    uint16_t nameLength;
    uint16_t extraLength;
    uint16_t commentLength;
    uint16_t diskStart;
    uint16_t attributes;
    uint32_t externalAttributes;
    uint32_t dataOffsetLow;
    const char *filePath; /* valid only during the callback */
} HostEntryInfo;

/* Entry info class 18; variable length: recordLength counts path and its NUL. */
typedef struct EntryInfo {
    uint16_t recordLength;
    char name[260];
    uint32_t unpackedSize;
    uint32_t methodCode;
    uint32_t methodVariant;
    uint8_t encrypted;
    uint16_t dosDate;
    uint16_t dosTime;
    uint32_t crc;
    uint32_t packedSize;
    uint16_t attributes;
    uint16_t headerDisk;
    uint32_t headerOffset;
    uint16_t dataDisk;
    uint32_t dataOffset;
    char path[1]; /* NUL-terminated, runs on past the record's fixed part */
} EntryInfo;

typedef struct ProgressRecord {
    uint16_t percent;
    uint32_t kind;
    uintptr_t user;
} ProgressRecord;

#pragma pack(pop)

typedef int32_t(VLD_CALL *ScanCallback)(int32_t status, uint32_t index, HostEntryInfo *info,
                                        uintptr_t userData);
typedef int32_t(VLD_CALL *ProgressCallback)(const ProgressRecord *record);

typedef struct ScanRequest {
    uint32_t reserved0;
    const char *archivePath;
    uint32_t reserved1[2];
    ScanCallback callback;
    uintptr_t userData;
} ScanRequest;

#define ENTRY_INFO_FIXED_SIZE 302

VLD_API int32_t VLD_CALL ZipInit(void);
VLD_API int32_t VLD_CALL ZipCleanup(void);
VLD_API int32_t VLD_CALL IsCompressedExtension(const char *name);
VLD_API int32_t VLD_CALL ZipProcessFile(const ScanRequest *request);

VLD_API int32_t VLD_CALL ArchiveOpen(const char *path, int32_t *handleOut, uint16_t flags,
                                     ProgressCallback progress, uintptr_t progressUser,
                                     uintptr_t ioContext1, uintptr_t ioContext2);
VLD_API int32_t VLD_CALL ArchiveClose(int32_t handle);
VLD_API int32_t VLD_CALL ArchiveGetInfo(int32_t handle, int32_t infoClass, void *buffer,
                                        uint16_t bufferSize, uint16_t *lengthOut);
VLD_API int32_t VLD_CALL EntryGetInfo(int32_t handle, const char *name, uint16_t index,
                                      int32_t infoClass, void *buffer, uint16_t bufferSize,
                                      uint16_t *lengthOut);
VLD_API int32_t VLD_CALL EntryExtract(int32_t handle, const char *name, uint16_t index,
                                      const char *destDir, const char *nameOverride,
                                      int32_t useStoredPath, const char *password);

#ifdef __cplusplus
}
#endif

#if defined(__cplusplus) && UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(HostEntryInfo) == 52, "HostEntryInfo is 52 bytes");
static_assert(offsetof(HostEntryInfo, methodCode) == 12, "layout");
static_assert(offsetof(HostEntryInfo, crc) == 18, "layout");
static_assert(offsetof(HostEntryInfo, packedSize) == 22, "layout");
static_assert(offsetof(HostEntryInfo, unpackedSize) == 26, "layout");
static_assert(offsetof(HostEntryInfo, attributes) == 38, "layout");
static_assert(offsetof(HostEntryInfo, dataOffsetLow) == 44, "layout");
static_assert(offsetof(HostEntryInfo, filePath) == 48, "layout");
static_assert(offsetof(ScanRequest, archivePath) == 4, "layout");
static_assert(offsetof(ScanRequest, callback) == 16, "layout");
static_assert(offsetof(ScanRequest, userData) == 20, "layout");
static_assert(sizeof(ProgressRecord) == 10, "ProgressRecord is 10 bytes");
static_assert(offsetof(ProgressRecord, kind) == 2, "layout");
static_assert(offsetof(ProgressRecord, user) == 6, "layout");
#endif
#if defined(__cplusplus)
static_assert(sizeof(EntryInfo) == 302, "EntryInfo fixed part with the path's NUL");
static_assert(offsetof(EntryInfo, name) == 2, "layout");
static_assert(offsetof(EntryInfo, unpackedSize) == 262, "layout");
static_assert(offsetof(EntryInfo, methodCode) == 266, "layout");
static_assert(offsetof(EntryInfo, methodVariant) == 270, "layout");
static_assert(offsetof(EntryInfo, encrypted) == 274, "layout");
static_assert(offsetof(EntryInfo, dosDate) == 275, "layout");
static_assert(offsetof(EntryInfo, dosTime) == 277, "layout");
static_assert(offsetof(EntryInfo, crc) == 279, "layout");
static_assert(offsetof(EntryInfo, packedSize) == 283, "layout");
static_assert(offsetof(EntryInfo, attributes) == 287, "layout");
static_assert(offsetof(EntryInfo, headerDisk) == 289, "layout");
static_assert(offsetof(EntryInfo, headerOffset) == 291, "layout");
static_assert(offsetof(EntryInfo, dataDisk) == 295, "layout");
static_assert(offsetof(EntryInfo, dataOffset) == 297, "layout");
static_assert(offsetof(EntryInfo, path) == 301, "layout");
static_assert(offsetof(HostEntryInfo, filePath) == 48, "same order on every target");
#endif

#endif
