#pragma once
// A property sheet that takes new vector properties without inserting each
// into its index-ordered arrays: the value is appended at once, the name and
// descriptor wait in a queue, and FlushQueue merges the whole queue in one
// pass (every existing entry moves at most once). Used by batch renderers
// that fill a sheet per batch, flush, draw and Clear(true) it. Clear also
// empties the queue: a stale queue would name offsets past the emptied
// value buffer.
#include "Runtime/Shaders/ShaderPropertySheet.h"

class DynamicPropertySheet : public ShaderPropertySheet
{
public:
    struct QueueItem
    {
        int32_t type;
        Prismel::FastPropertyName name;
        uint32_t desc;
    };

    explicit DynamicPropertySheet(const MemLabelId& label) : ShaderPropertySheet(label), m_Queue(label) {}

    bool IsDirty() const override { return !m_Queue.empty(); }

    // Sets a merged vector in place; a new one (or any with kSetFlagNoLookup) is queued.
    void SetVectorQueued(Prismel::FastPropertyName name, const Vector4f& value, SetFlags flags);
    bool HasQueuedProperty(Prismel::FastPropertyName name, PropertyType type) const;
    void FlushQueue();
    void Clear(bool keepMemory) override;
    size_t GetQueuedCount() const { return m_Queue.size(); }

private:
    dynamic_array<QueueItem> m_Queue;
};
