#include "Runtime/CloudWebServices/SessionEventQueue.h"
#include <cstdio>
#include <cstring>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/VirtualFileSystem/FileAccessor.h"

namespace KorviEngine { namespace CloudWebService {

void SessionEventQueue::AddEvent(CloudEventInfo* event)
{
    event->Retain();
    m_Events.push_back(event);
    if (event->flags & kCloudEventFlagCompleteContainer)
        m_CompleteFlagCount++;
}

void SessionEventQueue::PurgeQueue()
{
    PurgeItems(GetSize());
}

void SessionEventQueue::PurgeItems(unsigned count)
{
    const size_t purged = std::min<size_t>(count, m_Events.size());
    for (size_t i = 0; i < purged; i++)
    {
        if (m_Events[i]->flags & kCloudEventFlagCompleteContainer)
            m_CompleteFlagCount--;
        m_Events[i]->Release();
    }
    m_Events.erase(m_Events.begin(), m_Events.begin() + static_cast<long>(purged));
}

namespace
{
    // The non-empty texts of the first count events, each followed by
    // terminator (a newline) or separated by separator (a comma).
    unsigned AppendEventTexts(const SessionEventQueue::Events& events, unsigned count, const char* terminator, const char* separator,
                              KorviStr& out, unsigned* flagged)
    {
        unsigned written = 0;
        unsigned withFlag = 0;
        const size_t end = std::min<size_t>(count, events.size());
        for (size_t i = 0; i < end; i++)
        {
            const CloudEventInfo* event = events[i];
            if (event->text.empty())
                continue;
            if (written > 0)
                out += separator;
            out += event->text;
            out += terminator;
            written++;
            if (event->flags & kCloudEventFlagCompleteContainer)
                withFlag++;
        }
        if (flagged != nullptr)
            *flagged = withFlag;
        return written;
    }
}

unsigned SessionEventQueue::GetEventsAsJsonData(unsigned count, KorviStr& out, unsigned* flagged) const
{
    return AppendEventTexts(m_Events, count, "\n", "", out, flagged);
}

unsigned SessionEventQueue::GetEventsAsJsonArray(unsigned count, KorviStr& out, unsigned* flagged) const
{
    return AppendEventTexts(m_Events, count, "", ",", out, flagged);
}

void SessionEventQueue::GetFileText(KorviStr& out) const
{
    // One allocation for the whole file: the flags' "(n)" take at most 12 bytes.
    size_t size = out.size();
    for (const CloudEventInfo* event : m_Events)
        size += event->text.size() + (event->flags != 0 ? 12 : 0) + 1;
    out.reserve(size);
    for (const CloudEventInfo* event : m_Events)
    {
        if (event->flags != 0)
        {
            // "(flags)", the digits written backwards from the closing parenthesis.
            char prefix[16];
            char* first = prefix + sizeof(prefix);
            *--first = ')';
            for (uint32_t flags = event->flags; flags != 0; flags /= 10)
                *--first = static_cast<char>('0' + flags % 10);
            *--first = '(';
            out.append(first, static_cast<size_t>(prefix + sizeof(prefix) - first));
        }
        out += event->text;
        out += '\n';
    }
}

bool SessionEventQueue::SaveToFile(FileAccessor& file) const
{
    if (m_Events.empty())
        return false;
    KorviStr text;
    GetFileText(text);
    uint64_t written = 0;
    return file.Write(text.size(), text.data(), &written) && written == text.size();
}

namespace
{
    // "(flags)text": digits right after the parenthesis and closed by it,
    // fitting 32 bits; anything else is the text as it stands. line[length]
    // is a NUL, so the text ends there too.
    void SetRestoredLine(CloudEventInfo& event, const char* line, size_t length)
    {
        size_t digits = 0;
        uint64_t flags = 0;
        if (line[0] == '(')
            while (1 + digits < length && line[1 + digits] >= '0' && line[1 + digits] <= '9' && flags <= 0xffffffffu)
            {
                flags = flags * 10 + static_cast<uint64_t>(line[1 + digits] - '0');
                digits++;
            }
        if (digits > 0 && flags <= 0xffffffffu && 1 + digits < length && line[1 + digits] == ')')
        {
            event.flags = static_cast<uint32_t>(flags);
            event.text.Borrow(line + 2 + digits, length - 2 - digits);
        }
        else
            event.text.Borrow(line, length);
    }
}

bool SessionEventQueue::RestoreFromFile(FileAccessor& file, void* buffer, unsigned long long bufferSize, uint64_t maxFileBytes)
{
    if (buffer == nullptr || bufferSize == 0)
        return false;
    PurgeQueue();
    const uint64_t size = file.Size();
    if (size == 0 || size > maxFileBytes || size >= SIZE_MAX)
        return false;
    // The whole file becomes the restored events' texts, so it is read into
    // their block (in pieces of the caller's buffer) and never copied again.
    char* texts = static_cast<char*>(KORVI_MALLOC_ALIGNED_NULL(kMemCloudService, static_cast<size_t>(size) + 1, 16));
    if (texts == nullptr)
        return false;
    char* bytes = static_cast<char*>(buffer);
    uint64_t offset = 0;
    while (offset < size)
    {
        const uint64_t want = std::min<uint64_t>(bufferSize, size - offset);
        uint64_t got = 0;
        if (!file.Read(offset, want, bytes, &got) || got == 0)
        {
            KORVI_FREE(kMemCloudService, texts);
            return false;
        }
        got = std::min(got, want);
        memcpy(texts + offset, bytes, static_cast<size_t>(got));
        offset += got;
    }
    texts[size] = '\0';
    // Lines that are not empty; what follows the last newline is an
    // incomplete line and not read.
    const char* const last = texts + size;
    size_t count = 0;
    for (const char* start = texts; start < last;)
    {
        const char* newline = static_cast<const char*>(memchr(start, '\n', static_cast<size_t>(last - start)));
        if (newline == nullptr)
            break;
        count += newline > start ? 1 : 0;
        start = newline + 1;
    }
    if (count == 0)
    {
        KORVI_FREE(kMemCloudService, texts);
        return true;
    }
    CloudEventInfo* events = CloudEventInfo::CreateBlock(count, texts);
    if (events == nullptr)
        return false;
    m_Events.reserve(count);
    size_t next = 0;
    for (char* start = texts; next < count;)
    {
        char* newline = static_cast<char*>(memchr(start, '\n', static_cast<size_t>(last - start)));
        *newline = '\0';
        if (newline > start)
        {
            CloudEventInfo& event = events[next++];
            SetRestoredLine(event, start, static_cast<size_t>(newline - start));
            // The queue takes over the reference the block gave.
            m_Events.push_back(&event);
            if (event.flags & kCloudEventFlagCompleteContainer)
                m_CompleteFlagCount++;
        }
        start = newline + 1;
    }
    return true;
}

}} // namespace KorviEngine::CloudWebService
