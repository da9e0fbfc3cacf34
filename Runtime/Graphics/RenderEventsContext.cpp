/*
 * Keeps the command buffers of each render event and runs them when their owner asks.
 * AddCommandBuffer takes a reference for each entry, and the Remove methods give it back. Flatten,
 * Execute and PostExecute share one shape: they return early for an invalid or empty event, open
 * an EventScope, then call the matching method on each buffer in list order. The marker tables
 * reach EventScope through the pointer arrays that callers pass in. Copying a context also changes
 * the source, which ends up with new buffers.
 */
#include "Runtime/Graphics/RenderEventsContext.h"
#include <optional>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/Graphics/RenderingCommandBuffer.h"
#include "Runtime/Profiler/Profiler.h"

namespace
{
    // The order must follow RenderCameraEventType, because the event number is the index: event
    // 10, BeforeForwardOpaque, picks the eleventh marker.
    const ProfilerInformation kCameraEventMarkers[kRenderCameraEventCount] = {
        ProfilerInformation("CommandBuffer.BeforeDepthTexture"),
        ProfilerInformation("CommandBuffer.AfterDepthTexture"),
        ProfilerInformation("CommandBuffer.BeforeDepthNormalsTexture"),
        ProfilerInformation("CommandBuffer.AfterDepthNormalsTexture"),
        ProfilerInformation("CommandBuffer.BeforeGBuffer"),
        ProfilerInformation("CommandBuffer.AfterGBuffer"),
        ProfilerInformation("CommandBuffer.BeforeLighting"),
        ProfilerInformation("CommandBuffer.AfterLighting"),
        ProfilerInformation("CommandBuffer.BeforeFinalPass"),
        ProfilerInformation("CommandBuffer.AfterFinalPass"),
        ProfilerInformation("CommandBuffer.BeforeForwardOpaque"),
        ProfilerInformation("CommandBuffer.AfterForwardOpaque"),
        ProfilerInformation("CommandBuffer.BeforeImageEffectsOpaque"),
        ProfilerInformation("CommandBuffer.AfterImageEffectsOpaque"),
        ProfilerInformation("CommandBuffer.BeforeSkybox"),
        ProfilerInformation("CommandBuffer.AfterSkybox"),
        ProfilerInformation("CommandBuffer.BeforeForwardAlpha"),
        ProfilerInformation("CommandBuffer.AfterForwardAlpha"),
        ProfilerInformation("CommandBuffer.BeforeImageEffects"),
        ProfilerInformation("CommandBuffer.AfterImageEffects"),
        ProfilerInformation("CommandBuffer.AfterEverything"),
        ProfilerInformation("CommandBuffer.BeforeReflections"),
        ProfilerInformation("CommandBuffer.AfterReflections"),
    };
    // Indexed by RenderLightEventType in the same way.
    const ProfilerInformation kLightEventMarkers[kRenderLightEventCount] = {
        ProfilerInformation("CommandBuffer.BeforeShadowMap"),
        ProfilerInformation("CommandBuffer.AfterShadowMap"),
        ProfilerInformation("CommandBuffer.BeforeScreenspaceMask"),
        ProfilerInformation("CommandBuffer.AfterScreenspaceMask"),
    };

    // GetCommandBuffers returns a reference, so an invalid event needs an empty list that outlives
    // the call.
    const RenderEventsContext::CommandBufferList& EmptyList()
    {
        static const RenderEventsContext::CommandBufferList s_Empty;
        return s_Empty;
    }

    // The event's profiler sample and GPU debug event around the walk.
    class EventScope
    {
    public:
        // A null table, or a null marker in it, turns both samples off. The event is used as an
        // index without a check, so callers validate it first.
        EventScope(const ProfilerInformation* const* markers, int event, int instanceID)
            : m_Marker(markers != nullptr ? markers[event] : nullptr)
        {
            if (m_Marker == nullptr)
                return;
            profiler_begin_instance_id(m_Marker, instanceID);
            // Built only when there is a marker, which is why the member is optional.
            m_GpuEvent.emplace(m_Marker->name);
        }
        ~EventScope()
        {
            if (m_Marker == nullptr)
                return;
            // Closed by hand so that the GPU event ends inside the profiler sample. Left to the
            // member's own destruction, it would end after profiler_end.
            m_GpuEvent.reset();
            profiler_end();
        }

    private:
        const ProfilerInformation* m_Marker;
        std::optional<AutoGfxEventMainThread> m_GpuEvent;
    };
}

// Needs the same order and length as the marker table. An entry left out at the end would be a
// null pointer, and that event would run without samples.
const ProfilerInformation* const kProfilerBlocksForRenderCameraEvents[kRenderCameraEventCount] = {
    &kCameraEventMarkers[0], &kCameraEventMarkers[1], &kCameraEventMarkers[2], &kCameraEventMarkers[3], &kCameraEventMarkers[4],
    &kCameraEventMarkers[5], &kCameraEventMarkers[6], &kCameraEventMarkers[7], &kCameraEventMarkers[8], &kCameraEventMarkers[9],
    &kCameraEventMarkers[10], &kCameraEventMarkers[11], &kCameraEventMarkers[12], &kCameraEventMarkers[13], &kCameraEventMarkers[14],
    &kCameraEventMarkers[15], &kCameraEventMarkers[16], &kCameraEventMarkers[17], &kCameraEventMarkers[18], &kCameraEventMarkers[19],
    &kCameraEventMarkers[20], &kCameraEventMarkers[21], &kCameraEventMarkers[22],
};
const ProfilerInformation* const kProfilerBlocksForRenderLightEvents[kRenderLightEventCount] = {
    &kLightEventMarkers[0], &kLightEventMarkers[1], &kLightEventMarkers[2], &kLightEventMarkers[3],
};

