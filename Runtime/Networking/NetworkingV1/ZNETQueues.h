#pragma once
// What the main thread and the reactor exchange without a lock: a
// single-producer single-consumer queue of pointers whose nodes the producer
// recycles, the two kinds of records that travel (packet buffers and message
// events), and buses that pair a queue with a pool and a free queue so that
// the steady state allocates nothing.
#include <sys/socket.h>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include "Runtime/Allocator/MemLabels.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Utilities/MemoryPool.h"

namespace ZNET
{
    // An intrusive doubly linked list link; unlinked when next is null.
    struct ListNode
    {
        ListNode* prev = nullptr;
        ListNode* next = nullptr;
        bool IsLinked() const { return next != nullptr; }
    };

    // A circular list with its own sentinel.
    struct IntrusiveList
    {
        ListNode root;
        IntrusiveList() { root.prev = root.next = &root; }
        IntrusiveList(const IntrusiveList&) = delete;
        IntrusiveList& operator=(const IntrusiveList&) = delete;
        bool Empty() const { return root.next == &root; }
        void PushBack(ListNode* node)
        {
            node->prev = root.prev;
            node->next = &root;
            root.prev->next = node;
            root.prev = node;
        }
        static void Remove(ListNode* node)
        {
            if (!node->IsLinked())
                return;
            node->prev->next = node->next;
            node->next->prev = node->prev;
            node->prev = node->next = nullptr;
        }
        // Moves every node to the end of out (a timer slot is emptied
        // before its timers run, since they may add to it again).
        void MoveAllTo(IntrusiveList& out)
        {
            while (ListNode* node = PopFront())
                out.PushBack(node);
        }
        ListNode* PopFront()
        {
            if (Empty())
                return nullptr;
            ListNode* node = root.next;
            Remove(node);
            return node;
        }
    };

    template<typename T>
    class MessageQueue
    {
        struct Node
        {
            std::atomic<Node*> next;
            T* value;
        };

    public:
        MessageQueue() {}
        ~MessageQueue() { Cleanup(); }
        MessageQueue(const MessageQueue&) = delete;
        MessageQueue& operator=(const MessageQueue&) = delete;

        // The dummy node and spareNodes nodes ready for the producer.
        bool Init(unsigned spareNodes)
        {
            Cleanup();
            Node* dummy = NewNode();
            if (dummy == nullptr)
                return false;
            m_Head.store(dummy, std::memory_order_relaxed);
            m_Tail = dummy;
            m_First = dummy;
            m_HeadCopy = dummy;
            // Spare nodes sit before the dummy: [first, head) is free.
            for (unsigned i = 0; i < spareNodes; i++)
            {
                Node* spare = NewNode();
                if (spare == nullptr)
                    break;
                spare->next.store(m_First, std::memory_order_relaxed);
                m_First = spare;
            }
            m_Pushed.store(0, std::memory_order_relaxed);
            m_Popped.store(0, std::memory_order_relaxed);
            return true;
        }

        void Cleanup()
        {
            Node* node = m_First;
            while (node != nullptr)
            {
                Node* next = node->next.load(std::memory_order_relaxed);
                KORVI_FREE(kMemZnet, node);
                node = next;
            }
            m_First = m_Tail = m_HeadCopy = nullptr;
            m_Head.store(nullptr, std::memory_order_relaxed);
            m_NodeCount = 0;
            m_Pushed.store(0, std::memory_order_relaxed);
            m_Popped.store(0, std::memory_order_relaxed);
        }

        // Producer thread only. False when no node could be allocated.
        bool ProducerPushBack(T* item)
        {
            Node* node = TakeNode();
            if (node == nullptr)
                return false;
            node->value = item;
            node->next.store(nullptr, std::memory_order_relaxed);
            m_Pushed.store(m_Pushed.load(std::memory_order_relaxed) + 1, std::memory_order_release);
            m_Tail->next.store(node, std::memory_order_release);
            m_Tail = node;
            return true;
        }

