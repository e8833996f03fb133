/* vldunarc: archive-unpacking library for a malware scanner. The C API.
 *
 * Threads. Every function may be called from several threads at once, with these limits:
 * - ZipProcessFile calls run concurrently, each with its own request and callback; each
 *   call uses a handle and a temporary file of its own.
 * - Calls on different handles run concurrently. One handle serves one call at a time: a
 *   handle must not be queried, extracted from or closed on two threads at once.
 * - The ten handle slots are shared by the whole process, ZipProcessFile's included; an
 *   open that finds none free fails with ERR_NO_SLOT.
 * - Handles opened on one thread with the same path share one archive record and its
 *   open file, so they are used from one thread at a time. Handles opened on different
 *   threads never share a record: each thread reads its own copy of the directory.
 *   Opening a path for write or exclusive access while another thread holds it open fails
 *   with ERR_SHARING, as on one thread.
 * - A callback (the scanner callback, a progress callback) runs on the calling thread with
 *   no lock of the library held, and may call back into the library: open, query and
 *   extract through other handles, or run ZipProcessFile on another file. It must not
 *   close the handle whose operation called it.
 * The library starts no threads of its own.
 */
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
/* The DLL's exports and their decorated names come from its module-definition file. */
#define VLD_API
#else
#define VLD_API __attribute__((visibility("default")))
#endif

/* The version of this header; LibraryGetVersion gives the library's, which must have the
   same major number. VLDUNARC_VERSION is major * 10000 + minor * 100 + patch. */
#define VLDUNARC_VERSION_MAJOR 0
#define VLDUNARC_VERSION_MINOR 1
#define VLDUNARC_VERSION_PATCH 0
#define VLDUNARC_VERSION_STRING "0.1.0"
#define VLDUNARC_VERSION \
    (VLDUNARC_VERSION_MAJOR * 10000 + VLDUNARC_VERSION_MINOR * 100 + VLDUNARC_VERSION_PATCH)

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
/* A budget of the library held content back (further archives in a file beyond those read). */
#define ERR_LIMIT (-268)

/* Archive types (archive info class 0). */
#define ARCTYPE_ARC 1
#define ARCTYPE_PAK 2
#define ARCTYPE_ZIP 3
#define ARCTYPE_LHA 4
/* The CP/M forms, read only under ARCHIVE_OPEN_EXTENDED: an LBR library, and a single
   squeezed, crunched or CrLZH-packed file read as an archive of one entry. */
#define ARCTYPE_LBR 5
#define ARCTYPE_SQUEEZED 6
#define ARCTYPE_CRUNCHED 7
#define ARCTYPE_CRLZH 8
/* Read only for archives opened with ARCHIVE_OPEN_EXTENDED. */
#define ARCTYPE_ARJ 9
#define ARCTYPE_ZOO 10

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
/* Added to MC_DEFLATE's methodVariant (ZIP's option bits, flag bits 1 and 2) for ZIP method 9,
   deflate64, which is listed so only for archives opened with ARCHIVE_OPEN_EXTENDED (without
   the flag it is MC_UNSUPPORTED). */
#define MC_VARIANT_DEFLATE64 0x40
#define MC_LHA 15
/* LArc methods, listed only for archives opened with ARCHIVE_OPEN_EXTENDED: methodVariant 0
   is "-lzs-" (2 KiB window), 5 is "-lz5-" (4 KiB window). LArc's "-lz4-" is stored data and
   is listed as MC_STORED; "-lh1-", "-lh6-" and "-lh7-" are MC_LHA with the digit as variant. */
#define MC_LARC 16
#define MC_VARIANT_LZS 0
#define MC_VARIANT_LZ5 5
/* The CP/M compressors, listed only for archives opened with ARCHIVE_OPEN_EXTENDED:
   MC_CPM_CRUNCH with methodVariant 1 (crunch 1.x) or 2 (crunch 2.x), MC_CRLZH with
   methodVariant 1 or 2 (CrLZH 1.x or 2.x). Squeezed CP/M files are MC_SQUEEZE. */
#define MC_CPM_CRUNCH 17
#define MC_CRLZH 18
/* ARJ and ZOO methods, listed only for archives opened with ARCHIVE_OPEN_EXTENDED. MC_ARJ:
   methodVariant 7 is ARJ methods 1 to 3 (one format, the -lh7- coding with a 26 KiB window;
   the number only says how hard the packer tried), 4 is method 4 ("fastest"). MC_ZOO_LZW is
   ZOO's method 1. Stored data of either is MC_STORED; ZOO's method 2 is -lh5-, MC_LHA 5. */
