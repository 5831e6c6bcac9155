// The script engine's heap for one proxy-script evaluation (internal to PLATFORM/tp/proxy):
// every block counted against a cap, and in the evaluating child served from one mapping of
// its own, never from the process's allocator, whose locks another thread of the player may
// have held at the fork. Used by one thread; the mapping outlives the heap.
#pragma once

#include <cstddef>

class CPacHeap {
public:
    // Every block the heap hands out is aligned for any type.
    static constexpr size_t kAlignment = alignof(std::max_align_t);

    // Over the process's allocator: `cap` bytes of blocks at most.
    explicit CPacHeap(size_t cap);
    // Over the `size` bytes at `base` (the child's mapping): `cap` bytes of blocks at most.
    CPacHeap(size_t cap, void* base, size_t size);
    CPacHeap(const CPacHeap&) = delete;
    CPacHeap& operator=(const CPacHeap&) = delete;

    // Null for 0 bytes, past the cap, or when the mapping is spent: the engine then fails the
    // evaluation with an allocation error; the heap stays usable.
    void* Alloc(size_t size);
    // As realloc: null (and `ptr` untouched) when the larger block cannot be had.
    void* Realloc(void* ptr, size_t size);
    void Free(void* ptr);
    // Bytes of live blocks, as asked for.
    size_t Used() const { return m_used; }

private:
    struct Head;
    // The mapping is cut into power-of-two blocks, each class with its own free list; a freed
    // block goes back to its list, the mapping is never returned (the child exits).
    static constexpr int kClasses = 48;
    static constexpr int kSmallest = 5;  // 32-byte blocks, head included
    static int ClassFor(size_t bytes);
    Head* NewBlock(size_t size);
    void DropBlock(Head* head);

    size_t m_used = 0;
    size_t m_cap;
    char* m_base = nullptr;  // null: the process's allocator
    size_t m_size = 0;
    size_t m_top = 0;
    void* m_free[kClasses] = {};
};
