// CQvRefPtr<T>: one counted reference to an object with AddReference and ReleaseReference
// (IReferenceControl, CReferenceControlT). It adds its reference when it takes a pointer, and
// releases it when it goes or is reset, so a reference cannot be forgotten on an early return.
// Adopt takes over a reference someone already added; Detach hands the pointer's reference on
// (an out parameter that callers release). Not itself thread-safe: one thread uses a given
// CQvRefPtr at a time; the object's count is as thread-safe as the object makes it.
#pragma once

#include <cstddef>
#include <utility>

template <class T>
class CQvRefPtr {
public:
    CQvRefPtr() = default;
    CQvRefPtr(std::nullptr_t) {}  // NOLINT(google-explicit-constructor): reads as a pointer
    // Adds a reference to `object` (null allowed).
    explicit CQvRefPtr(T* object) : m_object(object) {
        if (m_object != nullptr) {
            m_object->AddReference();
        }
    }
    CQvRefPtr(const CQvRefPtr& other) : CQvRefPtr(other.m_object) {}
    CQvRefPtr(CQvRefPtr&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    // From a pointer to a derived class.
    template <class U>
    CQvRefPtr(const CQvRefPtr<U>& other) : CQvRefPtr(other.Get()) {}  // NOLINT: as T* from U*
    ~CQvRefPtr() { Reset(); }

    CQvRefPtr& operator=(const CQvRefPtr& other) {
        CQvRefPtr(other).Swap(*this);
        return *this;
    }
    CQvRefPtr& operator=(CQvRefPtr&& other) noexcept {
        CQvRefPtr(std::move(other)).Swap(*this);
        return *this;
    }

    // Takes over a reference that the caller holds (a creator's out parameter): adds none.
    static CQvRefPtr Adopt(T* object) {
        CQvRefPtr pointer;
        pointer.m_object = object;
        return pointer;
    }

    // Releases the reference held, then holds a new one to `object`.
    void Reset(T* object = nullptr) {
        if (object != nullptr) {
            object->AddReference();
        }
        T* old = std::exchange(m_object, object);
        if (old != nullptr) {
            old->ReleaseReference();  // last: may delete what `object` hangs off
        }
    }
    // Hands the reference to the caller, who releases it; the pointer is empty afterwards.
    [[nodiscard]] T* Detach() { return std::exchange(m_object, nullptr); }
    void Swap(CQvRefPtr& other) noexcept { std::swap(m_object, other.m_object); }

    T* Get() const { return m_object; }
    T* operator->() const { return m_object; }
    T& operator*() const { return *m_object; }
    explicit operator bool() const { return m_object != nullptr; }

    friend bool operator==(const CQvRefPtr& a, const CQvRefPtr& b) {
        return a.m_object == b.m_object;
    }
    friend bool operator==(const CQvRefPtr& a, std::nullptr_t) { return a.m_object == nullptr; }

private:
    T* m_object = nullptr;
};