#define MC_ARJ 30
#define MC_ZOO_LZW 31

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
/* 2 bytes each. A file may hold several archives one after another (a decoy in front, two
   archives concatenated, an archive after a program): with ARCHIVE_OPEN_EXTENDED (and in
   ZipProcessFile) every archive found is read into one listing, the first archive's entries
   first, then each further one's, with indices that go on counting. ARCINFO_PARTS gives how
   many archives the listing holds (1 without the flag); ARCINFO_PARTS_MISSED how many places
   that may hold a further archive were not read because a budget ran out (16 archives per
   file, 64 tries of a reader), and a ZIP walk of local headers stopped by its budget (65,536
   headers, or a full entry list). ENTINFO_PART gives which archive an entry came from (0 for
   the first), ENTINFO_ARCHIVE_TYPE that archive's ARCTYPE_ (4 bytes). ARCINFO_TYPE stays the
   first archive's. */
#define ARCINFO_PARTS 7
#define ARCINFO_PARTS_MISSED 8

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
/* 4 bytes: the bytes the latest EntryExtract or EntryRead of this entry decoded past its
   declared size and left out (a good entry may give up to 4096 such bytes, a packer's last
   record; the declared bytes alone are checked). 0 before any read. */
#define ENTINFO_TRAILING 20
#define ENTINFO_PART 21
#define ENTINFO_ARCHIVE_TYPE 22
/* 1 byte: 1 when extraction compares the entry's data with a stored check value, 0 when only its size is checked. */
#define ENTINFO_CHECKED 19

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
    /* Appended after the 52 bytes above, which keep their layout. */
    const char *entryPath; /* the entry's full stored path (backslash separators; for an entry of
                              a further archive in the file, that archive's position first);
                              NUL-terminated, valid only during the callback */
    int32_t entryStatus;   /* SCAN_FAILED: the library status that failed the entry (ERR_ code or
                              -1); SCAN_EXTRACTED: 0 */
    uint32_t trailingBytes; /* SCAN_EXTRACTED: bytes the codec gave past the declared size, which
                              the temporary file holds after the entry's declared bytes */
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

/* Contracts. Every function returns a 32-bit status: 0 success, a negative ERR_ code, or -1
   when the file layer failed (a file could not be opened, read or written), unless said
   otherwise. Sizes and offsets are 32-bit: entries of 4 GiB or more are not read. Paths are
   at most 259 bytes. */

/* The library's version, VLDUNARC_VERSION as the library was built. */
VLD_API int32_t VLD_CALL LibraryGetVersion(void);
/* The name listings give a method ("deflated", "-lh5-", "crunched-6"), for an archive type
   and the methodCode and methodVariant of an EntryInfo; "unknown" for a method this library
   does not know. The string is static and never freed. */
VLD_API const char *VLD_CALL MethodGetName(int32_t archiveType, int32_t methodCode, uint32_t methodVariant);

/* Set-up and tear-down for a scanner; both do nothing else and return ZPF_OK (4), not 0. */
VLD_API int32_t VLD_CALL ZipInit(void);
VLD_API int32_t VLD_CALL ZipCleanup(void);
/* 1 when the name's extension (up to its first three characters, any case) is zip, lzh or
   lha, else 0; ARC and PAK names are not on that list. The file is not opened. */
VLD_API int32_t VLD_CALL IsCompressedExtension(const char *name);
/* The scan driver: opens request->archivePath, calls request->callback with SCAN_ENTRY for
   every entry that is not a directory (answer SCAN_EXTRACT to have it extracted into one
   temporary file, which the next callback, SCAN_EXTRACTED or SCAN_FAILED, names in
   info->filePath and which is written over for the next entry: the scanner is done with it
   when its callback returns, and may delete it), then SCAN_END with a null info.
   info and its filePath are valid only during the callback; SCAN_STOP ends the walk. The
   temporary file is made in $TMPDIR (else /tmp) and removed before the call returns. Returns a
   ZPF_ result (ZPF_OK, 4, when the walk ran), not a status; a failed entry does not change it.
   The driver reads with the library's extended rules and walks every archive in the file
   (see ARCINFO_PARTS). When a budget kept a further archive from being read, a last
   SCAN_FAILED callback before SCAN_END says so: its index is the entry count, its
   entryStatus ERR_LIMIT and its filePath and entryPath empty. */
VLD_API int32_t VLD_CALL ZipProcessFile(const ScanRequest *request);

/* Opens an archive and reads its directory. *handleOut receives a handle from 1 to 10: at
   most 10 archives are open at once (ERR_NO_SLOT after that). flags: ARCHIVE_OPEN_READ.
   progress (may be null) is called during extraction with progressUser in record->user.
   ioContext1 and 2 are kept for callers written against the scanner's interface and are not
   used; give 0. A file that is no archive
   this library reads gives ERR_NO_ENTRIES; a damaged header ERR_FORMAT. An archive holds at
   most 15996 entries. */
