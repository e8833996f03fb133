// Every file the library touches is reached through a FileRecord; every failure is -1.
#pragma once
#include <cstdint>

// Where a record's bytes come from: a file the library opened, or a source the caller holds.
enum : uint8_t {
    FILE_SOURCE_OS = 0,         // osHandle from FileOpen or FileCreate, read with the file calls
    FILE_SOURCE_MEMORY = 1,     // the caller's bytes at `memory`, read in place
    FILE_SOURCE_DUPLICATE = 2,  // osHandle from FileDuplicateForRead, read at `position`
};

// Reads stop at `size` and start at `position`, which a seek sets without a call to the
// system. Files are read through a read-ahead block: headers read one after another and
// entry data read in codec-sized pieces cost one system call per block.
constexpr uint16_t FILE_AHEAD_SIZE = 65535;

struct FileRecord {
    int32_t osHandle;
    int32_t size;  // length when opened, raised by every write to the highest position reached
    uint8_t source;         // FILE_SOURCE_
    const uint8_t* memory;  // FILE_SOURCE_MEMORY: the caller's bytes, not owned
    int64_t position;       // where the next read or write starts
    int64_t osPosition;     // a file the library opened: where the system's position stands, -1 not known
    uint8_t* ahead;         // FILE_AHEAD_SIZE bytes after the record, for a file opened to be read; null otherwise
    int64_t aheadAt;        // file offset of ahead[0]
    uint32_t aheadLength;   // bytes of the file held in ahead
};

int32_t FileRecordOpen(const char* path, int32_t mode, FileRecord** out);
int32_t FileRecordCreate(const char* path, int32_t attributes, FileRecord** out);
// A file of the process's own to be written over from its start (FileOpenToRewrite): made
// when missing; FileRecordCut then ends it where the writing stopped.
int32_t FileRecordOpenToRewrite(const char* path, int32_t attributes, FileRecord** out);
int32_t FileRecordCut(FileRecord* record);  // the file ends at the record's position: 0, or -1
int32_t FileRecordAttach(int32_t osHandle, FileRecord** out);
// Read-only records over what a caller holds. Both are read up to their size at the open,
// and writes to them fail. Memory: the bytes are read in place and must outlive the record;
// 2 GiB or more fail as a file that long does. A caller's open file (a descriptor; on Windows
// a HANDLE): read through a duplicate of the library's own that never moves the caller's file
// position; closing the record closes the duplicate alone.
int32_t FileRecordOpenMemory(const void* data, uint32_t size, FileRecord** out);
int32_t FileRecordOpenDuplicate(intptr_t callerHandle, FileRecord** out);
int32_t FileRecordRead(FileRecord* record, void* buffer, uint16_t count);
int32_t FileRecordWrite(FileRecord* record, const void* buffer, uint16_t count);
int32_t FileRecordTell(FileRecord* record);
int32_t FileRecordSeek(FileRecord* record, int32_t offset, int32_t origin);
int32_t FileRecordClose(FileRecord* record);
int32_t PathDelete(const char* path);
int32_t PathMakeDirectory(const char* path);
int32_t PathSetAttributes(const char* path, uint16_t attributes);
int32_t HandleSetDosTime(int32_t osHandle, uint32_t dosDateTime);
// The DOS attributes set through a still open handle: 0, or -1 on failure.
int32_t HandleSetAttributes(int32_t osHandle, uint16_t attributes);
