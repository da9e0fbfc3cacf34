#pragma once
// A reference-counted object shared between threads. Created with one
// reference; AddRef and Release change the count atomically with full
// barriers, and the thread that brings it to 0 destroys the object through
// its virtual destructor.
//
// An object made with KORVI_NEW under a label must be released with that
// label: Release(label) frees the memory there, so the label's byte and block
// counts come down. The plain Release() is for objects made with plain new.
#include <atomic>
#include <cstdint>

struct MemLabelId;
void free_alloc_internal(void* pointer, const MemLabelId& label);

class ThreadSharedObject
{
public:
    ThreadSharedObject() : m_RefCount(1) {}

    void AddRef() const { m_RefCount.fetch_add(1, std::memory_order_seq_cst); }
    void Release() const
    {
        if (m_RefCount.fetch_sub(1, std::memory_order_seq_cst) == 1)
            delete this;
    }
    void Release(const MemLabelId& label) const
    {
        if (m_RefCount.fetch_sub(1, std::memory_order_seq_cst) != 1)
            return;
        // The block starts at the most-derived object, which need not be this
        // base when a derived class has more than one base.
        void* block = const_cast<void*>(dynamic_cast<const volatile void*>(this));
        const_cast<ThreadSharedObject*>(this)->~ThreadSharedObject();
        free_alloc_internal(block, label);
    }
    int32_t GetRefCount() const { return m_RefCount.load(std::memory_order_seq_cst); }

protected:
    virtual ~ThreadSharedObject() {}

private:
    ThreadSharedObject(const ThreadSharedObject&) = delete;
    ThreadSharedObject& operator=(const ThreadSharedObject&) = delete;

    mutable std::atomic<int32_t> m_RefCount;
};
