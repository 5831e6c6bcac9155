// The plain-page cache of a keyed database file (see PlainPageCache in db_codec_internal.h).
#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

#include "db_codec_internal.h"

namespace oxla_codec {

PlainPageCache::~PlainPageCache() {
    Clear();
}

PlainPageCache::Entry* PlainPageCache::SlotFor(uint32_t page, int length) {
    if (m_slots.empty() || m_length != length) {
        Clear();
        m_length = length;
        m_slots.resize(std::max<size_t>(1, m_limitBytes / static_cast<size_t>(length)));
    }
    return &m_slots[(page - 1) % m_slots.size()];
}

const uint8_t* PlainPageCache::Find(uint32_t page, const Key16& key, const uint8_t* cipher,
                                    int length) {
    if (m_slots.empty() || m_length != length)
        return nullptr;
    const Entry& entry = m_slots[(page - 1) % m_slots.size()];
    if (entry.page != page || entry.key != key ||
        std::memcmp(entry.bytes.get(), cipher, static_cast<size_t>(length)) != 0) {
        return nullptr;
    }
    ++m_hits;
    return entry.bytes.get() + length;
}

const uint8_t* PlainPageCache::CipherOf(uint32_t page, const Key16& key, const uint8_t* plain,
                                        int length) {
    if (m_slots.empty() || m_length != length)
        return nullptr;
    const Entry& entry = m_slots[(page - 1) % m_slots.size()];
    if (entry.page != page || entry.key != key ||
        std::memcmp(entry.bytes.get() + length, plain, static_cast<size_t>(length)) != 0) {
        return nullptr;
    }
    ++m_hits;
    return entry.bytes.get();
}

uint8_t* PlainPageCache::Keep(uint32_t page, const Key16& key, const uint8_t* cipher,
                              int length) {
    if (page == 0 || m_limitBytes == 0)
        return nullptr;
    Entry* entry = SlotFor(page, length);
    if (!entry->bytes)
        entry->bytes = std::make_unique_for_overwrite<uint8_t[]>(2 * static_cast<size_t>(length));
    entry->page = page;
    entry->key = key;
    std::memcpy(entry->bytes.get(), cipher, static_cast<size_t>(length));
    std::memcpy(entry->bytes.get() + length, cipher, static_cast<size_t>(length));
    return entry->bytes.get() + length;
}

void PlainPageCache::Put(uint32_t page, const Key16& key, const uint8_t* cipher,
                         const uint8_t* plain, int length) {
    if (uint8_t* room = Keep(page, key, cipher, length))
        std::memcpy(room, plain, static_cast<size_t>(length));
}

void PlainPageCache::Forget(uint32_t page) {
    if (!m_slots.empty() && m_slots[(page - 1) % m_slots.size()].page == page)
        m_slots[(page - 1) % m_slots.size()].page = 0;
}

void PlainPageCache::Clear() {
    for (Entry& entry : m_slots) {
        if (entry.bytes)
            OPENSSL_cleanse(entry.bytes.get(), 2 * static_cast<size_t>(m_length));
        OPENSSL_cleanse(entry.key.data(), entry.key.size());
    }
    m_slots.clear();
    m_length = 0;
}

void PlainPageCache::SetLimitForTesting(size_t bytes) {
    Clear();
    m_limitBytes = bytes;
}

}  // namespace oxla_codec