VLD_API int32_t VLD_CALL ArchiveOpen(const char *path, int32_t *handleOut, uint16_t flags,
                                     ProgressCallback progress, uintptr_t progressUser,
                                     uintptr_t ioContext1, uintptr_t ioContext2);
/* Closes the handle; the archive file is closed with its last handle. */
VLD_API int32_t VLD_CALL ArchiveClose(int32_t handle);
/* Copies one value of the archive, by class, into buffer (bufferSize bytes) and its length
   into *lengthOut (may be null): ARCINFO_TYPE 4 bytes (ARCTYPE_), ARCINFO_COUNT 2 bytes (the
   entry count, a uint16_t: a 4-byte buffer gets only its low 2 bytes written),
   ARCINFO_UNPACKED_TOTAL and ARCINFO_PACKED_TOTAL 4 bytes each (wrapping sums),
   ARCINFO_COMMENT the comment with a NUL (length: without the NUL; a short buffer gets a
   cut, NUL-terminated copy), ARCINFO_ZERO a 32-bit 0, ARCINFO_EXTRA archive-level extra data.
   A buffer smaller than a number gets its first bytes, without error. Other classes:
   ERR_PARAM. */
VLD_API int32_t VLD_CALL ArchiveGetInfo(int32_t handle, int32_t infoClass, void *buffer,
                                        uint16_t bufferSize, uint16_t *lengthOut);
/* Copies one value of an entry, chosen by full name (backslash separators, as stored; case
   is ignored; the last entry of that name wins) or, when name is null, by index from 0.
   *lengthOut (may be null) receives the length needed even when the buffer is too small,
   which gives ERR_PARAM. ENTINFO_RECORD fills an EntryInfo: its name is the entry's own name
   without directories; its path is the directory part only, with backslashes and a trailing
   backslash ("DIR\SUB\"), or empty; the record is ENTRY_INFO_FIXED_SIZE + strlen(path)
   bytes (recordLength), and *lengthOut receives 0 for it. methodCode is the library's MC_
   number, not the archive's. ENTINFO_TIME_DATE gives the DOS time in the low and the DOS
   date in the high 16 bits.
   Where an entry's data starts: ARC, PAK and LHA entries know it from the directory. A ZIP
   entry knows it once its local header has been checked (by EntryExtract, EntryRead or an
   ENTINFO_EXTRA query, or already while the directory was read when the reader had to
   walk the local headers); until then ENTINFO_DATA_OFFSET, ENTINFO_DATA_DISK and those
   fields of ENTINFO_RECORD read 0. They never hold any other value than 0 or the checked
   one. */
VLD_API int32_t VLD_CALL EntryGetInfo(int32_t handle, const char *name, uint16_t index,
                                      int32_t infoClass, void *buffer, uint16_t bufferSize,
                                      uint16_t *lengthOut);
/* Decodes one entry (by name or index, as for EntryGetInfo) into a file: destDir, a
   backslash or slash, then (when useStoredPath is nonzero) the entry's stored path, then
   nameOverride or the entry's name. An existing file is replaced. A directory entry makes
   its directory and nothing else. The CRC is checked (ERR_CRC; only the size when
   ENTINFO_CHECKED is 0), and on any failure the file is removed. password may be null: an
   encrypted entry then gives ERR_PASSWORD_REQUIRED, a wrong one ERR_BAD_PASSWORD. The library decodes one entry at a time per call; no path
   check is made beyond its length, so a caller that uses stored paths makes them safe
   first. */
VLD_API int32_t VLD_CALL EntryExtract(int32_t handle, const char *name, uint16_t index,
                                      const char *destDir, const char *nameOverride,
                                      int32_t useStoredPath, const char *password);

/* Streaming read: decodes one entry (by name, or by index when name is null) into write,
   in blocks of at most 8192 bytes, without touching the disk. A nonzero answer from write
   stops the read with ERR_CANCELLED. The statuses, the CRC check and the size check are
   those of EntryExtract; the blocks already delivered are not valid unless the result is 0. */
typedef int32_t(VLD_CALL *EntryWriteCallback)(const void *bytes, uint32_t count, uintptr_t user);
VLD_API int32_t VLD_CALL EntryRead(int32_t handle, const char *name, uint16_t index,
                                   const char *password, EntryWriteCallback write, uintptr_t user);

/* Names and paths. EntryInfo's name and path, HostEntryInfo's entryPath and the full names
   that EntryGetInfo, EntryExtract and EntryRead take are the archive's bytes, not converted to
   any character set: code page 437 for ARC and PAK; for ZIP, UTF-8 when the entry's
   general-purpose flag bit 11 is set and code page 437 otherwise (the flag itself is not
   reported: a name that is valid UTF-8 and holds bytes above 0x7F is almost always meant as
   UTF-8); for LHA, whatever the packing system wrote (code page 437 or 932 from DOS, often
   UTF-8 from Unix). Directories are separated by a backslash: ZIP's '/' and the 0xFF bytes of
   an LHA directory header become backslashes, and the separator in front of the name is
   always one; any other byte is kept as stored, a '/' inside an LHA level-0 or level-1
   directory part or inside an ARC name (CP/M names hold them) included. Only HostEntryInfo's
   filePath, a path on this machine, uses the system's own separator ('/' on POSIX). */

