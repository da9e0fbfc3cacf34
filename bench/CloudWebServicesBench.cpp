// The periphery of the legacy layer and the analytics session code.
//
// Host lists: a master server's reply of 1,000 hosts (78 and the table of
// 13 cells a row) read by the master-server interface into its host list,
// against the same bit-stream reads alone (every count, text, number and
// byte block of the reply read into locals, nothing kept). The ratio is
// what building the table and the hosts costs on top of reading (target at
// most 1.5). Run pinned and interleaved: the machine is shared.
//
// The analytics session storage: Archive and then Restore of a container of
// 1,000 events, against writing and reading the same bytes (the events file
// and the session header) with plain stdio, as the yardstick. Beside them
// the same with the check the dispatcher makes of a restored folder before
// posting it (every text one JSON value), which is not storage's cost but
// is paid once per folder sent.
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>
#include "External/RakNet/BitStream.h"
#include "External/RakNet/DS_Table.h"
#include "External/RakNet/MessageIdentifiers.h"
#include "External/RakNet/RakPeerInterface.h"
#include "External/RakNet/StringCompressor.h"
#include "Runtime/BaseClasses/ManagerContextLoading.h"
#include "Runtime/CloudWebServices/SessionContainer.h"
#include "Runtime/Misc/EngineStartup.h"
#include "Runtime/Misc/RuntimeInitialize.h"
#include "Runtime/Network/MasterServerInterface.h"
#include "Runtime/Network/NetworkManager.h"
#include "Runtime/Utilities/FileUtilities.h"
#include "Testing/ManagedTestFolder.h"

namespace
{
    using DataStructures::Table;
    const int kHosts = 1000;

    std::vector<unsigned char> HostListReply()
    {
        Table table;
        const char* names[] = {"System address", "System id", "Last ping response", "Next ping send", "NAT", "Game name",
                               "Connected players", "Player limit", "Password protected", "IP address", "Port", "Comment", "GUID"};
        const Table::ColumnType types[] = {Table::STRING, Table::NUMERIC, Table::NUMERIC, Table::NUMERIC, Table::NUMERIC,
                                           Table::STRING, Table::NUMERIC, Table::NUMERIC, Table::NUMERIC, Table::BINARY,
                                           Table::NUMERIC, Table::STRING, Table::STRING};
        for (int i = 0; i < 13; i++)
            table.AddColumn(names[i], types[i]);
        for (int h = 0; h < kHosts; h++)
        {
            Table::Row& row = table.AddRow(static_cast<uint32_t>(h + 1));
            row.cells[0].Set(std::string("127.0.0.1:") + std::to_string(20000 + h));
            row.cells[1].Set(static_cast<double>(h));
            row.cells[2].Set(0.0);
            row.cells[3].Set(0.0);
            row.cells[4].Set(0.0);
            row.cells[5].Set("Game number " + std::to_string(h));
            row.cells[6].Set(3.0);
            row.cells[7].Set(9.0);
            row.cells[8].Set(0.0);
            std::string addresses(32, '\0');
            addresses.replace(0, 9, "10.0.0.17");
            addresses.replace(16, 11, "192.168.1.9");
            row.cells[9].Set(addresses.data(), addresses.size());
            row.cells[10].Set(static_cast<double>(25000 + h));
            row.cells[11].Set(std::string("a comment of some length"));
            row.cells[12].Set(std::to_string(0x1234567890ull + static_cast<unsigned long long>(h)));
        }
        RakNet::BitStream out;
        out.Write(static_cast<uint8_t>(ID_DATABASE_QUERY_REPLY));
        TableSerializer::SerializeTable(table, &out);
        return std::vector<unsigned char>(out.GetData(), out.GetData() + out.GetNumberOfBytesUsed());
    }

    const std::vector<unsigned char>& Reply()
    {
        static const std::vector<unsigned char> reply = HostListReply();
        return reply;
    }

