// The transport's queue between the main thread and the reactor, beside its
// baseline in the same run: 10^7 pointers moved from a producer thread to
// the benchmark's thread through the single-producer single-consumer
// MessageQueue, against a std::mutex with a std::deque doing the same. The
// queue's node allocations after its warm-up are reported
// ("allocations_after_warmup", expected 0: nodes are recycled). Run pinned
// (taskset -c 2,3) and interleaved: the machine is shared.
#include <benchmark/benchmark.h>
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include "Runtime/Networking/NetworkingV1/ZNETQueues.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"

namespace
{
    const uintptr_t kItems = 10000000;

    void StartRuntime()
    {
        static bool s_Done = false;
        if (!s_Done)
        {
            RegisterRuntimeInitializeAndCleanup::ExecuteInitializations();
            s_Done = true;
        }
    }

    int* Item(uintptr_t n) { return reinterpret_cast<int*>(n); }

    // One round: every item across, in order; returns the last one seen.
    uintptr_t MoveThroughQueue(ZNET::MessageQueue<int>& queue)
    {
        std::thread producer([&] {
            for (uintptr_t i = 1; i <= kItems; i++)
                queue.ProducerPushBack(Item(i));
        });
        uintptr_t received = 0;
        while (received < kItems)
            if (int* item = queue.ConsumerPopFront())
                received = reinterpret_cast<uintptr_t>(item);
        producer.join();
        return received;
    }

    void BM_ZnetMessageQueue(benchmark::State& state)
    {
        StartRuntime();
        ZNET::MessageQueue<int> queue;
        queue.Init(255);
        // Warm-up: the queue grows to a backlog larger than the producer's
        // lead in a round (a few hundred thousand items here), then one round.
        for (uintptr_t i = 1; i <= kItems / 4; i++)
            queue.ProducerPushBack(Item(i));
        while (queue.ConsumerPopFront() != nullptr)
        {
        }
        MoveThroughQueue(queue);
        const unsigned warmNodes = queue.GetNodeCount();
        for (auto _ : state)
            benchmark::DoNotOptimize(MoveThroughQueue(queue));
        state.counters["allocations_after_warmup"] = double(queue.GetNodeCount() - warmNodes);
        state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kItems));
    }
    BENCHMARK(BM_ZnetMessageQueue)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

    void BM_MutexDequeBaseline(benchmark::State& state)
    {
        for (auto _ : state)
        {
            std::mutex lock;
            std::deque<int*> queue;
            std::thread producer([&] {
                for (uintptr_t i = 1; i <= kItems; i++)
                {
                    std::lock_guard<std::mutex> guard(lock);
                    queue.push_back(Item(i));
                }
            });
            uintptr_t received = 0;
            while (received < kItems)
            {
                std::lock_guard<std::mutex> guard(lock);
                if (!queue.empty())
                {
                    received = reinterpret_cast<uintptr_t>(queue.front());
                    queue.pop_front();
                }
            }
            producer.join();
            benchmark::DoNotOptimize(received);
        }
        state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kItems));
    }
    BENCHMARK(BM_MutexDequeBaseline)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
}
