// CDataPackage: a chain of windows on byte blocks, the unit in which the kit
// passes bytes. One thread at a time; each package holds a blob reference or
// borrows caller memory; DUPLICATED blocks belong to the chain, which frees them.
#pragma once

#include <sys/uio.h>

#include <cstdint>

#include "qvbase/qvbase_export.h"
#include "qvbase/qvrefptr.h"
#include "qvbase/qvresult.h"
#include "qvbase/stringwrapper.h"

class CBlobData;

class QVBASE_API CDataPackage {
public:
    enum : uint32_t {
        // The bytes belong to the caller, not to a blob.
        DONT_DELETE = 1u << 0,
        // Constructor only: a fresh blob even when data is given.
        ALLOCATE_BLOCK = 1u << 1,
        // Made by duplication; the chain frees it.
        DUPLICATED = 1u << 17,
    };

    // Without data (or with ALLOCATE_BLOCK) a new blob of `size` bytes, else a
    // window on the caller's `size` bytes at `data`. The write pointer then
    // moves by `advance`: (n, bytes, 0, n) wraps n readable bytes, (n, null,
    // 0, 0) gives n bytes of space.
    CDataPackage(uint32_t size, char* data, uint32_t flags = 0, uint32_t advance = 0);
    // A window on the whole blob, empty (read = write = begin); takes one
    // reference. A null blob gives an empty package.
    CDataPackage(CBlobData* blob, uint32_t flags);
    // Releases this block's blob reference; the chain behind is not touched.
    ~CDataPackage();
    CDataPackage(const CDataPackage&) = delete;
    CDataPackage& operator=(const CDataPackage&) = delete;

    // A null destination or source below moves pointers and counts without
    // copying. Out counts may be null.

    // Copies `count` bytes starting `offset` bytes after the read position;
    // nothing moves. 0, or QV_ERROR_PARTIAL_DATA when the chain holds fewer bytes.
    QvResult Peek(void* dst, uint32_t count, uint32_t offset = 0, uint32_t* read = nullptr);
    // Copies up to `count` bytes across the chain; with `advance` the read
    // pointers move past them. 0, or QV_ERROR_PARTIAL_DATA when the chain ran out first.
    QvResult Read(void* dst, uint32_t count, uint32_t* read = nullptr, int advance = 1);
    // Writes into this block only. 0, or QV_ERROR_PARTIAL_DATA when only a part fitted.
    QvResult Write(const void* src, uint32_t count, uint32_t* written = nullptr);
    // Overwrites `count` readable bytes starting `offset` after the read
    // position. 0, or QV_ERROR_INVALID_ARG (with an assertion line) when they are not there.
    QvResult Update(const void* src, uint32_t count, uint32_t offset);

    // This block becomes a window of `length` readable bytes at `data`, which lie inside
    // `blob`, with no space behind them; the block's blob reference moves to `blob` (nothing
    // changes hands when it already is that blob). The chain behind is not touched.
    void ShareWindow(CBlobData* blob, char* data, uint32_t length) {
        if (blob != m_pBlobData.Get()) {
            MoveToBlob(blob);
        }
        m_pBeginPtr = m_pReadPtr = data;
        m_pEndPtr = m_pWritePtr = data + length;
        m_pSavedReadPtr = nullptr;  // as a new block: never saved
        m_dwFlags &= ~DONT_DELETE;   // the bytes are the blob's now
    }
    // ShareWindow for a block that is a window on its blob already (ShareWindow made it so):
    // the window moves to `data` in the same blob.
    void MoveWindow(char* data, uint32_t length) {
        m_pBeginPtr = m_pReadPtr = data;
        m_pEndPtr = m_pWritePtr = data + length;
        m_pSavedReadPtr = nullptr;
    }

    // This block lets go of its blob and holds no bytes, as a package made from a null blob;
    // ShareWindow gives it bytes again. The chain behind is not touched.
    void LeaveBlob();

    // Readable bytes, and writable space, of the whole chain.
    uint32_t GetPackageLength() const;
    uint32_t GetPackageSpace() const;

    // Links `package` after the last block; no ownership changes.
    void Append(CDataPackage* package);
    QvResult AdvancePackageReadPtr(uint32_t count, uint32_t* advanced = nullptr);
    // Marks `count` bytes of space as written, block by block; a block that was
    // already read from refuses (QV_ERROR_PARTIAL_DATA, ERROR line).
    QvResult AdvancePackageWritePtr(uint32_t count, uint32_t* advanced = nullptr);

    // A chain of DUPLICATED blocks that share the blobs (caller memory is
    // copied); null when memory runs out. Free it with DestroyPackage.
    CDataPackage* DuplicatePackage() const;
    // Keeps the first `count` readable bytes here and returns the rest as a
    // chain of DUPLICATED blocks, or null when nothing is left over.
    CDataPackage* Disjoint(uint32_t count);
    // Deletes every DUPLICATED block of the chain (this one included); the
    // chain must not be used afterwards.
    void DestroyPackage();

    // Fills up to `capacity` gather entries with the non-empty blocks; `total`
    // gets their byte count, `rest` the first block not taken (null when all
    // fitted). Returns the number of entries filled.
    uint32_t FillIov(iovec* iov, uint32_t capacity, uint32_t& total, CDataPackage*& rest) const;
    // `toSaved` set: read pointers back to those SavePackageReadPtr noted
    // (blocks never saved stay); clear: write pointers back to the begin.
    void RewindPackage(int toSaved);
    void SavePackageReadPtr();
    // Frees fully read DUPLICATED blocks from this one on; returns the first
    // block with readable bytes, or null.
    CDataPackage* ReclaimGarbage();
    // All readable bytes of the chain; nothing moves.
    CStringWrapper FlattenPackage() const;

    CDataPackage* GetNext() const { return m_pNext; }
    CBlobData* GetBlobData() const { return m_pBlobData.Get(); }
    char* GetReadPtr() const { return m_pReadPtr; }
    char* GetWritePtr() const { return m_pWritePtr; }
    char* GetBeginPtr() const { return m_pBeginPtr; }
    char* GetEndPtr() const { return m_pEndPtr; }
    uint32_t GetFlags() const { return m_dwFlags; }

private:
    // Readable bytes and space of this block alone.
    uint32_t BlockLength() const;
    uint32_t BlockSpace() const;
    // A DUPLICATED copy of this block alone (next null), or null.
    CDataPackage* DuplicateBlock() const;
    // Takes a reference on `blob` and releases the one held.
    void MoveToBlob(CBlobData* blob);

    CDataPackage* m_pNext = nullptr;
    CQvRefPtr<CBlobData> m_pBlobData;  // null, or the blob under this block
    char* m_pReadPtr = nullptr;
    char* m_pWritePtr = nullptr;
    char* m_pSavedReadPtr = nullptr;
    char* m_pBeginPtr = nullptr;
    char* m_pEndPtr = nullptr;
    uint32_t m_dwFlags = 0;
};
