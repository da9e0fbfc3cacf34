/*
 * Checks the mutex-guarded queue and stack from one thread, then the queue with a second thread
 * feeding it. The queue values are small integers in data[0], so the order can be read straight
 * from them. The single-threaded queue case also tracks which node is the placeholder, because
 * Dequeue returns a different node from the one that brought the data. In the threaded case nodes
 * come from a ConcurrentFreeList, pass through the queue and go back to the pool.
 */
#include <gtest/gtest.h>
#include <vector>
#include "Runtime/Threads/MutexLockedQueue.h"
#include "Runtime/Threads/MutexLockedStack.h"
#include "Runtime/Threads/ConcurrentFreeList.h"
#include "Runtime/Threads/Thread.h"

TEST(MutexLockedQueue, DequeuesInOrderHandingOutThePlaceholderWithTheData)
{
    MutexLockedQueue* queue = CreateMutexLockedQueue();
    EXPECT_EQ(nullptr, queue->Dequeue());

    AtomicNode nodes[3] = {};
    for (int i = 0; i < 3; i++)
    {
        nodes[i].data[0] = reinterpret_cast<void*>(intptr_t(i + 1));
        queue->Enqueue(&nodes[i]);
    }
    // Read before the first Dequeue, which moves the head on to nodes[0].
    AtomicNode* originalPlaceholder = queue->GetPlaceholder();

    AtomicNode* first = queue->Dequeue();
    // The old placeholder comes back carrying the first node's data; the
    // first node is now the placeholder.
    EXPECT_EQ(originalPlaceholder, first);
    EXPECT_EQ(intptr_t(1), reinterpret_cast<intptr_t>(first->data[0]));
    EXPECT_EQ(&nodes[0], queue->GetPlaceholder());

    AtomicNode* second = queue->Dequeue();
    EXPECT_EQ(&nodes[0], second);
    EXPECT_EQ(intptr_t(2), reinterpret_cast<intptr_t>(second->data[0]));
    AtomicNode* third = queue->Dequeue();
    EXPECT_EQ(intptr_t(3), reinterpret_cast<intptr_t>(third->data[0]));
    EXPECT_EQ(nullptr, queue->Dequeue());

    // The queue now owns nodes[2] as placeholder; hand it the allocated
    // one back so destruction frees what was allocated.
    AtomicNode* allocated = first;
    queue->Enqueue(allocated);
    // The head was nodes[2], so this returns nodes[2] with the data copied from allocated, and
    // allocated becomes the head.
    EXPECT_NE(nullptr, queue->Dequeue());
    EXPECT_EQ(allocated, queue->GetPlaceholder());
    DestroyMutexLockedQueue(queue);
    DestroyMutexLockedQueue(nullptr);
}

TEST(MutexLockedStack, PushPopIsLastInFirstOut)
{
    MutexLockedStack* stack = CreateMutexLockedStack();
    EXPECT_TRUE(stack->IsEmpty());
    AtomicNode a = {}, b = {};
    stack->Push(&a);
    stack->Push(&b);
    EXPECT_FALSE(stack->IsEmpty());
    EXPECT_EQ(&b, stack->Pop());
    EXPECT_EQ(&a, stack->Pop());
    EXPECT_EQ(nullptr, stack->Pop());
    DestroyMutexLockedStack(stack);
    DestroyMutexLockedStack(nullptr);
}

namespace
{
    struct Traffic
    {
        ConcurrentFreeList<AtomicNode>* pool;
        MutexLockedQueue* queue;
    };

    // Sends 1 to 1000 in order, one pool node per value; the consumer expects exactly this
    // sequence.
    void* Producer(void* userData)
    {
        Traffic* t = static_cast<Traffic*>(userData);
        for (intptr_t i = 1; i <= 1000; i++)
        {
            AtomicNode* node = t->pool->Allocate();
            node->data[0] = reinterpret_cast<void*>(i);
            t->queue->Enqueue(node);
        }
        return nullptr;
    }
}

TEST(MutexLockedQueue, OneProducerOneConsumerKeepOrderThroughAFreeList)
{
    ConcurrentFreeList<AtomicNode> pool(16, kMemThread);
    Traffic traffic = {&pool, CreateMutexLockedQueue()};
    Thread producer;
    producer.Run(Producer, &traffic);

    intptr_t expected = 1;
    while (expected <= 1000)
    {
        AtomicNode* node = traffic.queue->Dequeue();
        // Null means the producer has not caught up yet, so poll again.
        if (node == nullptr)
            continue;
        ASSERT_EQ(expected, reinterpret_cast<intptr_t>(node->data[0]));
        expected++;
        pool.Deallocate(node);
    }
    // The producer may still be returning from its last Enqueue after value 1000 has been read, so
    // join before the queue goes away.
    producer.WaitForExit(false);
    // Put the queue's placeholder node back into the pool's care and free
    // the queue's own allocation in its place.
    AtomicNode* spare = pool.Allocate();
    traffic.queue->Enqueue(spare);
    pool.Deallocate(traffic.queue->Dequeue());
    DestroyMutexLockedQueue(traffic.queue);
}
