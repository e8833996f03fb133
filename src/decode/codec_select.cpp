// Codec selection: the dispatch table from method code to codec, and the preparation of a
// decode stream for one entry.
#include <cstring>

#include "base/archive_io.h"
#include "codecs/crush.h"
#include "codecs/dyn_lzw.h"
#include "codecs/implode.h"
#include "codecs/inflate.h"
#include "codecs/lh1.h"
#include "codecs/lha.h"
#include "codecs/lz5.h"
#include "codecs/lzs.h"
#include "codecs/old_crunch.h"
#include "codecs/reduce.h"
#include "codecs/shrink.h"
#include "codecs/squeeze.h"
#include "codecs/stored_packed.h"
#include "decode/decode.h"
#include "formats/zip_reader.h"
#include "host/memory.h"


namespace {

enum class CheckKind : uint8_t { ZipDependent, Crc16, Crc32 };

// A codec left out of this build (VLD_EXCLUDE_CODECS) is absent from the table: its
// methods keep their names and fail with ERR_METHOD.
#ifdef VLD_CODEC_STORED_PACKED
#define VLD_STORED &kStoredCodec
#define VLD_PACKED &kPackedCodec
#else
#define VLD_STORED nullptr
#define VLD_PACKED nullptr
#endif
#ifdef VLD_CODEC_SQUEEZE
#define VLD_SQUEEZE &kSqueezeCodec
#else
#define VLD_SQUEEZE nullptr
#endif
#ifdef VLD_CODEC_OLD_CRUNCH
#define VLD_OLD_CRUNCH &kOldCrunchCodec
#else
#define VLD_OLD_CRUNCH nullptr
#endif
#ifdef VLD_CODEC_DYN_LZW
#define VLD_CRUNCH &kCrunchCodec
#define VLD_SQUASH &kSquashCodec
#else
#define VLD_CRUNCH nullptr
#define VLD_SQUASH nullptr
#endif
#ifdef VLD_CODEC_CRUSH
#define VLD_CRUSH &kCrushCodec
#else
#define VLD_CRUSH nullptr
#endif
#ifdef VLD_CODEC_SHRINK
#define VLD_SHRINK &kShrinkCodec
#else
#define VLD_SHRINK nullptr
#endif
#ifdef VLD_CODEC_REDUCE
#define VLD_REDUCE &kReduceCodec
#else
#define VLD_REDUCE nullptr
#endif
#ifdef VLD_CODEC_IMPLODE
#define VLD_IMPLODE &kImplodeCodec
#else
#define VLD_IMPLODE nullptr
#endif
#ifdef VLD_CODEC_INFLATE
#define VLD_INFLATE &kInflateCodec
#define VLD_INFLATE64 &kInflateCodec  // deflate64: the variant bit in init widens the window
#else
#define VLD_INFLATE nullptr
#define VLD_INFLATE64 nullptr
#endif
#ifdef VLD_CODEC_LHA
#define VLD_LHA &kLhaCodec
#define VLD_LHA_WIDE &kLhaWideCodec  // -lh6- and -lh7-: the 64 KB window
#else
#define VLD_LHA nullptr
#define VLD_LHA_WIDE nullptr
#endif
#ifdef VLD_CODEC_LH1
#define VLD_LH1 &kLh1Codec
#else
#define VLD_LH1 nullptr
#endif
#ifdef VLD_CODEC_LZS
#define VLD_LZS &kLzsCodec
#else
#define VLD_LZS nullptr
#endif
#ifdef VLD_CODEC_LZ5
#define VLD_LZ5 &kLz5Codec
#else
#define VLD_LZ5 nullptr
#endif

constexpr int32_t ANY_ARCHIVE = 0;

// One row per method and variant range; the first row that matches decides. A row without
// a codec only names the method. An extended row applies only to an archive opened with
// ARCHIVE_OPEN_EXTENDED; it comes before the plain row of the same method, which names the
// method and refuses it for every other archive.
struct MethodRow {
    int32_t archiveType;  // ANY_ARCHIVE or one ARCTYPE_ value
    int32_t methodCode;
    uint16_t variantFirst, variantLast;
    const CodecType* codec;
    CheckKind check;
    bool codeWidthByte;  // the data starts with a code-width byte that must be 12
    bool extendedOnly;
    const char* name;
};

constexpr uint16_t ANY = 0xFFFF;
constexpr bool EXT = true;
constexpr bool ALL = false;

// LArc's methods (MC_LARC variants) and the deflate64 variants of MC_DEFLATE: ZIP method 9
// is listed as MC_DEFLATE with this bit over the option bits under the extended rules.
constexpr uint16_t LARC_LZS = 0;
constexpr uint16_t LARC_LZ5 = 5;
constexpr uint16_t DEFLATE64 = MC_VARIANT_DEFLATE64;
static_assert(DEFLATE64 == INFLATE_DEFLATE64);

const MethodRow METHODS[] = {
    {ARCTYPE_LHA, MC_STORED, 0, ANY, VLD_STORED, CheckKind::ZipDependent, false, ALL, "-lh0-"},
    {ANY_ARCHIVE, MC_STORED, 0, ANY, VLD_STORED, CheckKind::ZipDependent, false, ALL, "stored"},
    {ANY_ARCHIVE, MC_PACK, 0, ANY, VLD_PACKED, CheckKind::Crc16, false, ALL, "packed"},
    {ANY_ARCHIVE, MC_SQUEEZE, 0, ANY, VLD_SQUEEZE, CheckKind::Crc16, false, ALL, "squeezed"},
    {ANY_ARCHIVE, MC_CRUNCH, 0, 0, VLD_OLD_CRUNCH, CheckKind::Crc16, false, ALL, "crunched-5"},
    {ANY_ARCHIVE, MC_CRUNCH, 1, 1, VLD_OLD_CRUNCH, CheckKind::Crc16, false, ALL, "crunched-6"},
    {ANY_ARCHIVE, MC_CRUNCH, 2, 2, VLD_OLD_CRUNCH, CheckKind::Crc16, false, ALL, "crunched-7"},
    {ANY_ARCHIVE, MC_CRUNCH, 3, ANY, VLD_CRUNCH, CheckKind::Crc16, true, ALL, "crunched"},
    {ANY_ARCHIVE, MC_SQUASH, 0, ANY, VLD_SQUASH, CheckKind::Crc16, false, ALL, "squashed"},
    {ANY_ARCHIVE, MC_CRUSH, 0, ANY, VLD_CRUSH, CheckKind::Crc16, false, ALL, "crushed"},
    {ANY_ARCHIVE, MC_SHRINK, 0, ANY, VLD_SHRINK, CheckKind::Crc32, false, ALL, "shrunk"},
    {ANY_ARCHIVE, MC_REDUCE, 0, 0, VLD_REDUCE, CheckKind::Crc32, false, ALL, "reduced-1"},
    {ANY_ARCHIVE, MC_REDUCE, 1, 1, VLD_REDUCE, CheckKind::Crc32, false, ALL, "reduced-2"},
    {ANY_ARCHIVE, MC_REDUCE, 2, 2, VLD_REDUCE, CheckKind::Crc32, false, ALL, "reduced-3"},
    {ANY_ARCHIVE, MC_REDUCE, 3, 3, VLD_REDUCE, CheckKind::Crc32, false, ALL, "reduced-4"},
    {ANY_ARCHIVE, MC_REDUCE, 4, ANY, nullptr, CheckKind::Crc32, false, ALL, "reduced"},
    {ANY_ARCHIVE, MC_IMPLODE, 0, 3, VLD_IMPLODE, CheckKind::Crc32, false, ALL, "imploded"},
    {ANY_ARCHIVE, MC_IMPLODE, 4, ANY, nullptr, CheckKind::Crc32, false, ALL, "imploded"},
    {ARCTYPE_ZIP, MC_DEFLATE, DEFLATE64, DEFLATE64 | 3, VLD_INFLATE64, CheckKind::Crc32, false, EXT, "deflate64"},
    {ANY_ARCHIVE, MC_DEFLATE, 0, 3, VLD_INFLATE, CheckKind::Crc32, false, ALL, "deflated"},
    {ARCTYPE_ZIP, MC_DEFLATE, DEFLATE64, DEFLATE64 | 3, nullptr, CheckKind::Crc32, false, ALL, "deflate64"},
    {ANY_ARCHIVE, MC_DEFLATE, 0, ANY, nullptr, CheckKind::Crc32, false, ALL, "deflated"},
    {ANY_ARCHIVE, MC_LHA, 1, 1, VLD_LH1, CheckKind::Crc16, false, EXT, "-lh1-"},
    {ANY_ARCHIVE, MC_LHA, 1, 1, nullptr, CheckKind::Crc16, false, ALL, "-lh1-"},
    {ANY_ARCHIVE, MC_LHA, 2, 2, nullptr, CheckKind::Crc16, false, ALL, "-lh2-"},
    {ANY_ARCHIVE, MC_LHA, 3, 3, nullptr, CheckKind::Crc16, false, ALL, "-lh3-"},
    {ANY_ARCHIVE, MC_LHA, 4, 4, VLD_LHA, CheckKind::Crc16, false, ALL, "-lh4-"},
    {ANY_ARCHIVE, MC_LHA, 5, 5, VLD_LHA, CheckKind::Crc16, false, ALL, "-lh5-"},
    {ANY_ARCHIVE, MC_LHA, 6, 6, VLD_LHA_WIDE, CheckKind::Crc16, false, EXT, "-lh6-"},
    {ANY_ARCHIVE, MC_LHA, 7, 7, VLD_LHA_WIDE, CheckKind::Crc16, false, EXT, "-lh7-"},
    {ANY_ARCHIVE, MC_LHA, 6, 6, nullptr, CheckKind::Crc16, false, ALL, "-lh6-"},
    {ANY_ARCHIVE, MC_LHA, 7, 7, nullptr, CheckKind::Crc16, false, ALL, "-lh7-"},
    {ANY_ARCHIVE, MC_LHA, 8, 8, nullptr, CheckKind::Crc16, false, ALL, "-lh8-"},
    {ANY_ARCHIVE, MC_LHA, 9, 9, nullptr, CheckKind::Crc16, false, ALL, "-lh9-"},
    {ANY_ARCHIVE, MC_LHA, 0, ANY, nullptr, CheckKind::Crc16, false, ALL, "-lh?-"},
    {ANY_ARCHIVE, MC_LARC, LARC_LZS, LARC_LZS, VLD_LZS, CheckKind::Crc16, false, EXT, "-lzs-"},
    {ANY_ARCHIVE, MC_LARC, LARC_LZ5, LARC_LZ5, VLD_LZ5, CheckKind::Crc16, false, EXT, "-lz5-"},
    {ANY_ARCHIVE, MC_LARC, LARC_LZS, LARC_LZS, nullptr, CheckKind::Crc16, false, ALL, "-lzs-"},
    {ANY_ARCHIVE, MC_LARC, LARC_LZ5, LARC_LZ5, nullptr, CheckKind::Crc16, false, ALL, "-lz5-"},
    {ANY_ARCHIVE, MC_UNSUPPORTED, 0, ANY, nullptr, CheckKind::Crc16, false, ALL, "unsupported"},
    {ANY_ARCHIVE, MC_TOKENIZE, 0, ANY, nullptr, CheckKind::Crc16, false, ALL, "tokenized"},
};

const MethodRow* MethodFind(int32_t archiveType, int32_t methodCode, uint16_t variant, bool extended)
{
    for (const MethodRow& r : METHODS) {
        if (r.methodCode != methodCode || (r.extendedOnly && !extended)) continue;
        if (r.archiveType != ANY_ARCHIVE && r.archiveType != archiveType) continue;
        if (variant < r.variantFirst || variant > r.variantLast) continue;
        return &r;
    }
    return nullptr;
}

}  // namespace

