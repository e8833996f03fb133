// Codec selection and the decode driver: an entry's bytes from the archive through
// decryption and a codec into the output.
#pragma once
#include <cstdint>

#include "base/records.h"
#include "codecs/codec.h"
#include "decode/zip_crypt.h"

using DecodeWriter = int32_t (*)(FileRecord* output, const void* bytes, uint16_t count, uintptr_t ioContext1,
                                 uintptr_t ioContext2);

struct DecodeStream {
    void* state;           // owned codec state block, freed by CodecRelease
    uint16_t stateSize;
    const char* password;  // the caller's; only for an encrypted ZIP entry
    int32_t crc32;         // 1: CRC-32; 0: CRC-16
    uint32_t crc;
    int32_t inputRemaining;
    int32_t outputLimit;
    uint32_t outputWritten;
    ZipKeys keys;
    CodecStep step;
    DecodeWriter writer;
    int32_t progressKind;
    int32_t usesGroupRule;  // the dynamic LZW codec's call-again rule
};

int32_t CodecSelect(HandleSlot* slot, EntryRecord* entry, DecodeWriter writer, int32_t outputLimit,
                    const char* password, int32_t progressKind, DecodeStream* stream);
int32_t DecodeRun(HandleSlot* slot, FileRecord* archiveFile, FileRecord* outputFile, DecodeStream* stream);
void CodecRelease(DecodeStream* stream, int32_t methodCode);
