// Zero-filled heap blocks, and growable arrays of fixed-size elements in one block.
#pragma once
#include <cstdint>

void* MemBlockAlloc(uint32_t size);  // zero-filled, or null
void MemBlockFree(void* block);
// The block cut to its first size bytes (possibly moved); the block unchanged when that fails.
void* MemBlockShrink(void* block, uint32_t size);

constexpr uint16_t BLOCK_ARRAY_FAIL = 64000;
constexpr uint16_t BLOCK_ARRAY_APPEND = 65535;

// The array is handled through a pointer to its first element. The limits follow the
// nominal element size (a pointer counts 4 bytes, as on the 32-bit target) so that an
// archive can hold the same number of entries on every target; storageSize is the real
// size of one element (0: the nominal size).
void* BlockArrayCreate(uint16_t capacity, uint16_t elementSize, uint16_t kind, uint16_t storageSize = 0);
uint16_t BlockArrayInsert(void** elements, uint16_t position, const void* element);
int32_t BlockArrayGrow(void** elements, uint16_t newCapacity);
int32_t BlockArrayFree(void* elements);
uint16_t BlockArrayCount(const void* elements);
// Keeps the first `count` elements (no more than there are); the storage stays.
void BlockArrayTruncate(void* elements, uint16_t count);
uint16_t BlockArrayCapacity(const void* elements);
