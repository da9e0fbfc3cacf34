/*
 * Drives the registered hosts in passes: each Run handles queued orders, receives within one
 * shared budget, sends when the model calls for it and ends with the discovery broadcast. Once
 * started, the thread repeats Run while m_Running is set and otherwise sleeps on the semaphore;
 * under the poll model the caller makes the passes. The host list changes only while orders are
 * handled, so callers alter it through AddOrder and collect the outcome with GetOrderResult.
 */
#include "Runtime/Networking/NetworkingV1/ZNETReactor.h"
#include <sys/select.h>
#include <algorithm>
#include "Runtime/Networking/NetworkingV1/ZNETProtocol.h"
#include "Runtime/Networking/NetworkingV1/ZNETTime.h"
#include "Runtime/Utilities/LogAssert.h"

namespace ZNET
{
    static void SleepMs(uint32_t ms) { Thread::Sleep(ms / 1000.0); }

    // A model number above kPollReactor falls back to kSelectReactor, so 5 gives select.
    Reactor::Reactor(const GlobalConfig& config)
        : m_Config(config), m_Model(config.ReactorModel > kPollReactor ? int(kSelectReactor) : int(config.ReactorModel)), m_Sleep(SleepMs)
    {
        m_Orders.Init(16);
        m_Results.Init(16);
        m_Semaphore.Create();
        m_PeriodStart = m_LastSend = GetCurrentTimeStamp();
    }

    Reactor::~Reactor()
    {
        Stop();
        m_Semaphore.Destroy();
    }

    bool Reactor::StartThread()
    {
        if (m_Model == kPollReactor || m_ThreadStarted)
            return false;
        m_Thread.SetName("ZNET");
        m_ThreadStarted = m_Thread.Run(ThreadEntry, this) == 0;
        return m_ThreadStarted;
    }

    void* Reactor::ThreadEntry(void* self)
    {
        static_cast<Reactor*>(self)->ThreadLoop();
        return nullptr;
    }

    void Reactor::ThreadLoop()
    {
        while (!m_Thread.IsQuitSignaled() && !m_Stopping.load(std::memory_order_acquire))
        {
            if (m_Running.load(std::memory_order_acquire))
                Run();
            else
            {
                // A signal given between the check of m_Running and this wait is kept in the
                // semaphore's count, so the wake-up is not lost. After waking, the loop tests both
                // flags again.
                m_Waiting.store(true, std::memory_order_release);
                m_Semaphore.WaitForSignal();
                m_Waiting.store(false, std::memory_order_release);
            }
        }
    }

    void Reactor::Stop()
    {
        if (!m_ThreadStarted)
            return;
        // Set before the signal, so that the woken thread finds it and leaves the loop. A pass in
        // progress is finished first.
        m_Stopping.store(true, std::memory_order_release);
        m_Running.store(true, std::memory_order_release);
        m_Semaphore.Signal();
        m_Thread.WaitForExit(true);
        m_ThreadStarted = false;
    }

    // Takes effect after the pass in progress and does not wait for it; IsWaiting tells when the
    // thread has gone to sleep.
    void Reactor::Suspend() { m_Running.store(false, std::memory_order_release); }

    void Reactor::Resume()
    {
        m_Running.store(true, std::memory_order_release);
        m_Semaphore.Signal();
    }

    // The queue holds the pointer, so the order must stay alive until GetOrderResult hands it
    // back.
    bool Reactor::AddOrder(HostOrder* order) { return m_Orders.ProducerPushBack(order); }

    HostOrder* Reactor::GetOrderResult() { return m_Results.ConsumerPopFront(); }

    void Reactor::HandleOrders()
    {
        // Results wait in nodes the reactor already has: handling stops while
        // they fill the queue, so an order never costs an allocation here.
        while (unsigned(m_Results.GetSize()) + 1 < m_Results.GetNodeCount())
        {
            HostOrder* order = m_Orders.ConsumerPopFront();
            if (order == nullptr)
                break;
            if (order->orderState == kHostOrderAdd)
            {
                // A host added twice keeps one entry and is not driven twice per pass, yet the
                // second order still yields a result.
                if (std::find(m_Hosts.begin(), m_Hosts.end(), order->host) == m_Hosts.end())
                    m_Hosts.push_back(order->host);
            }
            else if (order->orderState == kHostOrderRemove)
            {
                std::vector<ReactorHost*>::iterator it = std::find(m_Hosts.begin(), m_Hosts.end(), order->host);
                if (it != m_Hosts.end())
                    m_Hosts.erase(it);
                if (order->host != nullptr)
                    order->host->CloseSocket();
            }
            else
            {
                ErrorStringMsg("Host is in the wrong state %d", order->orderState);
                continue;
            }
            m_Results.ProducerPushBack(order);
        }
    }

    // Hosts draw on one budget in list order: of 5 messages, a first host that takes 3 leaves 2
    // for the next. The flags in readable must match m_Hosts index for index; null skips that
    // check.
    void Reactor::ReceiveAll(uint16_t& budget, const std::vector<bool>* readable)
    {
        for (size_t i = 0; i < m_Hosts.size() && budget > 0; i++)
            if (readable == nullptr || (*readable)[i])
                m_Hosts[i]->UpdateReceive(budget);
    }

