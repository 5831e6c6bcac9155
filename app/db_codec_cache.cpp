// The codec's cache of deciphered pages (PageCache in db_codec_internal.h).
#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "db_codec_internal.h"

namespace oxla_codec {

namespace {

// SQLite's page cache by default: 2000 KiB (SQLITE_DEFAULT_CACHE_SIZE, -2000).
constexpr int64_t kDefaultCacheSize = -2000;

// A b-tree page whose cells point at other pages (index or table interior): every search that
// passes it reads it again. Page 1 keeps its b-tree header after the database header.
bool IsInteriorPage(uint32_t page, const uint8_t* plain, size_t length) {
    const size_t at = page == 1 ? 100 : 0;
    return length > at && (plain[at] == 0x02 || plain[at] == 0x05);
}

}  // namespace

PageCache::PageCache() : m_cacheSize(kDefaultCacheSize) {}

PageCache::~PageCache() {
    Clear();
}

void PageCache::SetCacheSize(int64_t cacheSize) {
    Clear();
    m_cacheSize = cacheSize;
    m_slots.clear();
    m_slots.shrink_to_fit();
    m_pageSize = 0;
}

void PageCache::Clear() {
    for (Slot& slot : m_slots) {
        if (slot.page != 0) {
            OPENSSL_cleanse(slot.bytes.get() + m_pageSize, m_pageSize);
            OPENSSL_cleanse(slot.key.data(), slot.key.size());
        }
        slot.page = 0;
        slot.prev = slot.next = -1;
    }
    m_index.clear();
    m_free.clear();
    m_used = 0;
    for (List& list : m_lists) {
        list = List{};
    }
}

size_t PageCache::Capacity(size_t pageSize) const {
    if (pageSize == 0) {
        return 0;
    }
    const int64_t pages = m_cacheSize >= 0
                              ? m_cacheSize
                              : (-m_cacheSize * 1024) / static_cast<int64_t>(pageSize);
    constexpr int64_t kMostBytes = 64 * 1024 * 1024;  // of plain pages, whatever is asked
    return static_cast<size_t>(
        std::max<int64_t>(0, std::min<int64_t>(pages, kMostBytes / static_cast<int64_t>(pageSize))));
}

bool PageCache::Prepare(size_t pageSize) {
    if (pageSize == m_pageSize && !m_slots.empty()) {
        return true;
    }
    Clear();
    m_slots.clear();
    m_pageSize = pageSize;
    const size_t pages = Capacity(pageSize);
    if (pages == 0) {
        return false;
    }
    m_slots.resize(pages);
    // Interior pages may take every slot but one; leaf pages get the rest (at least an
    // eighth), so that a scan of many leaves never pushes out the pages near the roots.
    m_interiorLimit = std::max<size_t>(1, m_slots.size() - std::max<size_t>(1, m_slots.size() / 8));
    return true;
}

void PageCache::Unlink(int slot) {
    Slot& s = m_slots[static_cast<size_t>(slot)];
    List& list = m_lists[s.interior ? 1 : 0];
    if (s.prev >= 0) {
        m_slots[static_cast<size_t>(s.prev)].next = s.next;
    } else {
        list.head = s.next;
    }
    if (s.next >= 0) {
        m_slots[static_cast<size_t>(s.next)].prev = s.prev;
    } else {
        list.tail = s.prev;
    }
    s.prev = s.next = -1;
    --list.count;
}

void PageCache::PushFront(int slot, bool interior) {
    Slot& s = m_slots[static_cast<size_t>(slot)];
    List& list = m_lists[interior ? 1 : 0];
    s.interior = interior;
    s.prev = -1;
    s.next = list.head;
    if (list.head >= 0) {
        m_slots[static_cast<size_t>(list.head)].prev = slot;
    }
    list.head = slot;
    if (list.tail < 0) {
        list.tail = slot;
    }
    ++list.count;
}

bool PageCache::Take(uint32_t page, const Key16& key, uint8_t* data, size_t length) {
    if (length != m_pageSize || m_slots.empty()) {
        return false;
    }
    auto it = m_index.find(page);
    if (it == m_index.end()) {
        return false;
    }
    const int slot = it->second;
    Slot& s = m_slots[static_cast<size_t>(slot)];
    if (s.key != key || std::memcmp(s.bytes.get(), data, length) != 0) {
        return false;  // the file holds other bytes now, or they are under another key
    }
    std::memcpy(data, s.bytes.get() + length, length);
    Unlink(slot);
    PushFront(slot, s.interior);
    return true;
}

uint8_t* PageCache::Admit(uint32_t page, const Key16& key, const uint8_t* cipher, size_t length) {
    if (page == 0 || !Prepare(length)) {
        return nullptr;
    }
    int slot = -1;
    if (auto it = m_index.find(page); it != m_index.end()) {
        slot = it->second;  // the file's bytes changed: the slot takes the new ones
        Unlink(slot);
    } else if (!m_free.empty()) {
        slot = m_free.back();
        m_free.pop_back();
    } else if (m_used < m_slots.size()) {
        slot = static_cast<int>(m_used++);
    } else {
        // The least recently read leaf goes; an interior page only when there is no leaf.
        slot = m_lists[0].tail >= 0 ? m_lists[0].tail : m_lists[1].tail;
        Unlink(slot);
        m_index.erase(m_slots[static_cast<size_t>(slot)].page);
    }
    Slot& s = m_slots[static_cast<size_t>(slot)];
    if (!s.bytes) {
        s.bytes.reset(new (std::nothrow) uint8_t[2 * length]);
        if (!s.bytes) {
            s.page = 0;
            return nullptr;
        }
    }
    s.page = page;
    s.key = key;
    std::memcpy(s.bytes.get(), cipher, length);
    m_index[page] = slot;
    PushFront(slot, false);
    return s.bytes.get() + length;
}

void PageCache::Fill(uint32_t page, const uint8_t* plain, size_t length) {
    auto it = m_index.find(page);
    if (it == m_index.end() || length != m_pageSize) {
        return;
    }
    const int slot = it->second;
    Slot& s = m_slots[static_cast<size_t>(slot)];
    std::memcpy(s.bytes.get() + length, plain, length);
    if (IsInteriorPage(page, plain, length)) {
        Unlink(slot);
        if (m_lists[1].count >= m_interiorLimit) {
            // The least recently read interior page becomes a leaf's, first to go.
            const int oldest = m_lists[1].tail;
            Unlink(oldest);
            PushBack(oldest);
        }
        PushFront(slot, true);
    }
}

void PageCache::PushBack(int slot) {
    Slot& s = m_slots[static_cast<size_t>(slot)];
    List& list = m_lists[0];
    s.interior = false;
    s.next = -1;
    s.prev = list.tail;
    if (list.tail >= 0) {
        m_slots[static_cast<size_t>(list.tail)].next = slot;
    }
    list.tail = slot;
    if (list.head < 0) {
        list.head = slot;
    }
    ++list.count;
}

void PageCache::Drop(uint32_t page) {
    auto it = m_index.find(page);
    if (it == m_index.end()) {
        return;
    }
    const int slot = it->second;
    Slot& s = m_slots[static_cast<size_t>(slot)];
    Unlink(slot);
    m_index.erase(it);
    OPENSSL_cleanse(s.bytes.get() + m_pageSize, m_pageSize);
    s.page = 0;
    m_free.push_back(slot);
}

}  // namespace oxla_codec