    MasterServerInterface& Master()
    {
        static MasterServerInterface* master = nullptr;
        if (master == nullptr)
        {
            RuntimeInitialize();
            InitializeEngineNoGraphics();
            master = &GetMasterServerInterface();
        }
        return *master;
    }

    void MasterServerHostListReply(benchmark::State& state)
    {
        MasterServerInterface& master = Master();
        std::vector<unsigned char> bytes = Reply();
        Packet packet;
        packet.systemAddress = master.m_MasterServerAddress;
        packet.data = bytes.data();
        packet.length = static_cast<unsigned>(bytes.size());
        for (auto _ : state)
        {
            master.ProcessPacket(packet);
            benchmark::DoNotOptimize(master.PollHostList().size());
        }
        if (master.PollHostList().size() != static_cast<size_t>(kHosts))
            state.SkipWithError("the reply did not list every host");
        state.SetItemsProcessed(state.iterations() * kHosts);
    }
    BENCHMARK(MasterServerHostListReply)->Unit(benchmark::kMicrosecond);

    // The baseline: every read the reply needs, by the reply's own layout.
    void MasterServerBitStreamReadsAlone(benchmark::State& state)
    {
        const std::vector<unsigned char>& bytes = Reply();
        RakNet::StringCompressor& strings = *RakNet::StringCompressor::Instance();
        std::string text;
        std::vector<uint8_t> types;
        for (auto _ : state)
        {
            RakNet::BitStream in(bytes.data(), bytes.size());
            uint8_t identifier = 0, columns = 0;
            in.Read(identifier);
            in.Read(columns);
            types.assign(columns, 0);
            for (unsigned i = 0; i < columns; i++)
            {
                strings.DecodeString(&text, Table::kColumnNameLimit, &in);
                in.Read(types[i]);
            }
            uint32_t rows = 0;
            in.Read(rows);
            double sum = 0;
            for (uint32_t r = 0; r < rows; r++)
            {
                uint32_t id = 0;
                in.Read(id);
                for (unsigned i = 0; i < columns; i++)
                {
                    bool empty = true;
                    in.Read(empty);
                    if (empty)
                        continue;
                    if (types[i] == Table::NUMERIC)
                    {
                        double value = 0;
                        in.Read(value);
                        sum += value;
                    }
                    else if (types[i] == Table::STRING)
                        strings.DecodeString(&text, Table::kStringLimit, &in);
                    else
                    {
                        uint32_t length = 0;
                        in.Read(length);
                        in.IgnoreBits((8 - in.GetReadOffset() % 8) % 8);
                        text.resize(length);
                        in.ReadBytes(&text[0], length);
                    }
                }
            }
            benchmark::DoNotOptimize(sum);
            benchmark::DoNotOptimize(text.data());
        }
        state.SetItemsProcessed(state.iterations() * kHosts);
    }
    BENCHMARK(MasterServerBitStreamReadsAlone)->Unit(benchmark::kMicrosecond);
}

using namespace KorviEngine::CloudWebService;

namespace
{
    const int kAnalyticsBenchEvents = 1000;
    const unsigned kAnalyticsBenchBufferSize = 64u << 10;

    const std::string& AnalyticsBenchFolder()
    {
        // Made once, removed at exit (never a shared folder in its place).
        static const std::string s_Folder = TemporaryFolderUntilExit("korvi-bench-analytics");
        return s_Folder;
    }

    void FillAnalyticsContainer(SessionContainer& container)
    {
        container.SetBasePath(KorviStr(AnalyticsBenchFolder().c_str()));
        container.GetSessionHeader().SetText("{\"appid\":\"korvi-demo\",\"platform\":\"tv\",\"session\":1234567890}");
        for (int i = 0; i < kAnalyticsBenchEvents; i++)
        {
            CloudEventInfo* event = CloudEventInfo::Create();
            event->text = ("{\"type\":\"custom\",\"name\":\"level_done\",\"t\":" + std::to_string(1700000000 + i) + ",\"score\":" +
                           std::to_string(i * 37) + "}").c_str();
            event->flags = i % 10 == 0 ? 2 : 0;
            container.AddEvent(event);
            event->Release();
        }
    }

