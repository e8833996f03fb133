// Codec selection and the decode driver: an entry's bytes from the archive through
// decryption and a codec into a sink.
#pragma once
#include <cstdint>

#include "base/records.h"
#include "codecs/codec.h"
#include "codecs/step_driver.h"
#include "decode/zip_crypt.h"

// Where decoded bytes go: a file for extraction, a caller's callback for a streaming read.
// write returns the number of bytes taken, or a negative status.
using DecodeSink = StepSink;

struct DecodeStream {
    void* state;           // owned codec state block, freed by CodecRelease
    uint32_t stateSize;
    const char* password;  // the caller's; only for an encrypted ZIP entry
    int32_t crc32;         // 1: CRC-32; 0: CRC-16
    uint32_t crc;
    int32_t inputRemaining;
    int32_t outputLimit;   // the entry's declared size, at most the caller's limit
    uint32_t outputWritten;
    ZipKeys keys;
    const CodecType* codec;
    int32_t progressKind;
};

// The codec for a method, or null when this build cannot decode it; `extended`: under the
// rules of ARCHIVE_OPEN_EXTENDED, which decode more methods.
const CodecType* CodecFind(int32_t archiveType, int32_t methodCode, uint16_t variant, bool extended);
// The method's name as listings show it ("deflated", "-lh5-", "crunched-6"), the same under
// both rules; "unknown" for a method the table does not hold.
const char* MethodName(int32_t archiveType, int32_t methodCode, uint16_t variant);

int32_t CodecSelect(HandleSlot* slot, EntryRecord* entry, int32_t outputLimit, const char* password,
                    int32_t progressKind, DecodeStream* stream);
// Decodes the entry into `sink`. A codec that ends short of outputLimit, or that gives more
// than 16 bytes beyond it, fails the run with ERR_CRC.
int32_t DecodeRun(HandleSlot* slot, FileRecord* archiveFile, const DecodeSink& sink, DecodeStream* stream);
void CodecRelease(DecodeStream* stream);
