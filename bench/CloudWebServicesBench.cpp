// The analytics session storage: Archive and then Restore of a container of
// 1,000 events, against writing and reading the same bytes (the events file
// and the session header) with plain stdio, as the yardstick.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include "Runtime/CloudWebServices/SessionContainer.h"
#include "Runtime/Utilities/FileUtilities.h"

using namespace KorviEngine::CloudWebService;

namespace
{
    const int kAnalyticsBenchEvents = 1000;
    const unsigned kAnalyticsBenchBufferSize = 64u << 10;

    const std::string& AnalyticsBenchFolder()
    {
        static std::string s_Folder = [] {
            char pattern[] = "/tmp/korvi-bench-analytics-XXXXXX";
            std::string folder = mkdtemp(pattern) != nullptr ? pattern : "/tmp";
            atexit([] { DeleteFileOrDirectoryIfExists(AnalyticsBenchFolder().c_str(), true); });
            return folder;
        }();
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

    void BM_AnalyticsArchiveRestore1000Events(benchmark::State& state)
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
            if (!restored.Restore(container.GetFolderName(), buffer.data(), buffer.size()) ||
                restored.GetEventCount() != static_cast<unsigned>(kAnalyticsBenchEvents))
                state.SkipWithError("restore failed");
        }
        container.DeleteArchive(container.GetFolderName());
    }
    BENCHMARK(BM_AnalyticsArchiveRestore1000Events)->Unit(benchmark::kMicrosecond);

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
