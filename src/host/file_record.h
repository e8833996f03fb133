// Every file the library touches is reached through a FileRecord; every failure is -1.
#pragma once
#include <cstdint>

// Where a record's bytes come from: a file the library opened, or a source the caller holds.
enum : uint8_t {
    FILE_SOURCE_OS = 0,         // osHandle from FileOpen or FileCreate, read with the file calls
    FILE_SOURCE_MEMORY = 1,     // the caller's bytes at `memory`, read in place
    FILE_SOURCE_DUPLICATE = 2,  // osHandle from FileDuplicateForRead, read at `position`
};

struct FileRecord {
    int32_t osHandle;
    int32_t size;  // length when opened, raised by every write to the highest position reached
    // Appended for the sources a caller holds; all zero for a file the library opened.
    uint8_t source;         // FILE_SOURCE_
    const uint8_t* memory;  // FILE_SOURCE_MEMORY: the caller's bytes, not owned
    int64_t position;       // memory and duplicate sources: where the next read starts
};

int32_t FileRecordOpen(const char* path, int32_t mode, FileRecord** out);
int32_t FileRecordCreate(const char* path, int32_t attributes, FileRecord** out);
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
