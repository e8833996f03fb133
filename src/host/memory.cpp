// Memory blocks and growable arrays.
#include "host/memory.h"

#include <cstdlib>
#include <cstring>

#include "host/platform.h"

namespace {

constexpr uint32_t kHeaderNominal = 14;  // the header's size in the block accounting
constexpr uint32_t kBlockLimit = 64000;

struct BlockHeader {
    uint16_t capacity;
    uint16_t count;
    uint16_t elementSize;  // nominal, for the limits
    uint16_t kind;
    uint16_t storageSize;  // real bytes per element
    uint16_t pad[3];
};

BlockHeader* HeaderOf(const void* elements)
{
    return reinterpret_cast<BlockHeader*>(static_cast<uint8_t*>(const_cast<void*>(elements)) - sizeof(BlockHeader));
}

}  // namespace

void* MemBlockAlloc(uint32_t size)
{
    if (HostFaultHit(HostFault::Alloc)) return nullptr;
    return std::calloc(1, size ? size : 1);
}

void MemBlockFree(void* block) { std::free(block); }

void* MemBlockShrink(void* block, uint32_t size)
{
    void* cut = std::realloc(block, size ? size : 1);
    return cut ? cut : block;
}

void* BlockArrayCreate(uint16_t capacity, uint16_t elementSize, uint16_t kind, uint16_t storageSize)
{
    if (elementSize == 0 || (kind != 2 && kind != 3)) return nullptr;
    const uint32_t needed = static_cast<uint32_t>(capacity) * elementSize + kHeaderNominal;
    if (needed > kBlockLimit) return nullptr;
    uint32_t block = 20;
    while (block < needed) block += block / 2;
    if (block > kBlockLimit) block = kBlockLimit;
    const uint16_t cap = static_cast<uint16_t>((block - kHeaderNominal) / elementSize);
    const uint16_t store = storageSize ? storageSize : elementSize;
    if (HostFaultHit(HostFault::Alloc)) return nullptr;
    auto* h = static_cast<BlockHeader*>(std::calloc(1, sizeof(BlockHeader) + static_cast<size_t>(cap) * store));
    if (!h) return nullptr;
    h->capacity = cap;
    h->count = 0;
    h->elementSize = elementSize;
    h->kind = kind;
    h->storageSize = store;
    return h + 1;
}

int32_t BlockArrayGrow(void** elements, uint16_t newCapacity)
{
    if (!elements || !*elements) return 0;
    BlockHeader* h = HeaderOf(*elements);
    if (HostFaultHit(HostFault::Alloc)) return 0;
    const size_t bytes = sizeof(BlockHeader) + static_cast<size_t>(newCapacity) * h->storageSize;
    auto* n = static_cast<BlockHeader*>(std::realloc(h, bytes));
    if (!n) return 0;  // the old block stays as it was
    if (newCapacity > n->capacity)
        std::memset(reinterpret_cast<uint8_t*>(n + 1) + static_cast<size_t>(n->capacity) * n->storageSize, 0,
                    static_cast<size_t>(newCapacity - n->capacity) * n->storageSize);
    n->capacity = newCapacity;
    *elements = n + 1;
    return 1;
}

uint16_t BlockArrayInsert(void** elements, uint16_t position, const void* element)
{
    if (!elements || !*elements || !element) return BLOCK_ARRAY_FAIL;
    BlockHeader* h = HeaderOf(*elements);
    if (h->count > 64000) return BLOCK_ARRAY_FAIL;
    if (h->capacity < h->count + 1) {
        uint32_t cap = h->capacity + h->capacity / 2u;
        if (cap > 64000) cap = 64000;
        const uint32_t most = (kBlockLimit - kHeaderNominal) / h->elementSize;
        if (cap > most) cap = most;
        if (cap <= h->capacity) return BLOCK_ARRAY_FAIL;
        if (!BlockArrayGrow(elements, static_cast<uint16_t>(cap))) return BLOCK_ARRAY_FAIL;
        h = HeaderOf(*elements);
    }
    if (position > h->count) position = h->count;
    uint8_t* base = static_cast<uint8_t*>(*elements);
    const size_t sz = h->storageSize;
    std::memmove(base + (position + 1) * sz, base + position * sz, (h->count - position) * sz);
    std::memcpy(base + position * sz, element, sz);
    ++h->count;
    return position;
}

int32_t BlockArrayFree(void* elements)
{
    if (!elements) return 0;
    BlockHeader* h = HeaderOf(elements);
    if (h->kind != 2 && h->kind != 3) return 0;
    std::free(h);
    return 1;
}

uint16_t BlockArrayCount(const void* elements) { return elements ? HeaderOf(elements)->count : 0; }

void BlockArrayTruncate(void* elements, uint16_t count)
{
    if (elements && count < HeaderOf(elements)->count) HeaderOf(elements)->count = count;
}
uint16_t BlockArrayCapacity(const void* elements) { return elements ? HeaderOf(elements)->capacity : 0; }
