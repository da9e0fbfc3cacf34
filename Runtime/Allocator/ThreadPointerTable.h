#pragma once
// One pointer per thread, found from the thread pointer without a call.
//
// Inside the player library (opened at run time, so its thread-local
// variables use the dynamic model) every read of a thread-local variable is a
// call into the loader's resolver, which costs more than the temporary
// allocator's whole allocation; the thread pointer itself is one
// instruction. A thread's entry sits in the slot its thread pointer selects;
// a thread whose slot another live thread holds keeps no entry, and its
// readers fall back to the thread-local variable the table stands in front of.
//
// Threads: only the thread itself writes its entry, and only it can match it
// (live threads have distinct thread pointers), so a reader sees its own
// writes and needs no ordering with other threads. An entry must be cleared
// before its thread ends (a later thread may get the same thread pointer).
#include <atomic>
#include <cstddef>
#include <cstdint>

class ThreadPointerTable
{
public:
    static constexpr size_t kSlots = 256;

    // The calling thread's entry (never null), or null when it has none.
    void* Find() const
    {
        const uintptr_t self = Self();
        const Slot& slot = SlotOf(self);
        if (__builtin_expect(slot.thread.load(std::memory_order_relaxed) != self, 0))
            return nullptr;
        void* value = slot.value.load(std::memory_order_relaxed);
        // Set never stores null, and only the thread itself clears its entry:
        // callers need not test a found value.
        if (value == nullptr)
            __builtin_unreachable();
        return value;
    }

    // Gives the calling thread the entry value (not null); false when its
    // slot is another live thread's.
    bool Set(void* value)
    {
        if (value == nullptr)
            return false;
        const uintptr_t self = Self();
        Slot& slot = SlotOf(self);
        uintptr_t holder = slot.thread.load(std::memory_order_relaxed);
        if (holder != self && (holder != 0 || !slot.thread.compare_exchange_strong(holder, self, std::memory_order_relaxed)))
            return false;
        slot.value.store(value, std::memory_order_relaxed);
        return true;
    }

    // Removes the calling thread's entry, if it has one.
    void Clear()
    {
        const uintptr_t self = Self();
        Slot& slot = SlotOf(self);
        if (slot.thread.load(std::memory_order_relaxed) != self)
            return;
        slot.value.store(nullptr, std::memory_order_relaxed);
        slot.thread.store(0, std::memory_order_relaxed);
    }

private:
    static uintptr_t Self() { return reinterpret_cast<uintptr_t>(__builtin_thread_pointer()); }
    // Thread pointers sit at the same place in every thread's stack mapping;
    // the mappings are at least a page apart, and consecutive ones differ in
    // the bits just above the page offset.
    static size_t IndexOf(uintptr_t self) { return (self >> 12) & (kSlots - 1); }

    struct Slot
    {
        std::atomic<void*> value{nullptr};
        std::atomic<uintptr_t> thread{0}; // 0: free
    };
    // The slot's address first, so that both words are read from it.
    const Slot& SlotOf(uintptr_t self) const
    {
        const Slot* slot = &m_Slots[IndexOf(self)];
        __asm__("" : "+r"(slot));
        return *slot;
    }
    Slot& SlotOf(uintptr_t self) { return const_cast<Slot&>(static_cast<const ThreadPointerTable*>(this)->SlotOf(self)); }
    Slot m_Slots[kSlots];
};
