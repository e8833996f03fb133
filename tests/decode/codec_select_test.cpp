// The method table: which codec and which name each archive's method gets.
#include <gtest/gtest.h>

#include <cstring>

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

namespace {

// A codec left out of the build is absent from the table.
template <typename T>
const CodecType* IfBuilt(const T& codec, bool built)
{
    return built ? &codec : nullptr;
}

#ifdef VLD_CODEC_STORED_PACKED
constexpr bool STORED_PACKED = true;
#else
constexpr bool STORED_PACKED = false;
#endif
#ifdef VLD_CODEC_DYN_LZW
constexpr bool DYN_LZW = true;
#else
constexpr bool DYN_LZW = false;
#endif
#ifdef VLD_CODEC_OLD_CRUNCH
constexpr bool OLD_CRUNCH = true;
#else
constexpr bool OLD_CRUNCH = false;
#endif
#ifdef VLD_CODEC_INFLATE
constexpr bool INFLATE = true;
#else
constexpr bool INFLATE = false;
#endif
#ifdef VLD_CODEC_LHA
constexpr bool LHA = true;
#else
constexpr bool LHA = false;
#endif
#ifdef VLD_CODEC_REDUCE
constexpr bool REDUCE = true;
#else
constexpr bool REDUCE = false;
#endif

TEST(CodecFind, EachMethodHasOneCodecAndName)
{
    const struct {
        int32_t type, method;
        uint16_t variant;
        const CodecType* codec;
        const char* name;
    } cases[] = {
        {ARCTYPE_ZIP, MC_STORED, 0, IfBuilt(kStoredCodec, STORED_PACKED), "stored"},
        {ARCTYPE_LHA, MC_STORED, 0, IfBuilt(kStoredCodec, STORED_PACKED), "-lh0-"},
        {ARCTYPE_ARC, MC_PACK, 0, IfBuilt(kPackedCodec, STORED_PACKED), "packed"},
        {ARCTYPE_ARC, MC_CRUNCH, 0, IfBuilt(kOldCrunchCodec, OLD_CRUNCH), "crunched-5"},
        {ARCTYPE_ARC, MC_CRUNCH, 2, IfBuilt(kOldCrunchCodec, OLD_CRUNCH), "crunched-7"},
        {ARCTYPE_ARC, MC_CRUNCH, 3, IfBuilt(kCrunchCodec, DYN_LZW), "crunched"},
        {ARCTYPE_PAK, MC_SQUASH, 0, IfBuilt(kSquashCodec, DYN_LZW), "squashed"},
        {ARCTYPE_ZIP, MC_REDUCE, 3, IfBuilt(kReduceCodec, REDUCE), "reduced-4"},
        {ARCTYPE_ZIP, MC_REDUCE, 4, nullptr, "reduced"},
        {ARCTYPE_ZIP, MC_DEFLATE, 0, IfBuilt(kInflateCodec, INFLATE), "deflated"},
        {ARCTYPE_LHA, MC_LHA, 4, IfBuilt(kLhaCodec, LHA), "-lh4-"},
        {ARCTYPE_LHA, MC_LHA, 5, IfBuilt(kLhaCodec, LHA), "-lh5-"},
        {ARCTYPE_LHA, MC_LHA, 6, nullptr, "-lh6-"},
        {ARCTYPE_ZIP, MC_TOKENIZE, 0, nullptr, "tokenized"},
        {ARCTYPE_ZIP, 14, 0, nullptr, "unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CodecFind(c.type, c.method, c.variant), c.codec);
        EXPECT_STREQ(MethodName(c.type, c.method, c.variant), c.name);
    }
}

}  // namespace
