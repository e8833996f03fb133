// The method table: which codec and which name each archive's method gets.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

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
#ifdef VLD_CODEC_LH1
constexpr bool LH1 = true;
#else
constexpr bool LH1 = false;
#endif
#ifdef VLD_CODEC_LZS
constexpr bool LZS = true;
#else
constexpr bool LZS = false;
#endif
#ifdef VLD_CODEC_LZ5
constexpr bool LZ5 = true;
#else
constexpr bool LZ5 = false;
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
        {ARCTYPE_LHA, MC_LHA, 1, nullptr, "-lh1-"},
        {ARCTYPE_LHA, MC_LARC, 0, nullptr, "-lzs-"},
        {ARCTYPE_LHA, MC_LARC, 5, nullptr, "-lz5-"},
        {ARCTYPE_ZIP, MC_DEFLATE, 0x41, nullptr, "deflate64"},
        {ARCTYPE_ZIP, MC_TOKENIZE, 0, nullptr, "tokenized"},
        {ARCTYPE_ZIP, 14, 0, nullptr, "unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CodecFind(c.type, c.method, c.variant, false), c.codec);
        EXPECT_STREQ(MethodName(c.type, c.method, c.variant), c.name);
    }
}

// The extended rules decode more methods and name every method as the plain rules do; the
// methods they add are refused without them (above).
TEST(CodecFind, ExtendedRulesAddTheirMethods)
{
    const struct {
        int32_t type, method;
        uint16_t variant;
        const CodecType* codec;
        const char* name;
    } cases[] = {
        {ARCTYPE_LHA, MC_LHA, 1, IfBuilt(kLh1Codec, LH1), "-lh1-"},
        {ARCTYPE_LHA, MC_LARC, 0, IfBuilt(kLzsCodec, LZS), "-lzs-"},
        {ARCTYPE_LHA, MC_LARC, 5, IfBuilt(kLz5Codec, LZ5), "-lz5-"},
        {ARCTYPE_LHA, MC_LARC, 4, nullptr, "unknown"},
        {ARCTYPE_LHA, MC_LHA, 5, IfBuilt(kLhaCodec, LHA), "-lh5-"},
        {ARCTYPE_LHA, MC_LHA, 2, nullptr, "-lh2-"},
        {ARCTYPE_LHA, MC_LHA, 8, nullptr, "-lh8-"},
        {ARCTYPE_LHA, MC_LHA, 6, IfBuilt(kLhaWideCodec, LHA), "-lh6-"},
        {ARCTYPE_LHA, MC_LHA, 7, IfBuilt(kLhaWideCodec, LHA), "-lh7-"},
        {ARCTYPE_ZIP, MC_DEFLATE, 0x40, IfBuilt(kInflateCodec, INFLATE), "deflate64"},
        {ARCTYPE_ZIP, MC_DEFLATE, 2, IfBuilt(kInflateCodec, INFLATE), "deflated"},
        {ARCTYPE_ZIP, MC_DEFLATE, 4, nullptr, "deflated"},
        {ARCTYPE_ZIP, MC_UNSUPPORTED, 0, nullptr, "unsupported"},
        {ARCTYPE_ARC, MC_CRUNCH, 3, IfBuilt(kCrunchCodec, DYN_LZW), "crunched"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " variant " + std::to_string(c.variant));
        EXPECT_EQ(CodecFind(c.type, c.method, c.variant, true), c.codec);
        EXPECT_STREQ(MethodName(c.type, c.method, c.variant), c.name);
    }
}

}  // namespace