        // Consumer thread only. Null when empty.
        T* ConsumerPopFront()
        {
            Node* head = m_Head.load(std::memory_order_relaxed);
            Node* next = head->next.load(std::memory_order_acquire);
            if (next == nullptr)
                return nullptr;
            T* value = next->value;
            m_Popped.store(m_Popped.load(std::memory_order_relaxed) + 1, std::memory_order_release);
            m_Head.store(next, std::memory_order_release);
            return value;
        }

        // Items queued: each side counts on its own cache line (a shared
        // counter both threads add to costs more than the queue itself).
        int GetSize() const
        {
            const unsigned popped = m_Popped.load(std::memory_order_acquire);
            return int(m_Pushed.load(std::memory_order_acquire) - popped);
        }
        // Producer side: nodes ever allocated (the dummy included).
        unsigned GetNodeCount() const { return m_NodeCount; }

    private:
        Node* NewNode()
        {
            Node* node = static_cast<Node*>(KORVI_MALLOC_NULL(kMemZnet, sizeof(Node)));
            if (node == nullptr)
                return nullptr;
            node->next.store(nullptr, std::memory_order_relaxed);
            node->value = nullptr;
            m_NodeCount++;
            return node;
        }

        Node* TakeNode()
        {
            if (m_First != m_HeadCopy)
                return Pop();
            m_HeadCopy = m_Head.load(std::memory_order_acquire);
            if (m_First != m_HeadCopy)
                return Pop();
            return NewNode();
        }

        Node* Pop()
        {
            Node* node = m_First;
            m_First = m_First->next.load(std::memory_order_relaxed);
            return node;
        }

        // Producer side.
        Node* m_Tail = nullptr;
        Node* m_First = nullptr;
        Node* m_HeadCopy = nullptr;
        unsigned m_NodeCount = 0;
        std::atomic<unsigned> m_Pushed{0};
        // Consumer side, on its own cache line.
        alignas(64) std::atomic<Node*> m_Head{nullptr};
        std::atomic<unsigned> m_Popped{0};
    };

    // A received or outgoing datagram: its peer address and the data bytes,
    // which follow the header in the same block.
    struct ZnetMemoryBuffer
    {
        ListNode link;
        sockaddr_storage address;
        socklen_t addressLength;
        std::atomic<int> refCount;
        uint16_t capacity;
        uint16_t length;
        uint8_t* Data() { return reinterpret_cast<uint8_t*>(this + 1); }
        const uint8_t* Data() const { return reinterpret_cast<const uint8_t*>(this + 1); }
    };
    static_assert(sizeof(sockaddr_storage) == 128, "peer addresses take 128 bytes");

    // One message between the main thread and the reactor.
    struct UserMessageEvent
    {
        ListNode link;
        ZnetMemoryBuffer* buffer;
        uint8_t* data;
        uint32_t generation;
        uint16_t length;
        uint8_t fragmentedMessageId;
        uint8_t fragmentCount;
        uint8_t fragmentIndex;
        uint8_t combined;
        uint32_t hostId;
        uint16_t connectionId;
        uint8_t channelId;
    };
    static_assert(sizeof(void*) != 4 || sizeof(UserMessageEvent) == 36, "the 32-bit event record takes 36 bytes");

    template<typename T>
    struct HasRefCount : std::is_same<T, ZnetMemoryBuffer> {};

    // Pool, data queue (producer to consumer) and free queue (back again).
    template<typename T>
    class InterThreadCommunicationBus
    {
    public:
        // dataBytes: bytes that follow each record (a buffer's data).
        InterThreadCommunicationBus(const char* name, int limit, size_t dataBytes = 0)
            : m_Pool(false, name, (sizeof(T) + dataBytes + 15) & ~size_t(15), 64 * 1024, kMemZnet), m_Name(name), m_Limit(limit),
              m_Capacity(dataBytes)
        {
            m_Data.Init(1);
            m_Free.Init(1);
        }
        ~InterThreadCommunicationBus()
        {
            m_Data.Cleanup();
            m_Free.Cleanup();
            m_Pool.DeallocateAll();
        }

