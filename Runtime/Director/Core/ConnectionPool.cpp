/*
 * Recycles connection lists through one locked free stack per size bucket. Allocate pops a list or
 * builds a new one and then raises a grow request, which GrowEmptyBuckets later answers by
 * refilling drained buckets. SwitchBucket moves a list that has become too small to the next size.
 * InitializePool has to run before the first Allocate, because the constructor leaves the stacks
 * null.
 */
#include "Runtime/Director/Core/DirectorManager.h"
#include "Runtime/Allocator/MemoryMacros.h"

DirectorManager::ConnectionPool::ConnectionPool() : m_GrowthFactor(1.0f), m_GrowRequest(0)
{
    for (int b = 0; b < kBucketCount; b++)
    {
        m_Created[b] = 0;
        m_InFlight[b] = 0;
        m_FreeStacks[b] = nullptr;
    }
}

void DirectorManager::ConnectionPool::InitializePool(unsigned, float growthFactor)
{
    // Always the five buckets; the count the manager passes does not change them.
    for (int b = 0; b < kBucketCount; b++)
    {
        m_FreeStacks[b] = CreateMutexLockedStack();
        m_Created[b] = 0;
        m_InFlight[b] = 0;
    }
    m_GrowthFactor = growthFactor;
    m_GrowRequest = 0;
}

// Counts the new list as in flight, which is why GrowEmptyBuckets can hand it straight to Free.
ConnectionList* DirectorManager::ConnectionPool::CreateItem(int bucket)
{
    ConnectionList* list = KORVI_NEW(ConnectionList, kMemDirector)(bucket);
    // Bucket 0 reserves 4 ports per side, bucket 3 reserves 32.
    const size_t ports = size_t(4) << bucket;
    list->inputs.reserve(ports);
    list->outputs.reserve(ports);
    m_Created[bucket]++;
    m_InFlight[bucket]++;
    return list;
}

ConnectionList* DirectorManager::ConnectionPool::Allocate(int bucket)
{
    ConnectionList* list = reinterpret_cast<ConnectionList*>(m_FreeStacks[bucket]->Pop());
    if (list != nullptr)
        m_InFlight[bucket]++;
    else
    {
        list = CreateItem(bucket);
        int expected = 0;
        // The weak exchange may fail although the value is still 0, hence the retry; once another
        // thread has set 1, expected becomes 1 and the loop ends.
        while (!m_GrowRequest.compare_exchange_weak(expected, 1) && expected == 0)
        {
        }
    }
    list->inputs.resize_uninitialized(0);
    list->outputs.resize_uninitialized(0);
    return list;
}

void DirectorManager::ConnectionPool::Free(ConnectionList* list)
{
    if (list == nullptr)
        return;
    m_InFlight[list->bucket]--;
    m_FreeStacks[list->bucket]->Push(&list->link);
}

ConnectionList* DirectorManager::ConnectionPool::SwitchBucket(ConnectionList* list)
{
    // The largest bucket has no successor, so the same list grows in place.
    if (list->bucket + 1 >= kBucketCount)
    {
        list->inputs.reserve(list->inputs.capacity() * 2);
        list->outputs.reserve(list->outputs.capacity() * 2);
        return list;
    }
    ConnectionList* next = Allocate(list->bucket + 1);
    next->inputs.assign(list->inputs.begin(), list->inputs.end());
    next->outputs.assign(list->outputs.begin(), list->outputs.end());
    Free(list);
    return next;
}

void DirectorManager::ConnectionPool::GrowEmptyBuckets()
{
    if (m_GrowRequest.load() == 0)
        return;
    for (int b = 0; b < kBucketCount; b++)
    {
        if (m_Created[b].load() <= 0 || !m_FreeStacks[b]->IsEmpty())
            continue;
        // With a factor of 1.0, a drained bucket that has created 6 lists gets 6 more.
        const int count = static_cast<int>(static_cast<float>(m_Created[b].load()) * m_GrowthFactor);
        for (int i = 0; i < count; i++)
            Free(CreateItem(b));
    }
    m_GrowRequest = 0;
}

int DirectorManager::ConnectionPool::NumInFlightConnections() const
{
    int total = 0;
    for (int b = 0; b < kBucketCount; b++)
        total += m_InFlight[b].load();
    return total;
}

// Reaches only lists that were returned; those in flight are not on a stack.
void DirectorManager::ConnectionPool::ClearUnsafe()
{
    for (int b = 0; b < kBucketCount; b++)
    {
        if (m_FreeStacks[b] == nullptr)
            continue;
        while (AtomicNode* node = m_FreeStacks[b]->Pop())
        {
            ConnectionList* list = reinterpret_cast<ConnectionList*>(node);
            KORVI_DELETE(list, kMemDirector);
        }
    }
}

void DirectorManager::ConnectionPool::Destruct()
{
    ClearUnsafe();
    for (int b = 0; b < kBucketCount; b++)
    {
        DestroyMutexLockedStack(m_FreeStacks[b]);
        m_FreeStacks[b] = nullptr;
    }
}
