#pragma once
// Weak pointers: a target hands out WeakPtr<T>s that share one reference-
// counted block holding the target pointer; the target clears the block when
// it goes away, after which every WeakPtr reads null. The counts are atomic
// because weak pointers are shared with the audio threads; clearing and
// reading the target pointer are atomic too, but a reader must still not use
// a target that its owner may be destroying at that moment.
//
// The target side:
//     m_WeakData = KORVI_NEW(WeakPtr<Foo>::SharedData, label)(label, this);   // holds one reference
//     WeakPtr<Foo> GetWeakPtr() { return WeakPtr<Foo>(m_WeakData); }
//     ~Foo() { m_WeakData->Clear(); m_WeakData->ReleaseUnderOwnLabel(); }
//
// The block is freed under the label it stores, so it must be made with
// KORVI_NEW under that same label.
#include <atomic>
#include <cstdint>
#include "Runtime/Allocator/MemLabels.h"
#include "Runtime/Threads/ThreadSharedObject.h"

class WeakPtrSharedData : public ThreadSharedObject
{
public:
    explicit WeakPtrSharedData(const MemLabelId& label);
    virtual void* GetRawPtr() const = 0;
    const MemLabelId& GetMemLabel() const { return m_MemLabel; }
    // Drops one reference; the last one frees the block under its own label.
    void ReleaseUnderOwnLabel() const
    {
        // A copy: the stored label goes with the block.
        const MemLabelId label = m_MemLabel;
        Release(label);
    }

    // Blocks alive, for diagnostics.
    static std::atomic<int32_t> s_GlobalCountBase;

protected:
    ~WeakPtrSharedData() override;

private:
    MemLabelId m_MemLabel;
};

template<class T>
class WeakPtr
{
public:
    class SharedData : public WeakPtrSharedData
    {
    public:
        SharedData(const MemLabelId& label, T* target) : WeakPtrSharedData(label), m_Target(target) {}
        void* GetRawPtr() const override { return m_Target.load(std::memory_order_acquire); }
        void Clear() { m_Target.store(nullptr, std::memory_order_release); }

    private:
        std::atomic<T*> m_Target;
    };

    WeakPtr() : m_Data(nullptr) {}
    explicit WeakPtr(SharedData* data) : m_Data(data) { if (m_Data != nullptr) m_Data->AddRef(); }
    WeakPtr(const WeakPtr& other) : m_Data(other.m_Data) { if (m_Data != nullptr) m_Data->AddRef(); }
    WeakPtr& operator=(const WeakPtr& other)
    {
        if (other.m_Data != nullptr)
            other.m_Data->AddRef();
        if (m_Data != nullptr)
            m_Data->ReleaseUnderOwnLabel();
        m_Data = other.m_Data;
        return *this;
    }
    ~WeakPtr() { if (m_Data != nullptr) m_Data->ReleaseUnderOwnLabel(); }
    // Drops this pointer's reference; it reads null afterwards.
    void ForceRelease()
    {
        SharedData* data = m_Data;
        m_Data = nullptr;
        if (data != nullptr)
            data->ReleaseUnderOwnLabel();
    }

    // Null once the target has cleared the block (or for an empty pointer).
    T* Get() const { return m_Data != nullptr ? static_cast<T*>(m_Data->GetRawPtr()) : nullptr; }

private:
    SharedData* m_Data;
};
