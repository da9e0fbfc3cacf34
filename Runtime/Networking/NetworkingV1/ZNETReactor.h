#pragma once
// The transport's reactor: all socket work, on the "ZNET" thread or, under
// the poll model, on the caller's thread. Hosts come and go by orders through
// a queue; each run receives on every host and sends at the wake-up rate.
#include <atomic>
#include <cstdint>
#include <vector>
#include "Runtime/Networking/NetworkingV1/ZNETConfig.h"
#include "Runtime/Networking/NetworkingV1/ZNETQueues.h"
#include "Runtime/Threads/Posix/PlatformSemaphore.h"
#include "Runtime/Threads/Thread.h"

namespace ZNET
{
    // What the reactor drives: a host's two passes and its socket.
    class ReactorHost
    {
    public:
        virtual ~ReactorHost() {}
        virtual void UpdateReceive(uint16_t& budget) = 0;
        virtual void UpdateSend() = 0;
        virtual int GetSocketDescriptor() const = 0;
        virtual void CloseSocket() = 0;
    };

    enum HostOrderState
    {
        kHostOrderNone = 0,
        kHostOrderAdd = 1,
        kHostOrderRemove = 2
    };

    // An order for the reactor: the user host's order state and its host.
    struct HostOrder
    {
        int orderState = kHostOrderNone;
        ReactorHost* host = nullptr;
    };

    // What the broadcast sender needs of its owner after each dispatch.
    class BroadcastSender
    {
    public:
        enum State
        {
            kIdle = 0,
            kRunning = 1,
            kStopping = 2
        };
        virtual ~BroadcastSender() {}
        std::atomic<int> state{kIdle};
        uint32_t lastSendTime = 0;
        uint32_t interval = 1000;
        virtual void SendTo(const void* address, int addressLength) = 0;
    };

    class Reactor
    {
    public:
        explicit Reactor(const GlobalConfig& config);
        ~Reactor();

        bool StartThread();
        void Stop();
        void Suspend();
        void Resume();
        bool IsRunning() const { return m_Running.load(std::memory_order_acquire); }
        // The thread sleeps on its semaphore (suspended, between runs).
        bool IsWaiting() const { return m_Waiting.load(std::memory_order_acquire); }

        // Main thread: queue an order; collect handled ones.
        bool AddOrder(HostOrder* order);
        HostOrder* GetOrderResult();

        void Run();
        void SetBroadcastDiscovery(BroadcastSender* sender, const void* addresses, int addressLength, int count);

        int GetModel() const { return m_Model; }
        double GetIOTimeMs() const { return m_IOTime.load(std::memory_order_acquire); }
        size_t GetHostCount() const { return m_Hosts.size(); }
        // The fixed-rate model's pause; tests replace it to see what it asks for.
        typedef void (*SleepFunction)(uint32_t ms);
        void SetSleepFunction(SleepFunction sleep) { m_Sleep = sleep; }

    private:
        static void* ThreadEntry(void* self);
        void ThreadLoop();
        void HandleOrders();
        void ReceiveAll(uint16_t& budget, const std::vector<bool>* readable);
        void SendAll();
        void SmoothIO(double ms) { m_IOTime.store(0.05 * ms + 0.95 * m_IOTime.load(std::memory_order_relaxed), std::memory_order_release); }
        void SendBroadcast();

        GlobalConfig m_Config;
        int m_Model;
        std::vector<ReactorHost*> m_Hosts;
        MessageQueue<HostOrder> m_Orders;
        MessageQueue<HostOrder> m_Results;

        BroadcastSender* m_Broadcast = nullptr;
        std::vector<uint8_t> m_BroadcastAddresses;
        int m_BroadcastAddressLength = 0;
        int m_BroadcastCount = 0;

        Thread m_Thread;
        PlatformSemaphore m_Semaphore;
        std::atomic<bool> m_Running{false};
        std::atomic<bool> m_Stopping{false};
        std::atomic<bool> m_Waiting{false};
        bool m_ThreadStarted = false;

        uint32_t m_SelectTimeout = 10000;
        uint32_t m_PeriodStart = 0;
        uint32_t m_LastSend = 0;
        std::atomic<double> m_IOTime{0.0};
        SleepFunction m_Sleep;
    };
}
