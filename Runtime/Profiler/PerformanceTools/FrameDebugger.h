#pragma once
// The frame debugger: a connected tool freezes the player on its frame,
// which is then rendered again on every pass of the loop; the graphics
// device's client reports every event of the frame (clears, draws, resolves,
// dispatches) and the state around it through the hooks below; the frame
// runs only up to the event the tool selects, whose details are captured and
// sent. Works only with the threaded client device (threading mode 1).
//
// Threads: main thread only (the command handler runs in the tools link's
// poll, the hooks inside the client device's calls, the frame end inside the
// player's render).
#include <cstdint>
#include <string>
#include <vector>
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/GfxRenderStates.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/ShaderKeywordSet.h"
#include "Runtime/Utilities/dynamic_array.h"

class ConnectionDataWriter;
class GeneralConnection;
class GpuProgramParameters;

enum FrameEventType
{
    // 0-7: a clear, the value its flags (1 colour, 2 depth, 4 stencil).
    kFrameEventClear = 0,
    kFrameEventResolveColor = 9,
    kFrameEventResolveDepth = 10,
    kFrameEventGrabIntoTexture = 11,
    kFrameEventMultiRangeDraw = 12,
    kFrameEventDynamicBatch = 13,
    kFrameEventMeshDraw = 14,
    kFrameEventDynamicGeometry = 15,
    kFrameEventImmediate = 16,
    kFrameEventGPUSkinning = 17,
    kFrameEventProcedural = 18,
    kFrameEventComputeDispatch = 19,
    kFrameEventPluginEvent = 20,
    kFrameEventInstancedDraw = 21,
};

namespace FrameDebugger
{
    enum { kVersion = 4 };
    enum MessageType { kTypeFrameEvents = 5, kTypeFrameEventData = 6, kTypeUnsupported = 7 };
    enum Command { kCommandEnable = 0, kCommandDisable = 1, kCommandSetLimit = 2, kCommandDisplayOptions = 3 };
    enum { kEditorToPlayerMessage = 203, kPlayerToEditorMessage = 204 };

    struct FrameDebuggerEvent
    {
        std::string path;
        FrameEventType type = kFrameEventClear;
        int objectInstanceID = 0;
    };

    // The values a shader's stages used; each entry once per name, with a
    // bit per stage that used it and the value the first such stage set.
    struct ShaderProperties
    {
        struct TextureInfo
        {
            Prismel::FastPropertyName name;
            uint32_t shaderTypeMask = 0;
            TextureID value;
            Prismel::FastPropertyName textureName;
        };
        struct FloatInfo
        {
            Prismel::FastPropertyName name;
            uint32_t shaderTypeMask = 0;
            float value = 0.0f;
        };
        struct VectorInfo
        {
            Prismel::FastPropertyName name;
            uint32_t shaderTypeMask = 0;
            Vector4f value;
        };
        struct MatrixInfo
        {
            Prismel::FastPropertyName name;
            uint32_t shaderTypeMask = 0;
            Matrix4x4f value;
        };

        void AddFloat(Prismel::FastPropertyName name, int shaderType, float value);
        void AddVector(Prismel::FastPropertyName name, int shaderType, const float* value);
        void AddMatrix(Prismel::FastPropertyName name, int shaderType, const float* value);
        // textureName: the texture's, "<none>" when none has the ID.
        void AddTexture(Prismel::FastPropertyName name, int shaderType, TextureID value, const char* textureName);
        void Clear();
        bool Empty() const { return textures.empty() && floats.empty() && vectors.empty() && matrices.empty(); }

        std::vector<TextureInfo> textures;
        std::vector<FloatInfo> floats;
        std::vector<VectorInfo> vectors;
        std::vector<MatrixInfo> matrices;
    };

    // Takes the values of one stage's parameters, as the prepared buffer
    // holds them, into the properties (the first element of an array).
    class ValueParameterAcquirer
    {
    public:
        ValueParameterAcquirer(ShaderProperties& properties, int shaderType) : m_Properties(properties), m_ShaderType(shaderType) {}
        // Walks one section of value records (16-bit index, 16-bit count,
        // the elements) up to its end record; returns the byte after it.
        const unsigned char* ApplySection(const void* params, int floats, int vectors, int paramCount, const unsigned char* buffer);

    private:
        ShaderProperties& m_Properties;
        int m_ShaderType;
    };

    struct FrameDebuggerEventData
    {
        FrameDebuggerEventData() { Clear(); }
        void Clear();
        // The names of the set keywords, in keyword order, space-separated.
        std::string ShaderKeywordsToString() const;

        std::string renderTargetName;
        ShaderProperties shaderProperties;
        std::string shaderName;
        int eventIndex;
        int vertexCount;
        int indexCount;
        int instanceCount;
        int shaderInstanceID;
        int shaderPass;
        ShaderKeywordSet keywords;
        int objectInstanceID;
        int meshInstanceID;
        int submeshIndex;
        int rtWidth, rtHeight;
        int rtFormat;
        int rtDimension;
        int rtCubeFace;
        int rtCount;
        bool rtHasDepth;
        GfxBlendState blendState;
        GfxRasterState rasterState;
        GfxDepthState depthState;
    };

