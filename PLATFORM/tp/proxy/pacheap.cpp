/*
 * Gives the proxy-script engine a heap that never lets the requested bytes pass a cap. Without a
 * region, blocks come from malloc with a head in front. With a region, blocks are power-of-two
 * size classes cut from it in order, and freed blocks go onto a per-class list kept in their own
 * first bytes, never back to the region. m_used counts requested sizes only, not heads or
 * rounding.
 */
#include "tp/proxy/pacheap.h"

#include <cstdlib>
#include <cstring>

// Every block starts with this head: the size asked for and, in the mapping, its class. The
// room it takes keeps the block behind it aligned.
struct CPacHeap::Head {
    size_t size;
    int sizeClass;
};

namespace {

// With an 8-byte size_t, a 4-byte int and an alignment of 16, the head takes 16 bytes.
constexpr size_t kHeadRoom = (sizeof(size_t) + sizeof(int) + CPacHeap::kAlignment - 1) /
                             CPacHeap::kAlignment * CPacHeap::kAlignment;

}  // namespace

CPacHeap::CPacHeap(size_t cap) : m_cap(cap) {}

CPacHeap::CPacHeap(size_t cap, void* base, size_t size)
    : m_cap(cap), m_base(static_cast<char*>(base)), m_size(size) {}

int CPacHeap::ClassFor(size_t bytes) {
    int c = kSmallest;
    // Picks the smallest class of at least kSmallest whose 2^c bytes hold the request; kClasses
    // means the request is too large.
    while (c < kClasses && (size_t{1} << c) < bytes) {
        ++c;
    }
    return c;
}

CPacHeap::Head* CPacHeap::NewBlock(size_t size) {
    if (m_base == nullptr) {
        return static_cast<Head*>(std::malloc(size + kHeadRoom));
    }
    const int c = ClassFor(size + kHeadRoom);
    if (c >= kClasses) {
        return nullptr;
    }
    void* block = m_free[c];
    if (block != nullptr) {
        // Pops the list head: a freed block's first bytes hold the next free block.
        std::memcpy(&m_free[c], block, sizeof(void*));
    } else {
        const size_t bytes = size_t{1} << c;
        if (bytes > m_size - m_top) {
            return nullptr;
        }
        block = m_base + m_top;
        m_top += bytes;
    }
    auto* head = static_cast<Head*>(block);
    head->sizeClass = c;
    return head;
}

void CPacHeap::DropBlock(Head* head) {
    if (m_base == nullptr) {
        std::free(head);
        return;
    }
    void*& list = m_free[head->sizeClass];
    std::memcpy(static_cast<void*>(head), &list, sizeof(void*));
    list = head;
}

void* CPacHeap::Alloc(size_t size) {
    // Written as a subtraction so that size plus m_used cannot overflow; a zero size is refused.
    if (size == 0 || size > m_cap - m_used) {
        return nullptr;
    }
    Head* head = NewBlock(size);
    if (head == nullptr) {
        return nullptr;
    }
    head->size = size;
    m_used += size;
    return reinterpret_cast<char*>(head) + kHeadRoom;
}

void CPacHeap::Free(void* ptr) {
    if (ptr == nullptr) {
        return;
    }
    Head* head = reinterpret_cast<Head*>(static_cast<char*>(ptr) - kHeadRoom);
    m_used -= head->size;
    DropBlock(head);
}

void* CPacHeap::Realloc(void* ptr, size_t size) {
    if (ptr == nullptr) {
        return Alloc(size);
    }
    if (size == 0) {
        Free(ptr);
        return nullptr;
    }
    Head* head = reinterpret_cast<Head*>(static_cast<char*>(ptr) - kHeadRoom);
    const size_t old = head->size;
    if (size > old && size - old > m_cap - m_used) {
        return nullptr;
    }
    // The block stays in place, growing or shrinking, while its class still holds size plus the
    // head.
    if (m_base != nullptr && (size_t{1} << head->sizeClass) >= size + kHeadRoom) {
        m_used = m_used - old + size;  // fits in its block
        head->size = size;
        return ptr;
    }
    if (m_base != nullptr) {
        // A move needs room for the new size while the old one is still counted. On failure the
        // old block stays valid.
        void* grown = Alloc(size);
        if (grown == nullptr) {
            return nullptr;
        }
        std::memcpy(grown, ptr, old < size ? old : size);
        Free(ptr);
        return grown;
    }
    auto* grown = static_cast<Head*>(std::realloc(head, size + kHeadRoom));
    if (grown == nullptr) {
        return nullptr;
    }
    m_used = m_used - old + size;
    grown->size = size;
    return reinterpret_cast<char*>(grown) + kHeadRoom;
}