    void Reactor::SendAll()
    {
        for (ReactorHost* host : m_Hosts)
            host->UpdateSend();
        m_LastSend = GetCurrentTimeStamp();
    }

    void Reactor::Run()
    {
        HandleOrders();
        uint16_t budget = m_Config.ReactorMaximumReceivedMessages;
        const uint32_t awake = m_Config.ThreadAwakeTimeout;
        if (m_Model == kPollReactor)
        {
            const double start = GetTransportSeconds();
            ReceiveAll(budget, nullptr);
            const uint32_t now = GetCurrentTimeStamp();
            // The unsigned difference stays right when the clock wraps. With an interval of 10, a
            // gap of 10 sends nothing and 11 sends.
            if (uint32_t(now - m_LastSend) > awake)
                SendAll();
            SmoothIO((GetTransportSeconds() - start) * 1000.0);
        }
        else if (m_Model == kFixRateReactor)
        {
            const double start = GetTransportSeconds();
            ReceiveAll(budget, nullptr);
            SendAll();
            const double spent = (GetTransportSeconds() - start) * 1000.0;
            SmoothIO(spent);
            // The pause rests on the smoothed time, not on this pass alone: 3.8 ms of 10 leaves
            // 6.2, cut to 6.
            const double pause = double(awake) - GetIOTimeMs();
            if (pause >= 1.0)
                m_Sleep(uint32_t(pause));
        }
        else
        {
            // A shorter wake-up interval restarts the period.
            if (awake < m_SelectTimeout)
            {
                m_SelectTimeout = awake;
                m_PeriodStart = GetCurrentTimeStamp();
            }
            const uint32_t elapsed = GetCurrentTimeStamp() - m_PeriodStart;
            // Without the clamp, 12 ms elapsed of 10 would wrap to a huge wait; with it select
            // returns at once.
            const uint32_t left = elapsed >= m_SelectTimeout ? 0 : m_SelectTimeout - elapsed;
            fd_set set;
            FD_ZERO(&set);
            int highest = -1;
            for (ReactorHost* host : m_Hosts)
            {
                const int fd = host->GetSocketDescriptor();
                // FD_SET on a descriptor outside this range would write past the set.
                if (fd >= 0 && fd < FD_SETSIZE)
                {
                    FD_SET(fd, &set);
                    highest = std::max(highest, fd);
                }
            }
            timeval timeout = {time_t(left / 1000), suseconds_t((left % 1000) * 1000)};
            // With no usable descriptor the set is null and select serves as a plain sleep for the
            // time left.
            const int ready = select(highest + 1, highest >= 0 ? &set : nullptr, nullptr, nullptr, &timeout);
            // Taken after select so that the waiting is not counted as I/O time.
            const double start = GetTransportSeconds();
            if (ready > 0)
            {
                std::vector<bool> readable(m_Hosts.size());
                for (size_t i = 0; i < m_Hosts.size(); i++)
                {
                    const int fd = m_Hosts[i]->GetSocketDescriptor();
                    readable[i] = fd >= 0 && fd < FD_SETSIZE && FD_ISSET(fd, &set);
                }
                ReceiveAll(budget, &readable);
            }
            const uint32_t now = GetCurrentTimeStamp();
            // A timeout or a failed select sends at once; with data ready, sending waits only
            // until the period is over, so steady traffic cannot hold it back.
            if (ready <= 0 || uint32_t(now - m_PeriodStart) >= m_SelectTimeout)
            {
                SendAll();
                m_PeriodStart = GetCurrentTimeStamp();
            }
            SmoothIO((GetTransportSeconds() - start) * 1000.0);
        }
        SendBroadcast();
    }

    void Reactor::SetBroadcastDiscovery(BroadcastSender* sender, const void* addresses, int addressLength, int count)
    {
        m_Broadcast = sender;
        m_BroadcastCount = count > 0 ? count : 0;
        m_BroadcastAddressLength = addressLength;
        // The addresses are copied into one flat block: 3 of 16 bytes make 48, the second starting
        // at byte 16.
        m_BroadcastAddresses.assign(static_cast<const uint8_t*>(addresses),
                                    static_cast<const uint8_t*>(addresses) + size_t(m_BroadcastCount) * addressLength);
    }

    void Reactor::SendBroadcast()
    {
        if (m_Broadcast == nullptr || m_BroadcastCount <= 0)
            return;
        const int state = m_Broadcast->state.load(std::memory_order_acquire);
        if (state == BroadcastSender::kStopping)
        {
            // Confirms the owner's request to stop: after this store nothing more is sent until
            // the state is kRunning again.
            m_Broadcast->state.store(BroadcastSender::kIdle, std::memory_order_release);
            return;
        }
        if (state != BroadcastSender::kRunning)
            return;
        const uint32_t now = GetCurrentTimeStamp();
        if (uint32_t(now - m_Broadcast->lastSendTime) < m_Broadcast->interval)
            return;
        for (int i = 0; i < m_BroadcastCount; i++)
            m_Broadcast->SendTo(&m_BroadcastAddresses[size_t(i) * m_BroadcastAddressLength], m_BroadcastAddressLength);
        m_Broadcast->lastSendTime = now;
    }
}
