#pragma once
// Test support of the analytics code: the injected clock (one per process,
// set for the scope of a test) and events made in one line.
#include <cstring>
#include <ctime>
#include <string>
#include "Runtime/CloudWebServices/CloudEventInfo.h"
#include "Runtime/CloudWebServices/CloudTime.h"
#include "Runtime/VirtualFileSystem/FileSystem.h"
#include "Runtime/VirtualFileSystem/Posix/LocalFileSystemPosix.h"

namespace CloudWebServicesTesting
{
    inline time_t& FakeNow()
    {
        static time_t now = 1700000000;
        return now;
    }
    inline time_t FakeTime(time_t* out)
    {
        if (out != nullptr)
            *out = FakeNow();
        return FakeNow();
    }

    // The analytics clock reads FakeNow() (starting at 1700000000) while alive.
    struct ScopedFakeCloudClock
    {
        ScopedFakeCloudClock()
        {
            FakeNow() = 1700000000;
            KorviEngine::CloudWebService::SetCloudTimeFunction(FakeTime);
        }
        ~ScopedFakeCloudClock() { KorviEngine::CloudWebService::SetCloudTimeFunction(nullptr); }
    };

    // One reference, the caller's.
    inline KorviEngine::CloudWebService::CloudEventInfo* MakeEvent(const char* text, uint32_t flags = 0, const char* group = "")
    {
        KorviEngine::CloudWebService::CloudEventInfo* event = KorviEngine::CloudWebService::CloudEventInfo::Create();
        event->text = text;
        event->flags = flags;
        event->group = group;
        return event;
    }

    // The local disk, except that nothing at or below the path can be
    // deleted (a locked folder, as a read-only mount or another process's
    // open file would leave it; root ignores mode bits, so tests cannot use
    // them). Mounted for its scope; the file system keeps unmounted handlers
    // alive, so each one is made once and reused.
    class ScopedUndeletablePath
    {
    public:
        explicit ScopedUndeletablePath(const std::string& path)
        {
            Handler().prefix = path;
            GetFileSystem().MountHandler(&Handler());
        }
        ~ScopedUndeletablePath()
        {
            GetFileSystem().UnmountHandler(&Handler());
            Handler().prefix.clear();
        }

    private:
        struct Undeletable : LocalFileSystemPosix
        {
            std::string prefix;
            bool CanHandle(const char* path) override
            {
                return !prefix.empty() && strncmp(path, prefix.c_str(), prefix.size()) == 0;
            }
            bool Delete(FileEntryData&, bool) override { return false; }
        };
        static Undeletable& Handler()
        {
            static Undeletable* s_Handler = new Undeletable();
            return *s_Handler;
        }
    };
}