const CodecType* CodecFind(int32_t archiveType, int32_t methodCode, uint16_t variant, bool extended)
{
    const MethodRow* r = MethodFind(archiveType, methodCode, variant, extended);
    return r ? r->codec : nullptr;
}

// An extended row and the plain row after it give a method the same name.
const char* MethodName(int32_t archiveType, int32_t methodCode, uint16_t variant)
{
    const MethodRow* r = MethodFind(archiveType, methodCode, variant, true);
    return r ? r->name : "unknown";
}

int32_t CodecSelect(HandleSlot* slot, EntryRecord* entry, int32_t outputLimit, const char* password,
                    int32_t progressKind, DecodeStream* stream)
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

    const MethodRow* row = MethodFind(a->archiveType, entry->methodCode, entry->methodVariant, a->extended != 0);
    if (!row || !row->codec) return ERR_METHOD;
    const CodecType& c = *row->codec;
    int32_t taken = 0;
    if (row->codeWidthByte) {
        uint8_t width;
        if (const int32_t st = ReadExact(slot, a->file, &width, 1); st != 0) return st;
        if (width != 12) return ERR_FORMAT;
        taken = 1;
    }
    if (c.stateSize > 0) {
        stream->state = MemBlockAlloc(c.stateSize);
        if (!stream->state) return ERR_MEMORY;
    }
    if (c.init && c.init(stream->state, entry->methodVariant) != 0) {
        MemBlockFree(stream->state);  // init leaves nothing else allocated when it fails
        stream->state = nullptr;
        return ERR_MEMORY;
    }
    stream->codec = &c;
    stream->stateSize = c.stateSize;
    stream->password = password;
    stream->crc32 = row->check == CheckKind::Crc32 || (row->check == CheckKind::ZipDependent && a->archiveType == ARCTYPE_ZIP);
    stream->inputRemaining = entry->packedSize - taken;
    stream->outputLimit = outputLimit;
    stream->progressKind = progressKind;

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
    if (status != 0) CodecRelease(stream);
    return status;
}

void CodecRelease(DecodeStream* stream)
{
    if (!stream) return;
    std::memset(&stream->keys, 0, sizeof stream->keys);
    if (!stream->state) return;
    if (stream->codec && stream->codec->release) stream->codec->release(stream->state);
    MemBlockFree(stream->state);
    stream->state = nullptr;
}