    // Archive and Restore of the container, with the dispatcher's check of
    // the restored texts when check is set.
    void AnalyticsArchiveRestore(benchmark::State& state, bool check)
    {
        SessionContainer container;
        FillAnalyticsContainer(container);
        std::vector<char> buffer(kAnalyticsBenchBufferSize);
        for (auto _ : state)
        {
            if (!container.Archive())
                state.SkipWithError("archive failed");
            SessionContainer restored;
            restored.SetBasePath(container.GetBasePath());
            if (!restored.Restore(container.GetFolderName(), buffer.data(), buffer.size()) || (check && !restored.HoldsJsonTexts()) ||
                restored.GetEventCount() != static_cast<unsigned>(kAnalyticsBenchEvents))
                state.SkipWithError("restore failed");
        }
        container.DeleteArchive(container.GetFolderName());
    }

    void BM_AnalyticsArchiveRestore1000Events(benchmark::State& state) { AnalyticsArchiveRestore(state, false); }
    BENCHMARK(BM_AnalyticsArchiveRestore1000Events)->Unit(benchmark::kMicrosecond);

    // What the dispatcher pays for a folder before posting it: the same,
    // and the check that every restored text is one JSON value.
    void BM_AnalyticsArchiveRestoreCheck1000Events(benchmark::State& state) { AnalyticsArchiveRestore(state, true); }
    BENCHMARK(BM_AnalyticsArchiveRestoreCheck1000Events)->Unit(benchmark::kMicrosecond);

    // Rewritten in place and cut to length, as Archive does: emptying a file
    // on open makes some file systems flush it at close, which would measure
    // the disk instead of the code.
    bool WriteWithStdio(const std::string& path, const KorviStr& text)
    {
        FILE* file = fopen(path.c_str(), "r+b");
        if (file == nullptr)
            file = fopen(path.c_str(), "w+b");
        if (file == nullptr)
            return false;
        const bool written = fwrite(text.data(), 1, text.size(), file) == text.size() && fflush(file) == 0 &&
                             ftruncate(fileno(file), static_cast<off_t>(text.size())) == 0;
        return fclose(file) == 0 && written;
    }

    size_t ReadWithStdio(const std::string& path, std::vector<char>& buffer)
    {
        FILE* file = fopen(path.c_str(), "rb");
        if (file == nullptr)
            return 0;
        size_t total = 0, got = 0;
        while ((got = fread(buffer.data(), 1, buffer.size(), file)) > 0)
            total += got;
        fclose(file);
        return total;
    }

    // The yardstick: the same two files' bytes, written and read back.
    void BM_AnalyticsStdioWriteRead1000Events(benchmark::State& state)
    {
        SessionContainer container;
        FillAnalyticsContainer(container);
        KorviStr events;
        container.GetQueue().GetFileText(events);
        const KorviStr& header = container.GetSessionHeader().GetText();
        const std::string folder = AnalyticsBenchFolder() + "/stdio";
        CreateDirectoryRecursive(folder.c_str());
        std::vector<char> buffer(kAnalyticsBenchBufferSize);
        for (auto _ : state)
        {
            if (!WriteWithStdio(folder + "/e", events) || !WriteWithStdio(folder + "/s", header))
                state.SkipWithError("write failed");
            if (ReadWithStdio(folder + "/e", buffer) != events.size() || ReadWithStdio(folder + "/s", buffer) != header.size())
                state.SkipWithError("read failed");
        }
    }
    BENCHMARK(BM_AnalyticsStdioWriteRead1000Events)->Unit(benchmark::kMicrosecond);
}
