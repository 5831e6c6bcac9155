// The proxy-script engine's heap in this process: blocks from an arena (as the evaluating child
// uses) and from the process's allocator, their alignment, reuse, growth, and the clear failure
// when the cap or the arena is spent.
#include "tp/proxy/pacheap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tp/proxy/pacscript.h"

namespace {

constexpr size_t kPage = 4096;

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

// A page-aligned arena of `size` bytes, as the child's mapping is.
std::unique_ptr<void, FreeDeleter> Arena(size_t size) {
    return std::unique_ptr<void, FreeDeleter>(std::aligned_alloc(kPage, size));
}

bool Aligned(const void* p) {
    return reinterpret_cast<uintptr_t>(p) % CPacHeap::kAlignment == 0;
}

TEST(PacHeap, BlocksAreAlignedKeepTheirBytesAndAreReused) {
    auto arena = Arena(1 << 20);
    CPacHeap inArena(1 << 20, arena.get(), 1 << 20);
    CPacHeap plain(1 << 20);
    for (CPacHeap* heap : {&inArena, &plain}) {
        SCOPED_TRACE(heap == &plain ? "process allocator" : "arena");
        std::vector<void*> blocks;
        size_t asked = 0;
        for (size_t size : {1, 7, 16, 17, 31, 100, 1000, 4096, 5000}) {
            void* p = heap->Alloc(size);
            ASSERT_NE(p, nullptr) << size;
            EXPECT_TRUE(Aligned(p)) << size;
            std::memset(p, static_cast<int>(size & 0xff), size);
            blocks.push_back(p);
            asked += size;
        }
        EXPECT_EQ(heap->Used(), asked);
        // No block overlaps another: each still holds its own bytes.
        size_t i = 0;
        for (size_t size : {1, 7, 16, 17, 31, 100, 1000, 4096, 5000}) {
            const auto* bytes = static_cast<const unsigned char*>(blocks[i++]);
            for (size_t b = 0; b < size; ++b) {
                ASSERT_EQ(bytes[b], size & 0xff) << "block " << size << " byte " << b;
            }
        }
        // Growing keeps the bytes (in place or moved); shrinking too.
        void* grown = heap->Realloc(blocks[5], 3000);
        ASSERT_NE(grown, nullptr);
        EXPECT_TRUE(Aligned(grown));
        EXPECT_EQ(std::memcmp(grown, std::string(100, 100).data(), 100), 0);
        blocks[5] = heap->Realloc(grown, 10);
        ASSERT_NE(blocks[5], nullptr);
        EXPECT_EQ(std::memcmp(blocks[5], std::string(10, 100).data(), 10), 0);
        for (void* p : blocks) {
            heap->Free(p);
        }
        EXPECT_EQ(heap->Used(), 0u);
        heap->Free(nullptr);
        EXPECT_EQ(heap->Alloc(0), nullptr);
    }
    // A freed block of the arena serves the next ask of its class.
    void* first = inArena.Alloc(200);
    inArena.Free(first);
    EXPECT_EQ(inArena.Alloc(180), first);
}

TEST(PacHeap, ASpentCapOrArenaFailsTheAskAndLeavesTheHeapUsable) {
    struct Case {
        const char* name;
        size_t cap;
        size_t arena;
    } cases[] = {
        {"cap", 64 * 1024, 1 << 20},
        {"arena", 1 << 20, 64 * 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto arena = Arena(c.arena);
        CPacHeap heap(c.cap, arena.get(), c.arena);
        std::vector<void*> blocks;
        void* p = nullptr;
        while ((p = heap.Alloc(1000)) != nullptr) {
            ASSERT_LT(blocks.size(), 1000u) << "never spent";
            blocks.push_back(p);
        }
        ASSERT_FALSE(blocks.empty());
        const size_t used = heap.Used();
        EXPECT_LE(used, c.cap);
        // A failed growth leaves the block as it was.
        std::memset(blocks[0], 'x', 1000);
        EXPECT_EQ(heap.Realloc(blocks[0], 2 * c.arena), nullptr);
        EXPECT_EQ(static_cast<char*>(blocks[0])[999], 'x');
        EXPECT_EQ(heap.Used(), used);
        // What is freed can be had again.
        heap.Free(blocks.back());
        blocks.pop_back();
        EXPECT_NE(heap.Alloc(1000), nullptr);
    }
}

TEST(PacHeap, AScriptThatOutgrowsItsArenaFailsWithTheEnginesAllocationError) {
    // The engine over an arena, in this process: the growth fails as an error the script
    // sees, not a crash, and a small script in the same arena size runs.
    PacOptions options;
    options.myIp = "10.0.0.1";
    options.memoryBytes = 64 * 1024 * 1024;
    std::string result;
    EXPECT_EQ(EvaluatePacUnboundedForTesting(
                  "function FindProxyForURL(u, h) { var a = []; for (;;) a.push(new Array(1000)); }",
                  "http://a", "a", result, options, 2 * 1024 * 1024),
              -1);
    EXPECT_NE(result.find("alloc"), std::string::npos) << result;
    EXPECT_EQ(EvaluatePacUnboundedForTesting(
                  "function FindProxyForURL(u, h) { return 'PROXY ' + myIpAddress() + ':1'; }",
                  "http://a", "a", result, options, 2 * 1024 * 1024),
              0);
    EXPECT_EQ(result, "PROXY 10.0.0.1:1");
}

}  // namespace
