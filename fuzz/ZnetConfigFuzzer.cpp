// Settings a script hands the transport library, as the library takes them:
// the bytes give a global profile, a connection configuration (every field
// and up to 8 channels), a host topology with special configurations,
// simulator timeouts and connection settings, then a run of message sizes
// and channels. Under the poll model one library adds two hosts on
// 127.0.0.1, connects the first to the second (with the simulator when the
// bytes ask), sends the messages while the reactor runs on a moving clock
// and reads every event. Whatever the settings, nothing may read or write
// outside a buffer, a wheel or a table, nor loop without end.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>
#include "Runtime/Networking/NetworkingV1/ZNETLibraryManager.h"
#include "Testing/ZnetLoopback.h"
#include "fuzz/FuzzSupport.h"

namespace
{
    class Bytes
    {
    public:
        Bytes(const uint8_t* data, size_t size) : m_Data(data), m_Size(size) {}
        uint8_t U8() { return m_At < m_Size ? m_Data[m_At++] : 0; }
        uint16_t U16() { return uint16_t((U8() << 8) | U8()); }
        uint32_t U32() { return (uint32_t(U16()) << 16) | U16(); }
        bool Done() const { return m_At >= m_Size; }

    private:
        const uint8_t* m_Data;
        size_t m_Size;
        size_t m_At = 0;
    };

    // Timeouts the fuzzer may pick: small ones keep a run short, one in
    // eight is anything at all (the library must refuse what it cannot serve).
    uint32_t Timeout(Bytes& in)
    {
        const uint8_t pick = in.U8();
        return (pick & 7) == 0 ? in.U32() : uint32_t(pick % 200);
    }

    ZNETConnectionConfig Config(Bytes& in)
    {
        ZNETConnectionConfig config;
        config.SetPacketSize(in.U16());
        config.FragmentSize = in.U16();
        config.ResendTimeout = Timeout(in);
        config.DisconnectTimeout = Timeout(in);
        config.ConnectTimeout = Timeout(in);
        config.PingTimeout = Timeout(in);
        config.ReducedPingTimeout = Timeout(in);
        config.AllCostTimeout = Timeout(in);
        config.AckDelay = Timeout(in);
        config.MinUpdateTimeout = Timeout(in);
        config.MaxConnectionAttempt = in.U8();
        config.NetworkDropThreshold = in.U8();
        config.OverflowDropThreshold = in.U8();
        config.MaxCombinedReliableMessageSize = in.U16();
        config.MaxCombinedReliableMessageCount = in.U16();
        config.MaxSentMessageQueueSize = in.U16();
        config.SetAcks(in.U8() & 1);
        config.AckMode = in.U8() % 3;
        const uint8_t channels = uint8_t(1 + in.U8() % 8);
        for (uint8_t i = 0; i < channels; i++)
            config.AddChannel(uint8_t(in.U8() % kZNETQosTypeCount));
        return config;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzQuietLog();
    static bool s_Clock = false;
    if (!s_Clock)
    {
        ZNET::SetTransportClock(ZnetTest::FakeSeconds);
        s_Clock = true;
    }
    ZNET::SeedRand(1);
    Bytes in(data, size);
    ZNETGlobalProfile profile;
    profile.ReactorModel = kPollReactor;
    profile.ThreadAwakeTimeout = in.U8() % 20;
    profile.ReactorMaximumReceivedMessages = uint16_t(1 + in.U16() % 512);
    profile.ReactorMaximumSentMessages = uint16_t(1 + in.U16() % 512);
    profile.MaxPacketSize = uint16_t(std::max<uint16_t>(in.U16(), 64));
    const ZNETConnectionConfig config = Config(in);
    ZNETHostTopology topology(&config, uint16_t(in.U8() % 6));
    const uint8_t specials = in.U8() % 3;
    for (uint8_t i = 0; i < specials; i++)
        topology.AddSpecialConnectionConfig(Config(in));
    topology.ReceivedPoolSize = uint16_t(1 + in.U16() % 256);
    topology.SentMessagePoolSize = uint16_t(1 + in.U16() % 256);
    const int minTimeout = int(in.U16() % 600) - 50;
    const int maxTimeout = int(in.U16() % 800) - 50;
    const ZNETConnectionSimulatorConfig simulator(int32_t(in.U16() % 700), int32_t(in.U16() % 700), int32_t(in.U16() % 700),
                                                  int32_t(in.U16() % 700), float(in.U8() % 120));
    const uint16_t exception = uint16_t(in.U8() % 4);

    ZNET::NetLibraryManager manager(profile);
    const int a = manager.AddHost(topology, "127.0.0.1", 0, minTimeout, maxTimeout);
    const int b = manager.AddHost(topology, "127.0.0.1", 0, 0, 0);
    if (a < 0 || b < 0)
        return 0;
    manager.Update();
    uint8_t error = 0;
    const uint16_t port = uint16_t(manager.CheckHost(b)->GetHost()->GetPort());
    const int connection = minTimeout > 0 ? manager.ConnectWithSimulator(a, "127.0.0.1", port, exception, error, &simulator)
                                          : manager.Connect(a, "127.0.0.1", port, exception, error);
    std::vector<uint8_t> message(70000, 0x5A);
    std::vector<uint8_t> buffer(70000);
    // A bounded run: at most 400 ms of transport time.
    for (int step = 0; step < 400; step++)
    {
        if (!in.Done())
        {
            const uint32_t length = in.U16() % 70000;
            const uint8_t channel = in.U8();
            manager.Send(a, uint16_t(connection), channel, message.data(), length, error);
            if ((channel & 0xF0) == 0xF0)
            {
                manager.StartSendMulticast(a, channel & 7, message.data(), length, error);
                manager.SendMulticast(a, uint16_t(connection), error);
                manager.FinishSendMulticast(a, error);
            }
        }
        manager.Update();
        int host = 0;
        uint16_t from = 0;
        uint8_t fromChannel = 0;
        uint32_t received = 0;
        for (int i = 0; i < 64; i++)
        {
            const uint32_t room = (i & 1) ? uint32_t(buffer.size()) : uint32_t(step % 1500);
            error = 0;
            if (manager.PopData(host, from, fromChannel, buffer.data(), room, received, error) == ZNET::kNothingEvent)
                break;
        }
        ZnetTest::NowMs() += 1 + step % 7;
    }
    return 0;
}
