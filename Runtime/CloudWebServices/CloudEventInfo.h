#pragma once
// One analytics event: its JSON text (one object), its group key and its
// flags. Reference-counted (atomically, so a job on another thread may hold
// one); Create gives one reference and the last Release frees the event,
// which lives on the kMemCloudService label.
//
// The events of a restored events file are made together: their records in
// one allocation and their texts in another (the file's bytes, each line
// ended by a NUL), freed when the last of them is released. A restore of a
// thousand events costs two allocations instead of two thousand.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include "Runtime/Containers/KorviStr.h"

namespace KorviEngine { namespace CloudWebService {

class SessionEventManager;
struct CloudEventBlock;

enum CloudEventFlags
{
    // The container is complete with this event.
    kCloudEventFlagCompleteContainer = 1,
    // The container is written to disk at once.
    kCloudEventFlagArchiveNow = 2
};

// An event's text: a string of its own, or a NUL-terminated run of the
// texts of the block it was restored into (which lives as long as the
// event). Assigning always gives the event a copy of its own.
class CloudEventText
{
public:
    CloudEventText() {}
    CloudEventText& operator=(const char* text) { m_Own = text; m_Borrowed = nullptr; return *this; }
    CloudEventText& operator=(const KorviStr& text) { m_Own = text; m_Borrowed = nullptr; return *this; }
    void assign(const char* text, size_t size) { m_Own.assign(text, size); m_Borrowed = nullptr; }
    // text[size] is a NUL and stays valid as long as the event.
    void Borrow(const char* text, size_t size) { m_Own.clear(); m_Borrowed = text; m_BorrowedSize = size; }

    const char* data() const { return m_Borrowed != nullptr ? m_Borrowed : m_Own.data(); }
    const char* c_str() const { return m_Borrowed != nullptr ? m_Borrowed : m_Own.c_str(); }
    size_t size() const { return m_Borrowed != nullptr ? m_BorrowedSize : m_Own.size(); }
    bool empty() const { return size() == 0; }
    operator std::string_view() const { return std::string_view(data(), size()); }

private:
    KorviStr m_Own;
    const char* m_Borrowed = nullptr;
    size_t m_BorrowedSize = 0;
};

inline bool operator==(const KorviStr& a, const CloudEventText& b) { return std::string_view(a) == std::string_view(b); }
inline bool operator==(const CloudEventText& a, const KorviStr& b) { return b == a; }
inline bool operator!=(const KorviStr& a, const CloudEventText& b) { return !(a == b); }
inline bool operator!=(const CloudEventText& a, const KorviStr& b) { return !(b == a); }

struct CloudEventInfo
{
    CloudEventText text;
    KorviStr group;
    uint32_t flags;
    SessionEventManager* manager;

    static CloudEventInfo* Create();
    // count events side by side, each with one reference, sharing texts: a
    // kMemCloudService allocation the block takes over and frees with its
    // last event. Null (texts freed) when count is 0 or memory is short.
    static CloudEventInfo* CreateBlock(size_t count, char* texts);
    void Retain() { m_References.fetch_add(1, std::memory_order_relaxed); }
    void Release();
    // Release of each of count events, in order; events of one block give
    // the block back in one step.
    static void ReleaseEach(CloudEventInfo* const* events, size_t count);
    int GetReferenceCount() const { return m_References.load(std::memory_order_acquire); }

private:
    CloudEventInfo() : flags(0), manager(nullptr), m_Block(nullptr), m_References(1) {}
    // An event of a block: the prototype's empty strings copied with their
    // allocators, which are the same as a default construction's but not
    // looked up again for every event.
    CloudEventInfo(const CloudEventInfo& prototype, CloudEventBlock* block)
        : text(prototype.text), group(prototype.group), flags(0), manager(nullptr), m_Block(block), m_References(1) {}
    ~CloudEventInfo() {}
    friend void DestroyCloudEventInfo(CloudEventInfo*);
    CloudEventBlock* m_Block;
    std::atomic<int> m_References;
};

}} // namespace KorviEngine::CloudWebService
