// Codec selection: the dispatch table from method code to codec, and the preparation of a
// decode stream for one entry.
#include <cstring>

#include "base/archive_io.h"
#include "codecs/crush.h"
#include "codecs/dyn_lzw.h"
#include "codecs/implode.h"
#include "codecs/inflate.h"
#include "codecs/lha.h"
#include "codecs/old_crunch.h"
#include "codecs/reduce.h"
#include "codecs/shrink.h"
#include "codecs/squeeze.h"
#include "codecs/stored_packed.h"
#include "decode/decode.h"
#include "formats/zip_reader.h"
#include "host/memory.h"


namespace {

enum class CheckKind { ZipDependent, Crc16, Crc32 };

// One row of the dispatch table. init returns 0, or nonzero when the codec is short of
// memory.
struct CodecChoice {
    CodecStep step;
    uint16_t stateSize;
    int32_t (*init)(void* state, uint16_t variant);
    CheckKind check;
    bool codeWidthByte;  // the data starts with a code-width byte that must be 12
    bool groupRule;
};

int32_t InitNone(void*, uint16_t) { return 0; }
int32_t InitPacked(void*, uint16_t)
{
    PackedInit();
    return 0;
}
int32_t InitInflate(void* s, uint16_t) { return InflateInit(s); }
int32_t InitLha(void* s, uint16_t v)
{
    LhaInit(s, v);
    return 0;
}
int32_t InitSqueeze(void* s, uint16_t)
{
    SqueezeInit(s);
    return 0;
}
int32_t InitCrush(void* s, uint16_t)
{
    CrushInit(s);
    return 0;
}
int32_t InitCrunch8(void* s, uint16_t)
{
    DynLzwInit(s, 12, 1);
    return 0;
}
int32_t InitSquash(void* s, uint16_t)
{
    DynLzwInit(s, 13, 0);
    return 0;
}
int32_t InitOldCrunch(void* s, uint16_t v)
{
    OldCrunchInit(s, v > 1, v >= 1);
    return 0;
}
int32_t InitShrink(void* s, uint16_t)
{
    ShrinkInit(s);
    return 0;
}
int32_t InitReduce(void* s, uint16_t v)
{
    ReduceInit(s, 7 - v);
    return 0;
}
int32_t InitImplode(void* s, uint16_t v)
{
    ImplodeInit(s, v & 2, v & 1);
    return 0;
}

// False for a method that cannot be decoded.
bool CodecFor(int32_t methodCode, uint16_t variant, CodecChoice* c)
{
    *c = CodecChoice{nullptr, 0, InitNone, CheckKind::Crc16, false, false};
    switch (methodCode) {
    case MC_STORED: *c = {StoredStep, 0, InitNone, CheckKind::ZipDependent, false, false}; return true;
    case MC_PACK: *c = {PackedStep, 0, InitPacked, CheckKind::Crc16, false, false}; return true;
    case MC_SQUEEZE: *c = {SqueezeStep, SqueezeStateSize(), InitSqueeze, CheckKind::Crc16, false, false}; return true;
    case MC_CRUNCH:
        if (variant <= 2) *c = {OldCrunchStep, OldCrunchStateSize(), InitOldCrunch, CheckKind::Crc16, false, false};
        else *c = {DynLzwStep, DynLzwStateSize(), InitCrunch8, CheckKind::Crc16, true, true};
        return true;
    case MC_SQUASH: *c = {DynLzwStep, DynLzwStateSize(), InitSquash, CheckKind::Crc16, false, true}; return true;
    case MC_CRUSH: *c = {CrushStep, CrushStateSize(), InitCrush, CheckKind::Crc16, false, false}; return true;
    case MC_SHRINK: *c = {ShrinkStep, ShrinkStateSize(), InitShrink, CheckKind::Crc32, false, false}; return true;
    case MC_REDUCE:
        if (variant > 3) return false;
        *c = {ReduceStep, ReduceStateSize(), InitReduce, CheckKind::Crc32, false, false};
        return true;
    case MC_IMPLODE: *c = {ImplodeStep, ImplodeStateSize(), InitImplode, CheckKind::Crc32, false, false}; return true;
    case MC_DEFLATE: *c = {InflateStep, InflateStateSize(), InitInflate, CheckKind::Crc32, false, false}; return true;
    case MC_LHA:
        if (variant != 4 && variant != 5) return false;
        *c = {LhaStep, LhaStateSize(), InitLha, CheckKind::Crc16, false, false};
        return true;
    default:
        return false;
    }
}

}  // namespace

