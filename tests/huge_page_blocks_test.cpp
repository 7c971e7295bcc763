// The programs' allocation of large blocks, in a binary of its own since it replaces operator new.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

// 2 MiB, one huge page, so offset_in_huge_page keeps only the low 21 bits of an address.
constexpr std::uintptr_t huge_page = std::uintptr_t(1) << 21;

std::uintptr_t offset_in_huge_page(const void* block)
{
    return reinterpret_cast<std::uintptr_t>(block) & (huge_page - 1);
}

}  // namespace

TEST(huge_page_blocks, a_large_block_starts_a_cache_line_into_a_huge_page)
{
    // The sizes lie below, at and above one huge page, including sizes that are not multiples of
    // it (5 MiB + 3). Each block must start 64 bytes past a 2 MiB boundary.
    for (const std::size_t size : {std::size_t(1) << 20, (std::size_t(1) << 21) - 64, std::size_t(1) << 21,
                                   (std::size_t(5) << 20) + 3, std::size_t(64) << 20}) {
        SCOPED_TRACE(size);
        std::unique_ptr<char[]> block(new char[size]);
        EXPECT_EQ(offset_in_huge_page(block.get()), 64u);
        // Writing every byte touches every page of the block.
        std::memset(block.get(), 0x5a, size);  // every byte is there
        EXPECT_EQ(block[size - 1], 0x5a);
    }
}

TEST(huge_page_blocks, small_blocks_and_more_large_blocks_than_the_table_holds_still_work)
{
    std::vector<std::unique_ptr<std::vector<double>>> blocks;
    // 100 large vectors of 2^17 doubles (1 MiB each), each followed by a 3-double vector.
    for (int k = 0; k < 100; k++) {  // more than the table's 64 entries
        blocks.emplace_back(new std::vector<double>(std::size_t(1) << 17, double(k)));
        blocks.emplace_back(new std::vector<double>(3, double(k)));
    }
    int aligned = 0;
    for (int k = 0; k < 100; k++) {
        const std::vector<double>& large = *blocks[2 * k];
        EXPECT_EQ(large.front(), double(k));
        EXPECT_EQ(large.back(), double(k));
        EXPECT_EQ((*blocks[2 * k + 1])[2], double(k));
        aligned += offset_in_huge_page(large.data()) == 64;
    }
    // Only 60 of the 100 must be aligned, since the blocks beyond the table may be placed another
    // way.
    EXPECT_GE(aligned, 60) << "the table's entries serve large blocks";
    // Freed in another order than allocated, then the entries serve new blocks again.
    for (int k = 0; k < 200; k += 3)
        blocks[k].reset();
    blocks.clear();
    // 2^18 doubles, 2 MiB, once every earlier block has been freed.
    std::vector<double> again(std::size_t(1) << 18, 1.0);
    EXPECT_EQ(offset_in_huge_page(again.data()), 64u);
}

TEST(huge_page_blocks, a_mapping_that_fails_is_a_bad_alloc)
{
    const pid_t child = fork();
    if (child == 0) {
        // The 512 MiB address-space limit is set in a child, so the test process keeps its own
        // limit.
        const rlimit limit{std::size_t(512) << 20, std::size_t(512) << 20};
        setrlimit(RLIMIT_AS, &limit);
        int reported = 0;
        try {
            // 2^27 doubles × 8 bytes is 1 GiB, over the limit. Throwing new must raise bad_alloc
            // and the nothrow form must return null; exit 0 only when both happen.
            std::vector<double> too_large(std::size_t(1) << 27);  // 1 GiB
        } catch (const std::bad_alloc&) {
            reported++;
        }
        reported += new (std::nothrow) char[std::size_t(1) << 30] == nullptr;
        _exit(reported == 2 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