/* The scan callback's info (ZipProcessFile). At SCAN_ENTRY info->filePath names the entry, and
   no file is there: the call's temporary directory, the system's separator and the entry's
   own name without its directories (the directory alone when the name does not fit in 259
   bytes); nameLength, extraLength and commentLength are 0. At
   SCAN_EXTRACTED and at the SCAN_FAILED that follows an extraction, filePath is the temporary
   file that holds the entry's data; a SCAN_FAILED in place of SCAN_ENTRY means the entry's
   description could not be read. entryPath is the entry's full stored path at every call.
   At SCAN_FAILED, entryStatus is the library status that failed the entry (an ERR_ code or -1,
   for StatusGetText); at SCAN_EXTRACTED it is 0, and trailingBytes counts the bytes the
   temporary file holds past the entry's declared size. Every pointer in info is valid only
   during the callback. */

/* Opens an archive held in memory: the size bytes at data, with the rules, limits and
   outcomes of ArchiveOpen for a file holding the same bytes (handle slots and ERR_NO_SLOT,
   at most 15996 entries, ARCHIVE_OPEN_EXTENDED). The bytes are read in place, never copied
   or written: they must stay valid and unchanged until the handle is closed. flags:
   ARCHIVE_OPEN_READ, ARCHIVE_OPEN_EXTENDED; ARCHIVE_OPEN_WRITE and ARCHIVE_OPEN_EXCLUSIVE,
   sharing rules for a named file, give ERR_PARAM. A handle opened so never shares its archive
   record with another open, of a path or of the same bytes. ERR_PARAM for a null data or
   handleOut (which is then not touched); -1 for 2 GiB or more, as for a file that long. */
VLD_API int32_t VLD_CALL ArchiveOpenMemory(const void *data, uint32_t size, int32_t *handleOut, uint16_t flags,
                                           ProgressCallback progress, uintptr_t progressUser);
/* Opens an archive from a file the caller has open for reading: a file descriptor, or on
   Windows a file HANDLE cast to intptr_t. The library reads through a duplicate of its own at
   positions of its own: the caller's file position never moves, the caller may close its
   descriptor as soon as this returns, and ArchiveClose closes only the duplicate. Only an
   ordinary file is read: a pipe, socket, device or directory, a descriptor not open for
   reading (or on Windows a handle whose sharing mode denies another reader) gives -1, and so
   does a file of 2 GiB or more. A negative fd (on Windows a null or INVALID_HANDLE_VALUE
   handle) gives ERR_PARAM. Otherwise as ArchiveOpenMemory: the same rules, limits, flags and
   outcomes as ArchiveOpen, and a record of its own. */
VLD_API int32_t VLD_CALL ArchiveOpenFd(intptr_t fd, int32_t *handleOut, uint16_t flags, ProgressCallback progress,
                                       uintptr_t progressUser);

/* A short English text for a status: "success" for 0, the file layer's failure for -1, one
   for each ERR_ code, and "unknown status" for any other value. The string is static, never
   null and never freed. */
VLD_API const char *VLD_CALL StatusGetText(int32_t status);

/* An EntryInfo's dosDate and dosTime (or the high and low halves of ENTINFO_TIME_DATE) as
   seconds since 1970-01-01 00:00 UTC, into *out. DOS stores local time without a zone: with
   localTime nonzero the date is read on this machine's clock (its zone and its daylight-saving
   rule for that date), as the packing machine's clock is usually unknown; with localTime 0 it is
   taken as UTC, which gives the same number everywhere. Seconds are stored in 2-second steps.
   ERR_PARAM for a null out, and for a date or time that is not valid (month 0 or above 12, a
   day the month does not have, hour above 23, minute above 59, seconds above 58): a date of 0,
   which many archives store for "no date", is one; *out is then not written. -1 when the
   system cannot convert a local time. */
VLD_API int32_t VLD_CALL DosDateTimeToUnix(uint16_t dosDate, uint16_t dosTime, int32_t localTime, int64_t *out);

#ifdef __cplusplus
}
#endif

#if defined(__cplusplus) && UINTPTR_MAX == 0xFFFFFFFFu
static_assert(offsetof(HostEntryInfo, entryPath) == 52, "the original 52 bytes come first");
static_assert(sizeof(HostEntryInfo) == 64, "HostEntryInfo is 64 bytes");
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
