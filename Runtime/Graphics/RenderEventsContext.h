#pragma once
// The command buffers attached to the render events of one camera (23
// events) or one light (4 events), in attachment order per event; each entry
// holds one reference on its buffer. Owners flatten an event's buffers while
// they prepare a render, execute them when their loop reaches the event, and
// call Cleanup after the camera has rendered. An event without buffers does
// nothing at all, not even a profiler sample.
//
// Owners call RemoveAllCommandBuffers in their main-thread clean-up; the
// destructor frees only the lists. Main thread only.
#include <cstdint>
#include "Runtime/Utilities/dynamic_array.h"

struct ProfilerInformation;
class RenderingCommandBuffer;
class RenderNodeQueue;
class RenderTexture;
struct ShaderPassContext;

enum RenderCameraEventType
{
    kRenderCameraEventBeforeDepthTexture = 0,
    kRenderCameraEventAfterDepthTexture,
    kRenderCameraEventBeforeDepthNormalsTexture,
    kRenderCameraEventAfterDepthNormalsTexture,
    kRenderCameraEventBeforeGBuffer,
    kRenderCameraEventAfterGBuffer,
    kRenderCameraEventBeforeLighting,
    kRenderCameraEventAfterLighting,
    kRenderCameraEventBeforeFinalPass,
    kRenderCameraEventAfterFinalPass,
    kRenderCameraEventBeforeForwardOpaque,
    kRenderCameraEventAfterForwardOpaque,
    kRenderCameraEventBeforeImageEffectsOpaque,
    kRenderCameraEventAfterImageEffectsOpaque,
    kRenderCameraEventBeforeSkybox,
    kRenderCameraEventAfterSkybox,
    kRenderCameraEventBeforeForwardAlpha,
    kRenderCameraEventAfterForwardAlpha,
    kRenderCameraEventBeforeImageEffects,
    kRenderCameraEventAfterImageEffects,
    kRenderCameraEventAfterEverything,
    kRenderCameraEventBeforeReflections,
    kRenderCameraEventAfterReflections,
    kRenderCameraEventCount
};

enum RenderLightEventType
{
    kRenderLightEventBeforeShadowMap = 0,
    kRenderLightEventAfterShadowMap,
    kRenderLightEventBeforeScreenspaceMask,
    kRenderLightEventAfterScreenspaceMask,
    kRenderLightEventCount
};

// One marker per event, in event order; the marker's name also names the GPU event.
extern const ProfilerInformation* const kProfilerBlocksForRenderCameraEvents[kRenderCameraEventCount];
extern const ProfilerInformation* const kProfilerBlocksForRenderLightEvents[kRenderLightEventCount];

class RenderEventsContext
{
public:
    typedef dynamic_array<RenderingCommandBuffer*> CommandBufferList;

    explicit RenderEventsContext(int eventCount);
    // The new context continues with the very buffers other holds (their
    // references move to it); other keeps private copies of them.
    RenderEventsContext(RenderEventsContext& other);
    ~RenderEventsContext();
    RenderEventsContext& operator=(const RenderEventsContext&) = delete;

    int GetEventCount() const { return m_EventCount; }
    // Events outside 0..count-1 are ignored (false, nothing attached).
    bool AddCommandBuffer(int event, RenderingCommandBuffer* buffer);
    // Every occurrence, one reference released each.
    void RemoveCommandBuffer(int event, RenderingCommandBuffer* buffer);
    void RemoveCommandBuffers(int event);
    void RemoveAllCommandBuffers();
    // Empty for an event outside the range.
    const CommandBufferList& GetCommandBuffers(int event) const;
    int GetCommandBufferCount() const;

    void FlattenCommandBuffers(int event, ShaderPassContext& passContext, RenderNodeQueue& queue, const ProfilerInformation* const* markers,
                               int instanceID);
    void ExecuteCommandBuffers(int event, ShaderPassContext& passContext, const RenderNodeQueue& queue,
                               const ProfilerInformation* const* markers, int instanceID);
    void PostExecuteCommandBuffers(int event, ShaderPassContext& passContext, RenderTexture* texture, const ProfilerInformation* const* markers,
                                   int instanceID);
    // Cleanup of every buffer of every event (temporary textures, material data).
    void Cleanup();

private:
    bool IsValidEvent(int event) const { return event >= 0 && event < m_EventCount; }

    int m_EventCount;
    CommandBufferList* m_Events;
};