int32_t CodecSelect(HandleSlot* slot, EntryRecord* entry, DecodeWriter writer, int32_t outputLimit,
                    const char* password, int32_t progressKind, DecodeStream* stream)
{
    ArchiveRecord* a = slot->archive;
    stream->state = nullptr;
    if (entry->encrypted && !password) return ERR_PASSWORD_REQUIRED;
    if (!entry->encrypted || a->archiveType != ARCTYPE_ZIP) password = nullptr;
    if (!entry->headerChecked)
        if (const int32_t st = ZipCheckLocalHeader(slot, entry); st != 0) return st;
    if (entry->unpackedSize < outputLimit) outputLimit = entry->unpackedSize;
    const auto dataAt = static_cast<int32_t>(entry->dataOffset);
    if (entry->dataOffset > 0x7FFFFFFF) return ERR_FORMAT;
    if (const int32_t pos = SeekTo(slot, a->file, dataAt, 0); pos != dataAt) return pos < 0 ? pos : ERR_FORMAT;
    std::memset(stream, 0, sizeof *stream);

    CodecChoice c;
    if (!CodecFor(entry->methodCode, entry->methodVariant, &c)) return ERR_METHOD;
    int32_t taken = 0;
    if (c.codeWidthByte) {
        uint8_t width;
        if (const int32_t st = ReadExact(slot, a->file, &width, 1); st != 0) return st;
        if (width != 12) return ERR_FORMAT;
        taken = 1;
    }
    if (c.stateSize > 0) {
        stream->state = MemBlockAlloc(c.stateSize);
        if (!stream->state) return ERR_MEMORY;
    }
    if (c.init(stream->state, entry->methodVariant) != 0) {
        CodecRelease(stream, entry->methodCode);
        return ERR_MEMORY;
    }
    stream->stateSize = c.stateSize;
    stream->password = password;
    stream->crc32 = c.check == CheckKind::Crc32 || (c.check == CheckKind::ZipDependent && a->archiveType == ARCTYPE_ZIP);
    stream->inputRemaining = entry->packedSize - taken;
    stream->outputLimit = outputLimit;
    stream->step = c.step;
    stream->writer = writer;
    stream->progressKind = progressKind;
    stream->usesGroupRule = c.groupRule;

    int32_t status = 0;
    if (password && entry->packedSize < 12) {
        status = ERR_FORMAT;  // too short to hold the encryption header
    } else if (password) {
        // With sizes and CRC after the data (flag bit 3), the header's check byte is the
        // top byte of the DOS time instead of the CRC's.
        const uint32_t check = (entry->zipFlags & 8) ? static_cast<uint32_t>(entry->dosTime) << 16 : entry->crc;
        status = ZipDecryptHeader(slot, &stream->keys, password, check);
        stream->inputRemaining -= 12;
    }
    if (status != 0) CodecRelease(stream, entry->methodCode);
    return status;
}

void CodecRelease(DecodeStream* stream, int32_t methodCode)
{
    if (!stream) return;
    std::memset(&stream->keys, 0, sizeof stream->keys);
    if (!stream->state) return;
    if (methodCode == MC_DEFLATE) InflateRelease(stream->state);
    MemBlockFree(stream->state);
    stream->state = nullptr;
}