// A negative count becomes 0, and IsValidEvent then rejects every event number.
RenderEventsContext::RenderEventsContext(int eventCount)
    : m_EventCount(eventCount > 0 ? eventCount : 0), m_Events(nullptr)
{
    m_Events = new CommandBufferList[size_t(m_EventCount)];
}

// Takes a non-const source because its lists are rewritten. The delegated constructor makes the
// empty lists first.
RenderEventsContext::RenderEventsContext(RenderEventsContext& other)
    : RenderEventsContext(other.m_EventCount)
{
    for (int event = 0; event < m_EventCount; event++)
    {
        CommandBufferList& source = other.m_Events[event];
        // Only pointers are copied, without AddRef: until the loop below has replaced the source's
        // entries, both lists share one reference per entry. A source list of A, B ends as copies
        // of A and B, while this context holds the originals with their counts unchanged.
        m_Events[event].assign(source.begin(), source.end());
        // The references the source held move here with the pointers; the
        // source gets copies, so editing a buffer through its script handle
        // changes what this context runs only.
        for (RenderingCommandBuffer*& buffer : source)
            buffer = new RenderingCommandBuffer(kMemDefault, *buffer);
    }
}

RenderEventsContext::~RenderEventsContext()
{
    delete[] m_Events;
}

// Duplicates are accepted: a buffer attached twice to an event holds two references and runs
// twice.
bool RenderEventsContext::AddCommandBuffer(int event, RenderingCommandBuffer* buffer)
{
    if (!IsValidEvent(event) || buffer == nullptr)
        return false;
    buffer->AddRef();
    m_Events[event].push_back(buffer);
    return true;
}

void RenderEventsContext::RemoveCommandBuffer(int event, RenderingCommandBuffer* buffer)
{
    if (!IsValidEvent(event))
        return;
    // Compacts the list in place and keeps its order. The write index never passes the read index.
    // Removing A from A, B, A, C leaves B, C with removed at 2.
    CommandBufferList& list = m_Events[event];
    size_t kept = 0;
    int removed = 0;
    for (size_t i = 0; i < list.size(); i++)
    {
        if (list[i] == buffer)
            removed++;
        else
            list[kept++] = list[i];
    }
    list.resize_uninitialized(kept);
    // Released only after the list has dropped the pointer, since the last release may end the
    // buffer's life. A buffer that was not found, null included, is never dereferenced.
    for (int i = 0; i < removed; i++)
        buffer->Release();
}

void RenderEventsContext::RemoveCommandBuffers(int event)
{
    if (!IsValidEvent(event))
        return;
    CommandBufferList& list = m_Events[event];
    // One release for each entry, so a buffer attached twice gives back both references.
    for (RenderingCommandBuffer* buffer : list)
        buffer->Release();
    list.clear();
}

void RenderEventsContext::RemoveAllCommandBuffers()
{
    for (int event = 0; event < m_EventCount; event++)
        RemoveCommandBuffers(event);
}

// The reference is to the live list: attaching or removing buffers changes what the caller sees,
// so neither should happen during a walk over it.
const RenderEventsContext::CommandBufferList& RenderEventsContext::GetCommandBuffers(int event) const
{
    return IsValidEvent(event) ? m_Events[event] : EmptyList();
}

// Counts entries, so a buffer attached to two events counts twice.
int RenderEventsContext::GetCommandBufferCount() const
{
    int count = 0;
    for (int event = 0; event < m_EventCount; event++)
        count += int(m_Events[event].size());
    return count;
}

void RenderEventsContext::FlattenCommandBuffers(int event, ShaderPassContext& passContext, RenderNodeQueue& queue,
                                                const ProfilerInformation* const* markers, int instanceID)
{
    if (!IsValidEvent(event) || m_Events[event].empty())
        return;
    // Lives to the end of the function, so a single sample covers all the event's buffers.
    EventScope scope(markers, event, instanceID);
    for (RenderingCommandBuffer* buffer : m_Events[event])
        buffer->FlattenCommandBuffer(passContext, queue);
}

// The queue is const here, unlike in FlattenCommandBuffers, which may change it; flattening
// therefore has to come first.
void RenderEventsContext::ExecuteCommandBuffers(int event, ShaderPassContext& passContext, const RenderNodeQueue& queue,
                                                const ProfilerInformation* const* markers, int instanceID)
{
    if (!IsValidEvent(event) || m_Events[event].empty())
        return;
    EventScope scope(markers, event, instanceID);
    for (RenderingCommandBuffer* buffer : m_Events[event])
        buffer->ExecuteCommandBuffer(passContext, queue);
}

void RenderEventsContext::PostExecuteCommandBuffers(int event, ShaderPassContext& passContext, RenderTexture* texture,
                                                    const ProfilerInformation* const* markers, int instanceID)
{
    if (!IsValidEvent(event) || m_Events[event].empty())
        return;
    EventScope scope(markers, event, instanceID);
    for (RenderingCommandBuffer* buffer : m_Events[event])
        buffer->PostExecuteCommandBuffer(passContext, texture);
}

// Buffers stay attached and keep their references. One with several entries gets a Cleanup call
// for each.
void RenderEventsContext::Cleanup()
{
    for (int event = 0; event < m_EventCount; event++)
        for (RenderingCommandBuffer* buffer : m_Events[event])
            buffer->Cleanup();
}
