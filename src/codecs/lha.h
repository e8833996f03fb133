// The LHA static-Huffman decoder: -lh4- and -lh5- over an 8 KB window (kLhaCodec), -lh6- and
// -lh7- over a 64 KB window with the wider position table (kLhaWideCodec).
#pragma once
#include <cstdint>

#include "codecs/codec.h"

// The state block for a variant: 4 and 5 share the narrow one, 6 and 7 the wide one.
uint32_t LhaStateSize(uint16_t variant);
// variant: 4 or 5, the digit of the method identifier. Returns 0.
int32_t LhaInit(void* state, uint16_t variant);
int32_t LhaStep(const uint8_t* in, uint16_t* inCount, uint8_t* out, uint16_t* outCount,
                void* state, int32_t lastInput);
// variant: 6 or 7. Returns 0.
int32_t LhaWideInit(void* state, uint16_t variant);
int32_t LhaWideStep(const uint8_t* in, uint16_t* inCount, uint8_t* out, uint16_t* outCount,
                    void* state, int32_t lastInput);

extern const CodecType kLhaCodec;      // variant 4 or 5: -lh4- or -lh5-
extern const CodecType kLhaWideCodec;  // variant 6 or 7: -lh6- or -lh7-
