// The stored copy codec and the packed (RLE90) codec of ARC method 3.
#pragma once
#include <cstdint>

int32_t StoredStep(const uint8_t* in, uint16_t* inCount, uint8_t* out, uint16_t* outCount,
                   void* state, int32_t lastInput);
void PackedInit();
int32_t PackedStep(const uint8_t* in, uint16_t* inCount, uint8_t* out, uint16_t* outCount,
                   void* state, int32_t lastInput);
