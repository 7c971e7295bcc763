// Large blocks (the data, the square matrices, the file's text, the writers' buffers) each on a
// mapping of their own, aligned to 2 MiB and advised for huge pages: such arrays are touched
// once in full, and with small pages the faults and TLB misses cost more than the work. Linked
// into the programs only; every other block, and a large one when the table is full, comes from
// malloc as usual. The programs are single-threaded.
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

constexpr std::size_t huge_page = std::size_t(1) << 21;
constexpr std::size_t large_block = std::size_t(1) << 20;
// The block starts one cache line into its mapping, so it stays aligned for vectors.
constexpr std::size_t block_offset = 64;

struct mapped_block {
    void* start = nullptr;  // what operator new returned
    std::size_t length = 0; // of the mapping
};

mapped_block mapped_blocks[64];
int live_mapped_blocks = 0;

mapped_block* free_entry()
{
    for (mapped_block& block : mapped_blocks)
        if (block.start == nullptr)
            return &block;
    return nullptr;
}

// A mapping of `length` bytes (a multiple of huge_page) whose start is a multiple of huge_page:
// one mapping a huge page longer, with the two ends cut off.
void* map_aligned(std::size_t length)
{
    void* raw = mmap(nullptr, length + huge_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        return nullptr;
    const std::uintptr_t raw_start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t start = (raw_start + huge_page - 1) & ~(huge_page - 1);
    if (start > raw_start)
        munmap(raw, start - raw_start);
    const std::uintptr_t raw_end = raw_start + length + huge_page;
    if (raw_end > start + length)
        munmap(reinterpret_cast<void*>(start + length), raw_end - (start + length));
    madvise(reinterpret_cast<void*>(start), length, MADV_HUGEPAGE);  // only advice
    return reinterpret_cast<void*>(start);
}

void* allocate(std::size_t size)
{
    if (size >= large_block) {
        mapped_block* entry = free_entry();
        if (entry != nullptr) {
            if (size > SIZE_MAX - block_offset - 2 * huge_page)
                throw std::bad_alloc();
            const std::size_t length = (size + block_offset + huge_page - 1) & ~(huge_page - 1);
            char* mapping = static_cast<char*>(map_aligned(length));
            if (mapping == nullptr)
                throw std::bad_alloc();
            entry->start = mapping + block_offset;
            entry->length = length;
            live_mapped_blocks++;
            return entry->start;
        }
    }
    void* block = std::malloc(size != 0 ? size : 1);
    if (block == nullptr)
        throw std::bad_alloc();
    return block;
}

void release(void* block) noexcept
{
    if (block == nullptr)
        return;
    if (live_mapped_blocks > 0)
        for (mapped_block& entry : mapped_blocks)
            if (entry.start == block) {
                munmap(static_cast<char*>(block) - block_offset, entry.length);
                entry = mapped_block{};
                live_mapped_blocks--;
                return;
            }
    std::free(block);
}

}  // namespace

void* operator new(std::size_t size)
{
    return allocate(size);
}

void* operator new[](std::size_t size)
{
    return allocate(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void operator delete(void* block) noexcept
{
    release(block);
}

void operator delete[](void* block) noexcept
{
    release(block);
}

void operator delete(void* block, std::size_t) noexcept
{
    release(block);
}

void operator delete[](void* block, std::size_t) noexcept
{
    release(block);
}

void operator delete(void* block, const std::nothrow_t&) noexcept
{
    release(block);
}

void operator delete[](void* block, const std::nothrow_t&) noexcept
{
    release(block);
}
