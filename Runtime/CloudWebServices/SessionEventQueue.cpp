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
        if (m_Events[i]->flags & kCloudEventFlagCompleteContainer)
            m_CompleteFlagCount--;
    CloudEventInfo::ReleaseEach(m_Events.data(), purged);
    m_Events.erase(m_Events.begin(), m_Events.begin() + static_cast<long>(purged));
}

void PutJsonOnOneLine(char* text, size_t length)
{
    char* const end = text + length;
    for (char* at = text; (at = static_cast<char*>(memchr(at, '\n', static_cast<size_t>(end - at)))) != nullptr; ++at)
        *at = ' ';
}

namespace
{

    // The non-empty texts of the first count events, each followed by
    // terminator (a newline, each text then on one line) or separated by
    // separator (a comma).
    unsigned AppendEventTexts(const SessionEventQueue::Events& events, unsigned count, const char* terminator, const char* separator,
                              KorviStr& out, unsigned* flagged)
    {
        const bool lines = strchr(terminator, '\n') != nullptr;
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
            const size_t at = out.size();
            out += event->text;
            if (lines)
                PutJsonOnOneLine(&out[0] + at, out.size() - at);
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
    // Sized once for the whole file (the flags' "(n)" take at most 12 bytes)
    // and written through a pointer, then cut to what was written.
    const size_t start = out.size();
    size_t size = start;
    for (const CloudEventInfo* event : m_Events)
        size += event->text.size() + (event->flags != 0 ? 12 : 0) + 1;
    out.resize(size);
    char* const begin = &out[0];
    char* next = begin + start;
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
            const size_t length = static_cast<size_t>(prefix + sizeof(prefix) - first);
            memcpy(next, first, length);
            next += length;
        }
        const size_t length = event->text.size();
        if (length != 0)
        {
            memcpy(next, event->text.data(), length);
            PutJsonOnOneLine(next, length);
        }
        next += length;
        *next++ = '\n';
    }
    out.resize(static_cast<size_t>(next - begin));
}

bool SessionEventQueue::SaveToFile(FileAccessor& file) const
{
    KorviStr text;
    GetFileText(text);
    uint64_t written = 0;
    return file.ReplaceContents(text.size(), text.data(), &written) && !m_Events.empty();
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
    const uint64_t size = file.OpenFileSize();
    if (size == 0 || size > maxFileBytes || size >= SIZE_MAX)
        return false;
    // The whole file becomes the restored events' texts, so it is read into
    // their block and never copied again.
    char* texts = static_cast<char*>(KORVI_MALLOC_ALIGNED_NULL(kMemCloudService, static_cast<size_t>(size) + 1, 16));
    if (texts == nullptr)
        return false;
    for (uint64_t offset = 0; offset < size;)
    {
        uint64_t got = 0;
        if (!file.Read(offset, size - offset, texts + offset, &got) || got == 0)
        {
            KORVI_FREE(kMemCloudService, texts);
            return false;
        }
        offset += std::min(got, size - offset);
    }
    texts[size] = '\0';
    // Lines that are not empty, found once; what follows the last newline
    // is an incomplete line and not read.
    const char* const last = texts + size;
    std::vector<std::pair<size_t, size_t>, stl_allocator<std::pair<size_t, size_t>, kMemCloudServiceId, 16> > lines;
    lines.reserve(static_cast<size_t>(size / 48) + 1);
    for (const char* start = texts; start < last;)
    {
        const char* newline = static_cast<const char*>(memchr(start, '\n', static_cast<size_t>(last - start)));
        if (newline == nullptr)
            break;
        if (newline > start)
            lines.emplace_back(static_cast<size_t>(start - texts), static_cast<size_t>(newline - start));
        start = newline + 1;
    }
    if (lines.empty())
    {
        KORVI_FREE(kMemCloudService, texts);
        return true;
    }
    CloudEventInfo* events = CloudEventInfo::CreateBlock(lines.size(), texts);
    if (events == nullptr)
        return false;
    m_Events.resize(lines.size());
    for (size_t i = 0; i < lines.size(); i++)
    {
        CloudEventInfo& event = events[i];
        char* line = texts + lines[i].first;
        line[lines[i].second] = '\0';
        SetRestoredLine(event, line, lines[i].second);
        // The queue takes over the reference the block gave.
        m_Events[i] = &event;
        if (event.flags & kCloudEventFlagCompleteContainer)
            m_CompleteFlagCount++;
    }
    return true;
}

}} // namespace KorviEngine::CloudWebService
