// Every file the library touches is reached through a FileRecord; every failure is -1.
#pragma once
#include <cstdint>

struct FileRecord {
    int32_t osHandle;
    int32_t size;  // length when opened, raised by every write to the highest position reached
};

int32_t FileRecordOpen(const char* path, int32_t mode, FileRecord** out, uintptr_t ioContext1, uintptr_t ioContext2);
int32_t FileRecordCreate(const char* path, int32_t attributes, FileRecord** out, uintptr_t ioContext1,
                         uintptr_t ioContext2);
int32_t FileRecordAttach(int32_t osHandle, FileRecord** out);
int32_t FileRecordRead(FileRecord* record, void* buffer, uint16_t count, uintptr_t ioContext1, uintptr_t ioContext2);
int32_t FileRecordWrite(FileRecord* record, const void* buffer, uint16_t count, uintptr_t ioContext1,
                        uintptr_t ioContext2);
int32_t FileRecordTell(FileRecord* record);
int32_t FileRecordSeek(FileRecord* record, int32_t offset, int32_t origin, uintptr_t ioContext1, uintptr_t ioContext2);
int32_t FileRecordClose(FileRecord* record, int32_t reserved, uintptr_t ioContext1, uintptr_t ioContext2);
int32_t PathDelete(const char* path, int32_t reserved, uintptr_t ioContext1, uintptr_t ioContext2);
int32_t PathMakeDirectory(const char* path, uintptr_t ioContext1, uintptr_t ioContext2);
int32_t PathSetAttributes(const char* path, uint16_t attributes, uintptr_t ioContext1, uintptr_t ioContext2);
int32_t HandleSetDosTime(int32_t osHandle, uint32_t dosDateTime);
// The DOS attributes set through a still open handle: 0, or -1 on failure.
int32_t HandleSetAttributes(int32_t osHandle, uint16_t attributes);
