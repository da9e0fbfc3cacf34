#include "Runtime/Allocator/PerThreadCounters.h"
#include <cstdlib>
#include <pthread.h>

namespace PerThreadCounters
{
    __thread ThreadLocals t_Locals = {nullptr, nullptr, 0, nullptr};

    namespace
    {
        // Plain pthread objects: constant-initialised, usable from the first
        // allocation of static initialisation on.
        pthread_mutex_t s_Lock = PTHREAD_MUTEX_INITIALIZER;
        pthread_once_t s_KeyOnce = PTHREAD_ONCE_INIT;
        pthread_key_t s_Key;
        bool s_HaveKey = false;

        Block* s_Blocks = nullptr;               // every live thread's block
        std::atomic<int64_t> s_Retired[kMaxSlots]; // left by ended threads (and updates after that)
        bool s_Reserved[kMaxSlots];
        unsigned char s_Kind[kMaxSlots];

        struct Locked
        {
            Locked() { pthread_mutex_lock(&s_Lock); }
            ~Locked() { pthread_mutex_unlock(&s_Lock); }
        };

        void FoldMax(std::atomic<int64_t>& into, int64_t value)
        {
            int64_t seen = into.load(std::memory_order_relaxed);
            while (value > seen && !into.compare_exchange_weak(seen, value, std::memory_order_relaxed))
            {
            }
        }

        void RetireBlock(void* memory)
        {
            Block* block = static_cast<Block*>(memory);
            {
                Locked lock;
                for (int i = 0; i < kMaxSlots; ++i)
                {
                    if (!s_Reserved[i])
                        continue;
                    const int64_t value = block->values[i].load(std::memory_order_relaxed);
                    if (s_Kind[i] == kMax)
                        FoldMax(s_Retired[i], value);
                    else
                        s_Retired[i].fetch_add(value, std::memory_order_relaxed);
                }
                if (block->previous) block->previous->next = block->next;
                else s_Blocks = block->next;
                if (block->next) block->next->previous = block->previous;
            }
            // Frees made later in this thread's exit go to the shared totals.
            t_Locals.block = reinterpret_cast<Block*>(kRetiredBlock);
            free(block);
        }

        void MakeKey() { s_HaveKey = pthread_key_create(&s_Key, RetireBlock) == 0; }

        // The calling thread's block, made on its first update; null when the
        // thread is ending or no memory is left.
        Block* ThreadBlock()
        {
            if (t_Locals.block != nullptr)
                return reinterpret_cast<uintptr_t>(t_Locals.block) > kRetiredBlock ? t_Locals.block : nullptr;
            pthread_once(&s_KeyOnce, MakeKey);
            // System memory: this is below every allocator.
            Block* block = static_cast<Block*>(calloc(1, sizeof(Block)));
            if (!block || !s_HaveKey || pthread_setspecific(s_Key, block) != 0)
            {
                free(block);
                t_Locals.block = reinterpret_cast<Block*>(kRetiredBlock);
                return nullptr;
            }
            {
                Locked lock;
                block->previous = nullptr;
                block->next = s_Blocks;
                if (s_Blocks) s_Blocks->previous = block;
                s_Blocks = block;
            }
            t_Locals.block = block;
            return block;
        }
    }

    int Reserve(int count, Kind kind)
    {
        Locked lock;
        for (int first = 0; first + count <= kMaxSlots; ++first)
        {
            int n = 0;
            while (n < count && !s_Reserved[first + n])
                ++n;
            if (n < count)
            {
                first += n;
                continue;
            }
            for (int i = first; i < first + count; ++i)
            {
                s_Reserved[i] = true;
                s_Kind[i] = static_cast<unsigned char>(kind);
            }
            return first;
        }
        return -1;
    }

    void Release(int first, int count)
    {
        if (first < 0)
            return;
        Locked lock;
        for (int i = first; i < first + count && i < kMaxSlots; ++i)
        {
            s_Reserved[i] = false;
            s_Retired[i].store(0, std::memory_order_relaxed);
            for (Block* block = s_Blocks; block; block = block->next)
                block->values[i].store(0, std::memory_order_relaxed);
        }
    }

    void AddSlow(int slot, int64_t delta)
    {
        if (ThreadBlock())
            Add(slot, delta);
        else
            s_Retired[slot].fetch_add(delta, std::memory_order_relaxed);
    }

    void MaxSlow(int slot, int64_t value)
    {
        if (ThreadBlock())
            Max(slot, value);
        else
            FoldMax(s_Retired[slot], value);
    }

    int64_t Sum(int slot)
    {
        Locked lock;
        int64_t total = s_Retired[slot].load(std::memory_order_relaxed);
        for (Block* block = s_Blocks; block; block = block->next)
            total += block->values[slot].load(std::memory_order_relaxed);
        return total;
    }

    int64_t Maximum(int slot)
    {
        Locked lock;
        int64_t largest = s_Retired[slot].load(std::memory_order_relaxed);
        for (Block* block = s_Blocks; block; block = block->next)
        {
            const int64_t value = block->values[slot].load(std::memory_order_relaxed);
            if (value > largest) largest = value;
        }
        return largest;
    }
}
