#pragma once
// A reference-counted object shared between threads. Created with one
// reference; AddRef and Release change the count atomically with full
// barriers, and the thread that brings it to 0 destroys the object through
// its virtual destructor.
#include <atomic>
#include <cstdint>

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
    int32_t GetRefCount() const { return m_RefCount.load(std::memory_order_seq_cst); }

protected:
    virtual ~ThreadSharedObject() {}

private:
    ThreadSharedObject(const ThreadSharedObject&) = delete;
    ThreadSharedObject& operator=(const ThreadSharedObject&) = delete;

    mutable std::atomic<int32_t> m_RefCount;
};