    struct FrameDebuggerData
    {
        static FrameDebuggerData& Get();

        void FrameRenderingDone();
        void FrameRenderingDoneOnPlayer();
        void SaveCurrentRenderTargetInfo();

        std::vector<FrameDebuggerEvent> events;
        FrameDebuggerEventData eventData;
        std::vector<std::string> profilerEventStack;
        // The stack's names joined with "/", kept as they are pushed and
        // popped (every event takes it as its path).
        std::string profilerEventPath;
        int currentDrawCallCount = 0;
        int finalDrawCallCount = 0;
        int drawCallLimit = -1;
        std::vector<FrameDebuggerEvent> lastEvents;
        FrameDebuggerEventData lastEventData;
        uint32_t eventsHash = 0;
        int nextEventInfo = 0;
        int activeTexture = 0;
        int colorTargets[8] = {};
        uint8_t colorTargetSRGB[8] = {};
        int depthTarget = 0;
        int targetDimension = 2;
        int targetFormat = 0;
        int targetCubeFace = -1;
        int displayTarget = 0;
        float displayChannels[4] = {1, 1, 1, 1};
        float displayLevelMin = 0.0f, displayLevelMax = 1.0f;
        bool localEnabled = false;
        bool executeAllOnce = false;
        bool capturing = false;
        uint32_t lastSentEventsHash = 0;
        int lastSentEventIndex = -1;
        unsigned editorGuid = 0xFFFFFFFFu;
    };

    // What the frame debugger asks of the area above it (the player's loop
    // and render); may be null.
    struct Hooks
    {
        // One frozen pass: render the frame without presenting, end it.
        void (*renderFrozenFrame)() = nullptr;
    };
    // Shows the captured target over the frame (after each recorded frame);
    // false when there is nothing to show (the back buffer, no material).
    bool ShowRenderTarget(const FrameDebuggerData& data);
    void SetHooks(const Hooks& hooks);

    // Registers the command handler on the player connection (or the one given).
    void Initialize();
    void Initialize(GeneralConnection& connection);
    void Cleanup();
    bool IsLocalEnabled();
    bool IsSupported();
    void SetEnabled(bool enable, int editorGuid);
    void PlayerLoop();

    void EnterOffscreenRendering();
    void LeaveOffscreenRendering();
    void EnterGameViewRendering();
    void LeaveGameViewRendering();
    bool InGameRendering();
    bool IsCapturingFrameInfo();

    void AddNewEvent(FrameEventType type);
    void UpdateLastEvent(int vertices, int indices, int instances);
    bool ShouldExecuteEvent();
    bool WillNextEventBeLast();
    void SetNextEventInfo(int rendererInstanceID, int meshInstanceID, int submeshIndex);
    void SetNextShaderInfo(int shaderInstanceID, int pass);
    void SetNextShaderKeywords(const ShaderKeywordSet& keywords);
    // One stage's parameters and the start of its prepared values; the
    // vertex stage starts a new set.
    void SetNextShaderProps(int shaderType, const GpuProgramParameters* params, const unsigned char* buffer);
    void UpdateBlendState(const GfxBlendState& state);
    void UpdateRasterState(const GfxRasterState& state);
    void UpdateDepthState(const GfxDepthState& state);
    void BeginProfilerEvent(const char* name);
    void EndProfilerEvent();

    void SetDrawCallLimit(int limit);
    int GetDrawCallLimit();
    int GetCurrentDrawCallCount();
    int GetFinalDrawCallCount();
    uint32_t GetFrameEventsHash();
    void SetRenderTargetDisplayOptions(int target, const Vector4f& channels, float levelMin, float levelMax);
    bool IsRemoteEnabled();
    int GetRemotePlayerGUID();
    bool IsReceivingRemoteFrameEventData();
    bool IsValidEvent(int index);

    // The events hash of a list: from 4919, per event its type and object
    // ID (8 bytes) then its path, each step seeded with the hash so far.
    uint32_t ComputeEventsHash(const std::vector<FrameDebuggerEvent>& events);

    // Messages (204) and the editor's commands (203).
    void HandleDataFromEditor(const void* data, unsigned size, unsigned guid);
    void SendFrameEventsToEditor(unsigned hash);
    void SendFrameEventDataToEditor(int index);
    void SentFrameDebuggerUnsupportedToEditor(int version, const char* reason, unsigned guid);
    void WriteShaderProperties(ConnectionDataWriter& writer, const ShaderProperties& properties);
    // The payloads alone (what the senders send).
    void BuildFrameEventsMessage(dynamic_array<uint8_t>& bytes);
    void BuildFrameEventDataMessage(dynamic_array<uint8_t>& bytes);
    void BuildUnsupportedMessage(int version, const char* reason, dynamic_array<uint8_t>& bytes);
}
