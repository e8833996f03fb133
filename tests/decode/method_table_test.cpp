// The method table's order: what the corpus cannot show. An extended row comes before the
// plain row of its method, so the extended rules decode it, the plain rules refuse it, and
// both name it alike; open-ended rows name variants no codec reads.
#include <gtest/gtest.h>

#include <string>

#include "codecs/inflate.h"
#include "codecs/lh1.h"
#include "codecs/lha.h"
#include "codecs/lz5.h"
#include "codecs/lzs.h"
#include "codecs/stored_packed.h"
#include "decode/decode.h"
#include "vldunarc.h"

namespace {

TEST(CodecFind, ExtendedRowsComeBeforeThePlainRowsOfTheirMethod)
{
    const struct {
        int32_t type, method;
        uint16_t variant;
        const CodecType* extended;  // the codec under the extended rules
        const CodecType* plain;     // and under the plain ones
        const char* name;
    } cases[] = {
        {ARCTYPE_LHA, MC_LHA, 1, &kLh1Codec, nullptr, "-lh1-"},
        {ARCTYPE_LHA, MC_LHA, 6, &kLhaWideCodec, nullptr, "-lh6-"},
        {ARCTYPE_LHA, MC_LHA, 7, &kLhaWideCodec, nullptr, "-lh7-"},
        {ARCTYPE_LHA, MC_LARC, 0, &kLzsCodec, nullptr, "-lzs-"},
        {ARCTYPE_LHA, MC_LARC, 5, &kLz5Codec, nullptr, "-lz5-"},
        {ARCTYPE_ZIP, MC_DEFLATE, MC_VARIANT_DEFLATE64 | 2, &kInflateCodec, nullptr, "deflate64"},
        {ARCTYPE_ZIP, MC_DEFLATE, 2, &kInflateCodec, &kInflateCodec, "deflated"},
        {ARCTYPE_LHA, MC_LHA, 5, &kLhaCodec, &kLhaCodec, "-lh5-"},
        {ARCTYPE_LHA, MC_STORED, 0, &kStoredCodec, &kStoredCodec, "-lh0-"},  // its own name in LHA
        {ARCTYPE_ARC, MC_STORED, 0, &kStoredCodec, &kStoredCodec, "stored"},
        // Variants no codec reads keep a name under both rules.
        {ARCTYPE_ZIP, MC_DEFLATE, 4, nullptr, nullptr, "deflated"},
        {ARCTYPE_LHA, MC_LHA, 2, nullptr, nullptr, "-lh2-"},
        {ARCTYPE_LHA, MC_LHA, 12, nullptr, nullptr, "-lh?-"},
        {ARCTYPE_LHA, MC_LARC, 4, nullptr, nullptr, "unknown"},
        {ARCTYPE_ZIP, MC_TOKENIZE, 0, nullptr, nullptr, "tokenized"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " variant " + std::to_string(c.variant));
        EXPECT_EQ(CodecFind({c.type, c.method, c.variant, true}), c.extended);
        EXPECT_EQ(CodecFind({c.type, c.method, c.variant, false}), c.plain);
        EXPECT_STREQ(MethodName(c.type, c.method, c.variant), c.name);
    }
}

}  // namespace
