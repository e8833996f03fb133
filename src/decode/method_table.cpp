// The method table: from an archive's method to its codec, its check value and its name.
#include "decode/method_table.h"

#include "codecs/cpm_crunch.h"
#include "codecs/crlzh.h"
#include "codecs/arj_fast.h"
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
#include "codecs/zoo_lzw.h"
#include "vldunarc.h"

namespace {

// Sum16: the 16-bit byte sum of squeezed and crunched CP/M files. CcittStored: an LBR
// member's CRC, over its stored bytes whatever their method.
enum class CheckKind : uint8_t { ZipDependent, Crc16, Crc32, Sum16, CcittStored };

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
constexpr uint16_t DEFLATE64 = MC_VARIANT_DEFLATE64;
static_assert(DEFLATE64 == INFLATE_DEFLATE64);

const MethodRow METHODS[] = {
    // The CP/M forms exist only under the extended rules. An LBR member decoded in place is
    // checked by the library's CRC of its stored bytes; a single squeezed file by the sum of
    // its bytes.
    {ARCTYPE_LBR, MC_STORED, 0, ANY, &kStoredCodec, CheckKind::CcittStored, false, EXT, "stored"},
    {ARCTYPE_LBR, MC_SQUEEZE, 0, ANY, &kSqueezeCodec, CheckKind::CcittStored, false, EXT, "squeezed"},
    {ARCTYPE_LBR, MC_CPM_CRUNCH, 1, 1, &kCpmCrunch1Codec, CheckKind::CcittStored, false, EXT, "crunched-1"},
    {ARCTYPE_LBR, MC_CPM_CRUNCH, 2, 2, &kCpmCrunchCodec, CheckKind::CcittStored, false, EXT, "crunched-2"},
    {ARCTYPE_LBR, MC_CRLZH, 1, 2, &kCrLzhCodec, CheckKind::CcittStored, false, EXT, "crlzh"},
    {ARCTYPE_SQUEEZED, MC_SQUEEZE, 0, ANY, &kSqueezeCodec, CheckKind::Sum16, false, EXT, "squeezed"},
    {ANY_ARCHIVE, MC_CPM_CRUNCH, 1, 1, &kCpmCrunch1Codec, CheckKind::Sum16, false, EXT, "crunched-1"},
    {ANY_ARCHIVE, MC_CPM_CRUNCH, 2, 2, &kCpmCrunchCodec, CheckKind::Sum16, false, EXT, "crunched-2"},
    {ANY_ARCHIVE, MC_CRLZH, 1, 2, &kCrLzhCodec, CheckKind::Sum16, false, EXT, "crlzh"},
    {ANY_ARCHIVE, MC_CPM_CRUNCH, 1, 1, nullptr, CheckKind::Sum16, false, ALL, "crunched-1"},
    {ANY_ARCHIVE, MC_CPM_CRUNCH, 2, 2, nullptr, CheckKind::Sum16, false, ALL, "crunched-2"},
    {ANY_ARCHIVE, MC_CPM_CRUNCH, 0, ANY, nullptr, CheckKind::Sum16, false, ALL, "crunched"},
    {ANY_ARCHIVE, MC_CRLZH, 0, ANY, nullptr, CheckKind::Sum16, false, ALL, "crlzh"},
    {ARCTYPE_LHA, MC_STORED, 0, ANY, &kStoredCodec, CheckKind::ZipDependent, false, ALL, "-lh0-"},
    {ARCTYPE_ARJ, MC_STORED, 0, ANY, &kStoredCodec, CheckKind::Crc32, false, EXT, "stored"},
    {ARCTYPE_ARJ, MC_STORED, 0, ANY, nullptr, CheckKind::Crc32, false, ALL, "stored"},
    {ANY_ARCHIVE, MC_STORED, 0, ANY, &kStoredCodec, CheckKind::ZipDependent, false, ALL, "stored"},
    {ANY_ARCHIVE, MC_PACK, 0, ANY, &kPackedCodec, CheckKind::Crc16, false, ALL, "packed"},
    {ANY_ARCHIVE, MC_SQUEEZE, 0, ANY, &kSqueezeCodec, CheckKind::Crc16, false, ALL, "squeezed"},
    {ANY_ARCHIVE, MC_CRUNCH, 0, 0, &kOldCrunchCodec, CheckKind::Crc16, false, ALL, "crunched-5"},
    {ANY_ARCHIVE, MC_CRUNCH, 1, 1, &kOldCrunchCodec, CheckKind::Crc16, false, ALL, "crunched-6"},
    {ANY_ARCHIVE, MC_CRUNCH, 2, 2, &kOldCrunchCodec, CheckKind::Crc16, false, ALL, "crunched-7"},
    {ANY_ARCHIVE, MC_CRUNCH, 3, ANY, &kCrunchCodec, CheckKind::Crc16, true, ALL, "crunched"},
    {ANY_ARCHIVE, MC_SQUASH, 0, ANY, &kSquashCodec, CheckKind::Crc16, false, ALL, "squashed"},
    {ANY_ARCHIVE, MC_CRUSH, 0, ANY, &kCrushCodec, CheckKind::Crc16, false, ALL, "crushed"},
    {ANY_ARCHIVE, MC_SHRINK, 0, ANY, &kShrinkCodec, CheckKind::Crc32, false, ALL, "shrunk"},
    {ANY_ARCHIVE, MC_REDUCE, 0, 0, &kReduceCodec, CheckKind::Crc32, false, ALL, "reduced-1"},
    {ANY_ARCHIVE, MC_REDUCE, 1, 1, &kReduceCodec, CheckKind::Crc32, false, ALL, "reduced-2"},
    {ANY_ARCHIVE, MC_REDUCE, 2, 2, &kReduceCodec, CheckKind::Crc32, false, ALL, "reduced-3"},
    {ANY_ARCHIVE, MC_REDUCE, 3, 3, &kReduceCodec, CheckKind::Crc32, false, ALL, "reduced-4"},
    {ANY_ARCHIVE, MC_REDUCE, 4, ANY, nullptr, CheckKind::Crc32, false, ALL, "reduced"},
    {ANY_ARCHIVE, MC_IMPLODE, 0, 3, &kImplodeCodec, CheckKind::Crc32, false, ALL, "imploded"},
    {ANY_ARCHIVE, MC_IMPLODE, 4, ANY, nullptr, CheckKind::Crc32, false, ALL, "imploded"},
    {ARCTYPE_ZIP, MC_DEFLATE, DEFLATE64, DEFLATE64 | 3, &kInflateCodec, CheckKind::Crc32, false, EXT, "deflate64"},
    {ANY_ARCHIVE, MC_DEFLATE, 0, 3, &kInflateCodec, CheckKind::Crc32, false, ALL, "deflated"},
    {ARCTYPE_ZIP, MC_DEFLATE, DEFLATE64, DEFLATE64 | 3, nullptr, CheckKind::Crc32, false, ALL, "deflate64"},
    {ANY_ARCHIVE, MC_DEFLATE, 0, ANY, nullptr, CheckKind::Crc32, false, ALL, "deflated"},
    {ANY_ARCHIVE, MC_LHA, 1, 1, &kLh1Codec, CheckKind::Crc16, false, EXT, "-lh1-"},
    {ANY_ARCHIVE, MC_LHA, 1, 1, nullptr, CheckKind::Crc16, false, ALL, "-lh1-"},
    {ANY_ARCHIVE, MC_LHA, 2, 2, nullptr, CheckKind::Crc16, false, ALL, "-lh2-"},
    {ANY_ARCHIVE, MC_LHA, 3, 3, nullptr, CheckKind::Crc16, false, ALL, "-lh3-"},
    {ANY_ARCHIVE, MC_LHA, 4, 4, &kLhaCodec, CheckKind::Crc16, false, ALL, "-lh4-"},
    {ANY_ARCHIVE, MC_LHA, 5, 5, &kLhaCodec, CheckKind::Crc16, false, ALL, "-lh5-"},
    {ANY_ARCHIVE, MC_LHA, 6, 6, &kLhaWideCodec, CheckKind::Crc16, false, EXT, "-lh6-"},
    {ANY_ARCHIVE, MC_LHA, 7, 7, &kLhaWideCodec, CheckKind::Crc16, false, EXT, "-lh7-"},
    {ANY_ARCHIVE, MC_LHA, 6, 6, nullptr, CheckKind::Crc16, false, ALL, "-lh6-"},
    {ANY_ARCHIVE, MC_LHA, 7, 7, nullptr, CheckKind::Crc16, false, ALL, "-lh7-"},
    {ANY_ARCHIVE, MC_LHA, 8, 8, nullptr, CheckKind::Crc16, false, ALL, "-lh8-"},
    {ANY_ARCHIVE, MC_LHA, 9, 9, nullptr, CheckKind::Crc16, false, ALL, "-lh9-"},
    {ANY_ARCHIVE, MC_LHA, 0, ANY, nullptr, CheckKind::Crc16, false, ALL, "-lh?-"},
    {ANY_ARCHIVE, MC_LARC, MC_VARIANT_LZS, MC_VARIANT_LZS, &kLzsCodec, CheckKind::Crc16, false, EXT, "-lzs-"},
    {ANY_ARCHIVE, MC_LARC, MC_VARIANT_LZ5, MC_VARIANT_LZ5, &kLz5Codec, CheckKind::Crc16, false, EXT, "-lz5-"},
    {ANY_ARCHIVE, MC_LARC, MC_VARIANT_LZS, MC_VARIANT_LZS, nullptr, CheckKind::Crc16, false, ALL, "-lzs-"},
    {ANY_ARCHIVE, MC_LARC, MC_VARIANT_LZ5, MC_VARIANT_LZ5, nullptr, CheckKind::Crc16, false, ALL, "-lz5-"},
    {ARCTYPE_ARJ, MC_ARJ, 7, 7, &kLhaWideCodec, CheckKind::Crc32, false, EXT, "arj1-3"},
    {ARCTYPE_ARJ, MC_ARJ, 4, 4, &kArjFastCodec, CheckKind::Crc32, false, EXT, "arj4"},
    {ARCTYPE_ARJ, MC_ARJ, 7, 7, nullptr, CheckKind::Crc32, false, ALL, "arj1-3"},
    {ARCTYPE_ARJ, MC_ARJ, 4, 4, nullptr, CheckKind::Crc32, false, ALL, "arj4"},
    {ARCTYPE_ZOO, MC_ZOO_LZW, 0, ANY, &kZooLzwCodec, CheckKind::Crc16, false, EXT, "lzw"},
    {ARCTYPE_ZOO, MC_ZOO_LZW, 0, ANY, nullptr, CheckKind::Crc16, false, ALL, "lzw"},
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

bool MethodLookup(const DecodeMethod& m, MethodInfo* info)
{
    const MethodRow* r = MethodFind(m.archiveType, m.methodCode, m.variant, m.extended);
    if (!r || !r->codec) return false;
    info->codec = r->codec;
    info->crc32 = r->check == CheckKind::Crc32 || (r->check == CheckKind::ZipDependent && m.archiveType == ARCTYPE_ZIP);
    info->codeWidthByte = r->codeWidthByte;
    info->check = r->check == CheckKind::Sum16         ? DecodeCheck::Sum16
                  : r->check == CheckKind::CcittStored ? DecodeCheck::CcittOfStored
                                                       : DecodeCheck::Crc;
    return true;
}

const CodecType* CodecFind(const DecodeMethod& m)
{
    MethodInfo info;
    return MethodLookup(m, &info) ? info.codec : nullptr;
}

// An extended row and the plain row after it give a method the same name.
const char* MethodName(int32_t archiveType, int32_t methodCode, uint16_t variant)
{
    const MethodRow* r = MethodFind(archiveType, methodCode, variant, true);
    return r ? r->name : "unknown";
}