        // Reused from the free queue, else allocated; never refused by the limit.
        T* ProducerForceAcquire()
        {
            T* item = m_Free.ConsumerPopFront();
            if (item == nullptr)
            {
                item = static_cast<T*>(m_Pool.Allocate());
                if (item == nullptr)
                    return nullptr;
            }
            Prepare(item);
            return item;
        }

        T* ProducerAcquire()
        {
            if (m_InFlight.load(std::memory_order_acquire) >= m_Limit)
                return nullptr;
            return ProducerForceAcquire();
        }

        // Packet buffers: one reference less on the producer side; the last
        // returns the buffer to the pool.
        void ProducerRelease(T* item)
        {
            if (DropReference(item))
            {
                m_InFlight.fetch_sub(1, std::memory_order_seq_cst);
                m_Pool.Deallocate(item);
            }
        }

        // Consumer side: events go back at once, buffers with their last reference.
        void ConsumerRelease(T* item)
        {
            if (DropReference(item))
            {
                if constexpr (HasRefCount<T>::value)
                    m_InFlight.fetch_sub(1, std::memory_order_seq_cst);
                m_Free.ProducerPushBack(item);
            }
        }

        void AddRef(T* item)
        {
            if constexpr (HasRefCount<T>::value)
                item->refCount.fetch_add(1, std::memory_order_seq_cst);
        }

        bool ProducerPushBack(T* item)
        {
            if constexpr (!HasRefCount<T>::value)
                m_InFlight.fetch_add(1, std::memory_order_seq_cst);
            return m_Data.ProducerPushBack(item);
        }

        T* ConsumerPopFront()
        {
            T* item = m_Data.ConsumerPopFront();
            if constexpr (!HasRefCount<T>::value)
                if (item != nullptr)
                    m_InFlight.fetch_sub(1, std::memory_order_seq_cst);
            return item;
        }

        // Producer side: an event taken but never queued goes back to the pool.
        void ProducerDiscard(T* item) { m_Pool.Deallocate(item); }

        int GetInFlight() const { return m_InFlight.load(std::memory_order_acquire); }
        int GetLimit() const { return m_Limit; }
        const char* GetName() const { return m_Name; }

    private:
        void Prepare(T* item)
        {
            if constexpr (HasRefCount<T>::value)
            {
                new (item) T();
                item->addressLength = 0;
                item->refCount.store(1, std::memory_order_relaxed);
                item->capacity = static_cast<uint16_t>(m_Capacity);
                item->length = 0;
                m_InFlight.fetch_add(1, std::memory_order_seq_cst);
            }
            else
            {
                memset(static_cast<void*>(item), 0, sizeof(T));
            }
        }

        bool DropReference(T* item)
        {
            if constexpr (HasRefCount<T>::value)
                return item->refCount.fetch_sub(1, std::memory_order_seq_cst) == 1;
            return true;
        }

        MemoryPool m_Pool;
        MessageQueue<T> m_Data;
        // Written by the consumer, read by the producer: a queue the other way.
        MessageQueue<T> m_Free;
        const char* m_Name;
        int m_Limit;
        size_t m_Capacity;
        std::atomic<int> m_InFlight{0};
    };

    typedef InterThreadCommunicationBus<ZnetMemoryBuffer> PacketBus;
    typedef InterThreadCommunicationBus<UserMessageEvent> EventBus;

    // The library's packet buses; each user host adds its two event buses.
    struct CommunicationBuses
    {
        CommunicationBuses(uint16_t maxPacketSize, uint16_t maxReceived, uint16_t maxSent)
            : received("ReceivedMessagesBus", maxReceived, maxPacketSize),
              sentMessages("SentMessagesBus", maxSent, maxPacketSize), sentPackets("SentPacketBus", maxSent, maxPacketSize),
              maxPacketSize(maxPacketSize) {}
        PacketBus received;
        PacketBus sentMessages;
        PacketBus sentPackets;
        uint16_t maxPacketSize;
    };

    struct UserHostBuses
    {
        UserHostBuses(uint16_t receivedPoolSize, uint16_t sentPoolSize)
            : receivedEvents("ReceivedEventBus", receivedPoolSize), sentEvents("SentEventBus", sentPoolSize) {}
        EventBus receivedEvents;
        EventBus sentEvents;
    };
}
