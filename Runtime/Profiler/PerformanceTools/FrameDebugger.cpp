/*
 * Records the draw events of a rendered frame while enabled and lets an editor stop the frame at a
 * chosen one. Commands arrive through PlayerLoop's poll, reach HandleDataFromEditor and change the
 * one shared FrameDebuggerData. While capturing, the SetNext functions leave details for the
 * coming event, AddNewEvent lists and counts it, and UpdateLastEvent adds the sizes of the
 * selected one, so the calls must come in that order. LeaveGameViewRendering closes the frame:
 * FrameRenderingDone keeps the list as the last one, hashes it and sends the list or the selected
 * event's data when either has changed.
 */
#include "Runtime/Profiler/PerformanceTools/FrameDebugger.h"
#include <algorithm>
#include <cstdio>
#include <cstring>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Graphics/Texture.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Network/PlayerCommunicator/GeneralConnection.h"
#include "Runtime/Network/PlayerCommunicator/PlayerConnection.h"
#include "Runtime/Profiler/PerformanceTools/ConnectionDataWriter.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/MurmurHash.h"
#include "Runtime/Utilities/RuntimeStatic.h"

namespace FrameDebugger
{
namespace
{
    RuntimeStatic<FrameDebuggerData> s_Data(kMemProfiler, 16, "FrameDebugger", nullptr, kRuntimeStaticCreateOnFirstUse);
    GeneralConnection* s_Connection = nullptr;
    Hooks s_Hooks;

    const char kNotAvailable[] = "<NotAvailable>";
    const char kUnknownShader[] = "<Unknown Shader>";

    FrameDebuggerData& Data() { return FrameDebuggerData::Get(); }

    // The selected event has index drawCallLimit - 1 and is not counted until AddNewEvent, so this
    // is still true while its own details are being set. With limit 3 it holds at counts 0, 1 and
    // 2; each write replaces the one before, which leaves the values for the third event.
    bool BeforeSelected(const FrameDebuggerData& d) { return d.currentDrawCallCount < d.drawCallLimit; }

    template<class Info>
    Info* FindByName(std::vector<Info>& entries, Prismel::FastPropertyName name)
    {
        for (Info& entry : entries)
            if (entry.name == name)
                return &entry;
        return nullptr;
    }
    // Stages 32 and above have no bit.
    uint32_t StageBit(int shaderType) { return shaderType >= 0 && shaderType < 32 ? 1u << shaderType : 0u; }

    // Returns a new entry for the caller to fill, or null when the name is known. A property seen
    // again in another stage only adds its stage bit and keeps the first value: a name used by
    // stages 0 and 1 ends with mask 3. The pointer lasts until the next entry is added, as that
    // may move the vector.
    template<class Info>
    Info* AddEntry(std::vector<Info>& entries, Prismel::FastPropertyName name, int shaderType)
    {
        if (Info* found = FindByName(entries, name))
        {
            found->shaderTypeMask |= StageBit(shaderType);
            return nullptr;
        }
        if (entries.size() == entries.capacity())
            entries.reserve(entries.empty() ? 1 : entries.capacity() * 2);
        entries.push_back(Info());
        entries.back().name = name;
        entries.back().shaderTypeMask = StageBit(shaderType);
        return &entries.back();
    }

    void Send(unsigned guid, const dynamic_array<uint8_t>& bytes)
    {
        if (s_Connection != nullptr)
            s_Connection->SendMessage(guid, static_cast<GeneralConnection::MessageID>(kPlayerToEditorMessage), bytes.data(),
                                      static_cast<unsigned>(bytes.size()));
    }

    // The surface's texture ID, 0 when there is none.
    int SurfaceTextureID(RenderSurfaceHandle handle) { return handle.object != nullptr ? static_cast<int>(handle.object->textureID.m_ID) : 0; }
}

void ShaderProperties::AddFloat(Prismel::FastPropertyName name, int shaderType, float value)
{
    if (FloatInfo* entry = AddEntry(floats, name, shaderType))
        entry->value = value;
}

void ShaderProperties::AddVector(Prismel::FastPropertyName name, int shaderType, const float* value)
{
    if (VectorInfo* entry = AddEntry(vectors, name, shaderType))
        entry->value = Vector4f(value[0], value[1], value[2], value[3]);
}

void ShaderProperties::AddMatrix(Prismel::FastPropertyName name, int shaderType, const float* value)
{
    if (MatrixInfo* entry = AddEntry(matrices, name, shaderType))
        memcpy(entry->value.GetPtr(), value, 16 * sizeof(float));
}

void ShaderProperties::AddTexture(Prismel::FastPropertyName name, int shaderType, TextureID value, const char* textureName)
{
    if (TextureInfo* entry = AddEntry(textures, name, shaderType))
    {
        entry->value = value;
        entry->textureName = Prismel::FastPropertyName(textureName != nullptr ? textureName : "<none>");
    }
}

void ShaderProperties::Clear()
{
    textures.clear();
    floats.clear();
    vectors.clear();
    matrices.clear();
}

void FrameDebuggerEventData::Clear()
{
    renderTargetName.clear();
    shaderProperties.Clear();
    shaderName.clear();
    eventIndex = -1;
    vertexCount = indexCount = instanceCount = 0;
    shaderInstanceID = shaderPass = 0;
    keywords.Reset();
    objectInstanceID = meshInstanceID = submeshIndex = 0;
    rtWidth = rtHeight = rtFormat = 0;
    rtDimension = 2;
    rtCubeFace = rtCount = 0;
    rtHasDepth = false;
    // All zero, not the states' defaults.
    blendState.renderTargetWriteMask = 0;
    blendState.srcBlend = blendState.dstBlend = blendState.srcBlendAlpha = blendState.dstBlendAlpha = 0;
    blendState.blendOp = blendState.blendOpAlpha = blendState.alphaToMask = blendState.padding = 0;
    rasterState.cullMode = rasterState.depthBias = 0;
    rasterState.slopeScaledDepthBias = 0.0f;
    depthState.depthWrite = 0;
    depthState.depthFunc = 0;
}

std::string FrameDebuggerEventData::ShaderKeywordsToString() const
{
    std::string names;
    for (int k = 0; k < ShaderKeywordSet::kMaxShaderKeywords; ++k)
        if (keywords.IsEnabled(k))
        {
            if (!names.empty())
                names += ' ';
            names += keywords::GetKeywordName(k);
        }
    return names;
}

FrameDebuggerData& FrameDebuggerData::Get() { return *s_Data.EnsureInitialized(); }

// Chains type, object ID and path into one value, with the hash so far as the seed, so the order
// of events counts as well. An empty list gives 4919, which differs from the 0 that SetEnabled
// stores as last sent; even a frame without events is thus reported once.
uint32_t ComputeEventsHash(const std::vector<FrameDebuggerEvent>& events)
{
    uint32_t hash = 4919;
    for (const FrameDebuggerEvent& event : events)
    {
        const int32_t words[2] = {static_cast<int32_t>(event.type), event.objectInstanceID};
        hash = MurmurHash2A(words, sizeof(words), hash);
        hash = MurmurHash2A(event.path.data(), event.path.size(), hash);
    }
    return hash;
}

// Closes the frame. The hash has to be taken after the swap and before FrameRenderingDoneOnPlayer,
// which compares it and builds its messages from lastEvents and lastEventData. The working lists
// and counters are reset last, ready for the next frame.
void FrameDebuggerData::FrameRenderingDone()
{
    finalDrawCallCount = currentDrawCallCount;
    // The first frame after a switch runs without a limit, and its event count becomes the limit:
    // 40 events give limit 40, which selects index 39. Later frame ends can only lower it: limit
    // 40 with 25 events becomes 25.
    if (executeAllOnce)
    {
        executeAllOnce = false;
        drawCallLimit = currentDrawCallCount;
    }
    else
        drawCallLimit = std::min(drawCallLimit, currentDrawCallCount);
    // The frame's list becomes the last one (the frame's is emptied after);
    // the room of the list before is kept for the next frame.
    lastEvents.swap(events);
    lastEventData = eventData;
    eventsHash = ComputeEventsHash(lastEvents);
    FrameRenderingDoneOnPlayer();
    events.clear();
    eventData.Clear();
    currentDrawCallCount = 0;
    nextEventInfo = 0;
}

// Sends at most one message a frame. A changed list goes first, and the selected event's data
// waits for a frame whose hash matches the one sent. After that nothing is sent until the hash or
// the selection changes.
void FrameDebuggerData::FrameRenderingDoneOnPlayer()
{
    if (eventsHash != lastSentEventsHash)
    {
        lastSentEventsHash = eventsHash;
        SendFrameEventsToEditor(eventsHash);
    }
    else if (drawCallLimit - 1 != lastSentEventIndex)
    {
        SendFrameEventDataToEditor(drawCallLimit - 1);
        lastSentEventIndex = drawCallLimit - 1;
    }
}

// Notes where the selected event draws. Everything is reset first, so slots the device does not
// fill stay 0. FrameRenderingDone does not clear these values, and LeaveGameViewRendering then
// passes them to ShowRenderTarget.
void FrameDebuggerData::SaveCurrentRenderTargetInfo()
{
    for (int i = 0; i < 8; ++i)
    {
        colorTargets[i] = 0;
        colorTargetSRGB[i] = 0;
    }
    activeTexture = targetFormat = depthTarget = 0;
    // The device keeps no cube face of its own: none.
    targetCubeFace = -1;
    RenderTexture* active = RenderTexture::GetActive(0);
    if (active != nullptr)
    {
        activeTexture = active->GetInstanceID();
        targetFormat = active->GetColorFormat();
    }
    targetDimension = 2;
    if (IsGfxDevice())
    {
        GfxDevice& device = GetGfxDevice();
        depthTarget = SurfaceTextureID(device.GetActiveRenderDepthSurface());
        for (int i = 0; i < 8; ++i)
        {
            RenderSurfaceHandle surface = device.GetActiveRenderColorSurface(i);
            if (surface.object == nullptr)
                continue;
            colorTargets[i] = SurfaceTextureID(surface);
            colorTargetSRGB[i] = (surface.object->flags & 4) != 0 ? 1 : 0;
            if (i == 0)
                targetDimension = surface.object->dim;
        }
    }
    // Slot 0 falls back to the depth texture for a depth-only target, otherwise to the active
    // render texture, if there is one.
    if (colorTargets[0] == 0)
    {
        if (depthTarget != 0)
            colorTargets[0] = depthTarget;
        else if (active != nullptr)
        {
            colorTargets[0] = static_cast<int>(active->GetTextureID().m_ID);
            targetDimension = active->GetDimension();
        }
    }
}

void SetHooks(const Hooks& hooks) { s_Hooks = hooks; }

void Initialize()
{
    if (PlayerConnection* connection = PlayerConnection::Get())
        Initialize(*connection);
}

// Only one connection is held at a time; another is ignored until Cleanup. The pointer is not
// owned and must stay valid until Cleanup, which unregisters the handler on it.
void Initialize(GeneralConnection& connection)
{
    if (s_Connection != nullptr)
        return;
    s_Connection = &connection;
    connection.RegisterMessageHandler(static_cast<GeneralConnection::MessageID>(kEditorToPlayerMessage), &HandleDataFromEditor);
}

void Cleanup()
{
    if (s_Connection == nullptr)
        return;
    s_Connection->UnregisterMessageHandler(static_cast<GeneralConnection::MessageID>(kEditorToPlayerMessage), &HandleDataFromEditor);
    s_Connection = nullptr;
    if (Data().localEnabled)
        SetEnabled(false, -1);
}

// Data() creates the data on first use, so IsInitialized is tested first to keep this query from
// creating it.
bool IsLocalEnabled() { return s_Data.IsInitialized() && Data().localEnabled; }
bool IsSupported() { return GetGfxThreadingMode() == kGfxThreadingModeThreaded; }

void SetEnabled(bool enable, int editorGuid)
{
    FrameDebuggerData& d = Data();
    // These three are set before the early return. An enable while already enabled thus makes the
    // next frame send its event list again, to the editor given last.
    d.lastSentEventsHash = 0;
    d.lastSentEventIndex = -1;
    d.editorGuid = static_cast<unsigned>(editorGuid);
    if (enable == d.localEnabled)
        return;
    // The limit is set to 0 below and a normal frame end can only lower it, so this flag is what
    // lets the first frame run and find its limit. After switching off it stays set, as
    // LeaveGameViewRendering then returns early, and ShouldExecuteEvent keeps returning true.
    d.executeAllOnce = true;
    d.localEnabled = enable;
    d.nextEventInfo = 0;
    for (int i = 0; i < 8; ++i)
    {
        d.colorTargets[i] = 0;
        d.colorTargetSRGB[i] = 0;
    }
    d.targetDimension = 2;
    d.targetCubeFace = -1;
    d.displayTarget = 0;
    for (float& c : d.displayChannels)
        c = 1.0f;
    d.displayLevelMin = 0.0f;
    d.displayLevelMax = 1.0f;
    d.profilerEventStack.clear();
    d.profilerEventPath.clear();
    d.lastEvents.clear();
    d.drawCallLimit = d.currentDrawCallCount = d.finalDrawCallCount = 0;
    d.eventsHash = 0;
}

// Polls even while switched off, because the enable command arrives this way.
void PlayerLoop()
{
    if (s_Connection != nullptr)
    {
        if (PlayerConnection* player = PlayerConnection::Get(); player != nullptr && player == s_Connection)
            player->Poll();
        else
            s_Connection->Poll();
    }
    // The poll may have switched it off (command 1).
    if (!IsLocalEnabled())
        return;
    // While an editor is connected the hook, if set, runs in each enabled loop. Getting past this
    // block means that no editor is left, or that there is no s_Connection at all; the debugger
    // then switches itself off, as no disable command could arrive.
    if (s_Connection != nullptr && s_Connection->HasConnections())
    {
        if (s_Hooks.renderFrozenFrame != nullptr)
            s_Hooks.renderFrozenFrame();
        return;
    }
    ErrorString("Lost connection with editor, disabling Frame Debugger.");
    SetEnabled(false, -1);
}

void EnterOffscreenRendering()
{
    if (!IsLocalEnabled())
        return;
    Data().capturing = true;
    Data().nextEventInfo = 0;
}

// Only stops the recording. The events stay in the list and keep their count, as
// LeaveGameViewRendering is what ends the frame; after 5 offscreen events the next one has index
// 5.
void LeaveOffscreenRendering()
{
    if (IsLocalEnabled())
        Data().capturing = false;
}

void EnterGameViewRendering()
{
    if (IsLocalEnabled())
        Data().capturing = true;
}

void LeaveGameViewRendering()
{
    if (!IsLocalEnabled())
        return;
    Data().capturing = false;
    Data().FrameRenderingDone();
    ShowRenderTarget(Data());
}

bool InGameRendering() { return s_Data.IsInitialized() && Data().capturing; }
bool IsCapturingFrameInfo() { return IsLocalEnabled() && Data().capturing; }

// Adds the event to the list in all cases and fills eventData only for the selected one, so the
// list and its hash cover the whole frame whatever the limit is. With limit 3, the calls at counts
// 0 and 1 only list and count; the call at count 2 is the third event and gets index 2.
void AddNewEvent(FrameEventType type)
{
    FrameDebuggerData& d = Data();
    d.events.emplace_back();
    FrameDebuggerEvent& event = d.events.back();
    event.path = d.profilerEventPath;
    event.type = type;
    // Taken once and then zeroed, so an event without a SetNextEventInfo call of its own gets 0
    // and not the object of the event before.
    event.objectInstanceID = d.nextEventInfo;
    d.nextEventInfo = 0;
    if (d.currentDrawCallCount != d.drawCallLimit - 1)
    {
        d.currentDrawCallCount++;
        return;
    }
    FrameDebuggerEventData& e = d.eventData;
    e.eventIndex = d.drawCallLimit - 1;
    if (RenderTexture* active = RenderTexture::GetActive(0))
    {
        e.renderTargetName = active->GetName();
        e.rtWidth = active->GetWidth();
        e.rtHeight = active->GetHeight();
        e.rtFormat = active->GetColorFormat();
        e.rtDimension = active->GetDimension();
        e.rtCubeFace = -1;
        e.rtCount = 0;
        if (IsGfxDevice())
        {
            GfxDevice& device = GetGfxDevice();
            // Counts from slot 0 up to the first empty one, so slots 0, 1 and 3 give 2; the bound
            // of 8 is tested before the device is asked.
            while (e.rtCount < 8 && device.GetActiveRenderColorSurface(e.rtCount).object != nullptr)
                e.rtCount++;
            e.rtHasDepth = SurfaceTextureID(device.GetActiveRenderDepthSurface()) != 0;
        }
    }
    d.currentDrawCallCount++;
}

// Belongs after AddNewEvent, when the count has reached the limit. The sizes are added up, so an
// event that reports in parts gets its total: two calls with 6 indices give 12. The targets saved
// by the last call stand.
void UpdateLastEvent(int vertices, int indices, int instances)
{
    FrameDebuggerData& d = Data();
    if (d.currentDrawCallCount != d.drawCallLimit)
        return;
    d.SaveCurrentRenderTargetInfo();
    d.eventData.vertexCount += vertices;
    d.eventData.indexCount += indices;
    d.eventData.instanceCount += instances;
}

// Asked after AddNewEvent has counted the event, limit 3 lets events 0 to 2 run, at counts 1 to 3,
// and stops event 3 at count 4. A limit of -1 stops them all unless executeAllOnce is set.
bool ShouldExecuteEvent()
{
    const FrameDebuggerData& d = Data();
    return d.currentDrawCallCount <= d.drawCallLimit || d.executeAllOnce;
}

bool WillNextEventBeLast()
{
    const FrameDebuggerData& d = Data();
    return d.capturing && d.drawCallLimit == d.currentDrawCallCount + 1;
}

// The object ID is kept for whichever event comes next, as the hash covers it for each of them,
// while mesh and submesh are kept only for the selected event.
void SetNextEventInfo(int rendererInstanceID, int meshInstanceID, int submeshIndex)
{
    FrameDebuggerData& d = Data();
    if (!d.capturing)
        return;
    d.nextEventInfo = rendererInstanceID;
    if (d.currentDrawCallCount == d.drawCallLimit - 1)
    {
        d.eventData.objectInstanceID = rendererInstanceID;
        d.eventData.meshInstanceID = meshInstanceID;
        d.eventData.submeshIndex = submeshIndex;
    }
}

// Written for events up to the selected one, so a shader set earlier and still in use there is not
// lost. An ID that resolves to no object keeps its number but gets the placeholder name.
void SetNextShaderInfo(int shaderInstanceID, int pass)
{
    FrameDebuggerData& d = Data();
    if (!d.capturing || !BeforeSelected(d))
        return;
    Object* shader = Object::IDToPointer(shaderInstanceID);
    d.eventData.shaderName = shader != nullptr ? shader->GetName() : kUnknownShader;
    d.eventData.shaderInstanceID = shaderInstanceID;
    d.eventData.shaderPass = pass;
}

void SetNextShaderKeywords(const ShaderKeywordSet& keywords)
{
    FrameDebuggerData& d = Data();
    if (d.capturing && BeforeSelected(d))
        d.eventData.keywords = keywords;
}

// Walks one section of packed values and returns the position after it, where the next section
// starts. A record is an int16 index, an int16 count and count elements; a negative index ends the
// section, and its 4-byte header is still stepped over. Names come from the record's position, not
// from the index read. With floats 2 and vectors 1, records 0 and 1 are floats, record 2 is a
// vector and the rest are matrices.
const unsigned char* ValueParameterAcquirer::ApplySection(const void* paramArray, int floats, int vectors, int paramCount,
                                                          const unsigned char* buffer)
{
    const GpuProgramParameters::ValueParameter* params = static_cast<const GpuProgramParameters::ValueParameter*>(paramArray);
    // Records come in the parameters' order, floats, vectors, then matrices.
    for (int record = 0;; ++record)
    {
        int16_t index = 0, count = 0;
        memcpy(&index, buffer, 2);
        memcpy(&count, buffer + 2, 2);
        buffer += 4;
        if (index < 0)
            return buffer;
        const bool isFloat = record < floats;
        const bool isVector = !isFloat && record < floats + vectors;
        const size_t elementBytes = isFloat ? 4 : isVector ? 16 : 64;
        // For an array only the first element is kept. Records beyond paramCount are not recorded,
        // yet their bytes must be skipped below, or the next header would be read from the middle
        // of a value. Three vectors take 16 * 3 = 48 bytes.
        if (count > 0 && record < paramCount)
        {
            const Prismel::FastPropertyName name = params[record].name;
            float first[16];
            memcpy(first, buffer, elementBytes);
            if (isFloat)
                m_Properties.AddFloat(name, m_ShaderType, first[0]);
            else if (isVector)
                m_Properties.AddVector(name, m_ShaderType, first);
            else
                m_Properties.AddMatrix(name, m_ShaderType, first);
        }
        buffer += elementBytes * static_cast<size_t>(count > 0 ? count : 0);
    }
}

// Reads the packed buffer in its fixed order: the plain values, one section per constant buffer,
// the int32 texture count, then the texture records. Each step starts where the one before ended,
// so none can be left out.
void SetNextShaderProps(int shaderType, const GpuProgramParameters* params, const unsigned char* buffer)
{
    FrameDebuggerData& d = Data();
    if (!d.capturing || !BeforeSelected(d))
        return;
    ShaderProperties& properties = d.eventData.shaderProperties;
    // The vertex stage starts a new set, so it has to come before the other stages of a draw,
    // whose calls merge into it. This stands before the null test, so a vertex stage without
    // parameters also drops the old values.
    if (shaderType == kShaderVertex)
        properties.Clear();
    if (params == nullptr || buffer == nullptr)
        return;
    ValueParameterAcquirer acquirer(properties, shaderType);
    const GpuProgramParameters::ValueParameterArray& values = params->GetValueParams();
    buffer = acquirer.ApplySection(values.data(), params->GetFloatCount(), params->GetVectorCount(), static_cast<int>(values.size()), buffer);
    for (const GpuProgramParameters::ConstantBuffer& cb : params->GetConstantBuffers())
    {
        // A count of 0 makes ApplySection step over the values without recording them.
        const int paramCount = cb.skipValues ? 0 : static_cast<int>(cb.valueParams.size());
        buffer = acquirer.ApplySection(cb.valueParams.data(), cb.floatCount, cb.vectorCount, paramCount, buffer);
    }
    int32_t textureCount = 0;
    memcpy(&textureCount, buffer, 4);
    buffer += 4;
    const std::vector<GpuProgramParameters::TextureParameter>& textures = params->GetTextureParams();
    for (int32_t i = 0; i < textureCount && static_cast<size_t>(i) < textures.size(); ++i, buffer += sizeof(GfxTextureParam))
    {
        GfxTextureParam record;
        memcpy(&record, buffer, sizeof(record));
        Texture* texture = Texture::FindTextureByID(record.textureID);
        properties.AddTexture(textures[i].name, shaderType, record.textureID, texture != nullptr ? texture->GetName() : nullptr);
    }
}

// Kept for each change up to the selected event, so the state in force there is the one that
// remains, even if it was set several events before. The raster and depth versions work alike.
void UpdateBlendState(const GfxBlendState& state)
{
    if (BeforeSelected(Data()))
        Data().eventData.blendState = state;
}
void UpdateRasterState(const GfxRasterState& state)
{
    if (BeforeSelected(Data()))
        Data().eventData.rasterState = state;
}
void UpdateDepthState(const GfxDepthState& state)
{
    if (BeforeSelected(Data()))
        Data().eventData.depthState = state;
}

void BeginProfilerEvent(const char* name)
{
    FrameDebuggerData& d = Data();
    if (!d.capturing)
        return;
    // Names go on a stack as well as into the path, because a name may itself contain '/' and
    // EndProfilerEvent must remove exactly its length.
    d.profilerEventStack.push_back(name != nullptr ? name : "");
    if (d.profilerEventStack.size() > 1)
        d.profilerEventPath += '/';
    d.profilerEventPath += d.profilerEventStack.back();
}

void EndProfilerEvent()
{
    FrameDebuggerData& d = Data();
    if (!d.capturing || d.profilerEventStack.empty())
        return;
    // Mirrors BeginProfilerEvent, which adds a slash only from the second level on. Ending "Draw"
    // in "Camera/Draw" removes 4 + 1 = 5 of 11 characters and leaves "Camera".
    const size_t removed = d.profilerEventStack.back().size() + (d.profilerEventStack.size() > 1 ? 1 : 0);
    d.profilerEventPath.resize(d.profilerEventPath.size() - removed);
    d.profilerEventStack.pop_back();
}

// The limit is one more than the selected index and is not clamped here; FrameRenderingDone does
// that.
void SetDrawCallLimit(int limit) { Data().drawCallLimit = limit; }
int GetDrawCallLimit() { return Data().drawCallLimit; }
int GetCurrentDrawCallCount() { return Data().currentDrawCallCount; }
int GetFinalDrawCallCount() { return Data().finalDrawCallCount; }
uint32_t GetFrameEventsHash() { return Data().eventsHash; }

void SetRenderTargetDisplayOptions(int target, const Vector4f& channels, float levelMin, float levelMax)
{
    FrameDebuggerData& d = Data();
    d.displayTarget = target;
    d.displayChannels[0] = channels.x;
    d.displayChannels[1] = channels.y;
    d.displayChannels[2] = channels.z;
    d.displayChannels[3] = channels.w;
    d.displayLevelMin = levelMin;
    d.displayLevelMax = levelMax;
}

bool IsRemoteEnabled() { return false; }
int GetRemotePlayerGUID() { return -1; }
bool IsReceivingRemoteFrameEventData() { return false; }
bool IsValidEvent(int index) { return index >= 0 && static_cast<size_t>(index) < Data().lastEvents.size(); }

// The messages.

void HandleDataFromEditor(const void* data, unsigned size, unsigned guid)
{
    ConnectionDataReader reader(data, size);
    int version = 0, command = 0;
    // A payload without its fields is no command.
    if (!reader.Read(version))
        return;
    if (version != kVersion)
    {
        char text[160];
        snprintf(text, sizeof(text), "Incompatible Frame Debugger versions - player version was %d, editor version was %d", int(kVersion), version);
        // The reply goes to the sender's guid, since editorGuid is set only by SetEnabled, and
        // starts with the sender's version in place of kVersion.
        SentFrameDebuggerUnsupportedToEditor(version, text, guid);
        WarningString(text);
        return;
    }
    if (!reader.Read(command))
        return;
    switch (command)
    {
        case kCommandEnable:
            if (IsSupported())
            {
                printf_console("Enabling Frame Debugger\n");
                SetEnabled(true, static_cast<int>(guid));
            }
            else
            {
                const char* reason = "Requires multithreaded rendering to be enabled.";
                SentFrameDebuggerUnsupportedToEditor(version, reason, guid);
                ErrorStringMsg("Failed to enable Frame Debugger: %s", reason);
            }
            break;
        case kCommandDisable:
            printf_console("Disabling Frame Debugger\n");
            SetEnabled(false, -1);
            break;
        case kCommandSetLimit:
        {
            int limit = 0;
            if (!IsLocalEnabled() || !reader.Read(limit))
                break;
            // Below -1 selects nothing more than -1 does; past the frame's
            // events the frame end clamps it to their count.
            limit = std::max(limit, -1);
            printf_console("Changing Frame Debugger Draw Call Limit to %d\n", limit);
            SetDrawCallLimit(limit);
            break;
        }
        case kCommandDisplayOptions:
        {
            int target = 0;
            float values[6];
            if (!IsLocalEnabled() || !reader.Read(target))
                break;
            // All six floats are read before anything is applied, so a message cut short leaves
            // the options as they were.
            for (float& value : values)
                if (!reader.Read(value))
                    return;
            printf_console("Setting Frame Debugger Render Target display options\n");
            SetRenderTargetDisplayOptions(target, Vector4f(values[0], values[1], values[2], values[3]), values[4], values[5]);
            break;
        }
        default:
            break;
    }
}

// Describes the last finished frame. The writer's destructor flushes on return, so bytes is
// complete only after this function has ended. Strings are not aligned here: the path "A/B" makes
// an event of 4 + 3 + 4 = 11 bytes.
void BuildFrameEventsMessage(dynamic_array<uint8_t>& bytes)
{
    const FrameDebuggerData& d = Data();
    ConnectionDataWriter writer(bytes);
    writer.Write(int(kVersion));
    writer.Write(int(kTypeFrameEvents));
    writer.Write(static_cast<unsigned>(d.eventsHash));
    writer.Write(d.drawCallLimit);
    writer.Write(d.finalDrawCallCount);
    writer.Write(static_cast<int>(d.lastEvents.size()));
    for (const FrameDebuggerEvent& event : d.lastEvents)
    {
        writer.WriteString(event.path);
        writer.Write(static_cast<int>(event.type));
    }
}

void WriteShaderProperties(ConnectionDataWriter& writer, const ShaderProperties& properties)
{
    writer.Write(static_cast<int>(properties.floats.size()));
    writer.Write(static_cast<int>(properties.vectors.size()));
    writer.Write(static_cast<int>(properties.matrices.size()));
    writer.Write(static_cast<int>(properties.textures.size()));
    // Common start of the entries: the name padded to 4 bytes, then the stage mask. The name
    // "_Color" takes 4 + 6 bytes and 2 of padding, 12 in all.
    auto head = [&](Prismel::FastPropertyName name, uint32_t mask) {
        writer.WriteString(name.GetName());
        writer.Align();
        writer.Write(static_cast<int>(mask));
    };
    for (const ShaderProperties::FloatInfo& entry : properties.floats)
    {
        head(entry.name, entry.shaderTypeMask);
        writer.Write(entry.value);
    }
    for (const ShaderProperties::VectorInfo& entry : properties.vectors)
    {
        head(entry.name, entry.shaderTypeMask);
        for (int i = 0; i < 4; ++i)
            writer.Write(entry.value[i]);
    }
    for (const ShaderProperties::MatrixInfo& entry : properties.matrices)
    {
        head(entry.name, entry.shaderTypeMask);
        const float* m = entry.value.GetPtr();
        for (int i = 0; i < 16; ++i)
            writer.Write(m[i]);
    }
    for (const ShaderProperties::TextureInfo& entry : properties.textures)
    {
        head(entry.name, entry.shaderTypeMask);
        writer.WriteString(entry.textureName.GetName());
        writer.Align();
    }
}

namespace
{
    // The mesh is looked up by its ID when the message is built: one
    // destroyed since the capture is "<NotAvailable>", never a stale pointer.
    void WriteMesh(ConnectionDataWriter& writer, int meshInstanceID)
    {
        Mesh* mesh = dynamic_pptr_cast<Mesh*>(Object::IDToPointer(meshInstanceID));
        if (mesh == nullptr)
        {
            writer.WriteString(kNotAvailable);
            writer.Align();
            writer.Write(0);
            return;
        }
        writer.WriteString(mesh->GetName());
        writer.Align();
        const uint32_t vertexCount = mesh->GetVertexCount();
        // A vertex count of 0 ends the mesh part: neither positions nor a submesh count follow,
        // here and for a missing mesh.
        if (vertexCount == 0 || mesh->GetTotalIndexCount() == 0 || !mesh->CanAccessFromScript())
        {
            writer.Write(0);
            return;
        }
        // Converted from whatever the position channel stores (zeros when
        // it has none), so the message always keeps its layout.
        std::vector<Vector3f> positions(vertexCount, Vector3f(0, 0, 0));
        mesh->ExtractVertexArray(positions.data());
        writer.Write(static_cast<int>(vertexCount));
        for (const Vector3f& p : positions)
        {
            writer.Write(p.x);
            writer.Write(p.y);
            writer.Write(p.z);
        }
        const uint32_t subMeshes = mesh->GetSubMeshCount();
        writer.Write(static_cast<unsigned>(subMeshes));
        for (uint32_t s = 0; s < subMeshes; ++s)
        {
            const SubMesh& sub = mesh->GetSubMesh(s);
            const uint16_t* indices = mesh->GetSubMeshBuffer16(s);
            // Without an index buffer the submesh is still written, with count 0 and its topology,
            // so the number of submeshes matches.
            const uint32_t count = indices != nullptr ? sub.indexCount : 0;
            writer.Write(static_cast<unsigned>(count));
            writer.Write(static_cast<unsigned>(sub.topology));
            for (uint32_t i = 0; i < count; ++i)
            {
                const uint16_t index = indices[i];
                // Low byte first, whatever the host's order: 0x0102 goes out as 02 01.
                writer.Write(static_cast<unsigned char>(index & 0xFF));
                writer.Write(static_cast<unsigned char>(index >> 8));
            }
        }
    }
}

// Built from lastEventData, as FrameRenderingDone empties eventData for the next frame. No field
// carries a tag, so the order and width of the writes are the format itself and the receiving side
// must match them.
void BuildFrameEventDataMessage(dynamic_array<uint8_t>& bytes)
{
    const FrameDebuggerEventData& e = Data().lastEventData;
    ConnectionDataWriter writer(bytes);
    writer.Write(int(kVersion));
    writer.Write(int(kTypeFrameEventData));
    writer.WriteString(e.renderTargetName);
    writer.WriteString(e.shaderName);
    // One alignment serves both strings: with 5 and 2 characters they take 4 + 5 + 4 + 2 = 15
    // bytes and 1 of padding.
    writer.Align();
    writer.Write(e.eventIndex);
    writer.Write(e.vertexCount);
    writer.Write(e.indexCount);
    writer.Write(e.instanceCount);
    writer.Write(e.shaderPass);
    writer.Write(32);
    for (int i = 0; i < ShaderKeywordSet::kWordCount; ++i)
        writer.Write(static_cast<unsigned>(e.keywords.GetWord(i)));
    writer.Align();
    writer.Write(e.submeshIndex);
    writer.Write(e.rtWidth);
    writer.Write(e.rtHeight);
    writer.Write(e.rtFormat);
    writer.Write(e.rtDimension);
    writer.Write(e.rtCubeFace);
    writer.Write(e.rtCount);
    writer.Write(e.rtHasDepth);
    writer.Align();
    writer.Write(static_cast<unsigned>(e.blendState.renderTargetWriteMask));
    // The casts choose the one-byte overload; a plain int would take 4 bytes. Seven single bytes
    // follow the mask, and Align adds the eighth.
    writer.Write(static_cast<unsigned char>(e.blendState.srcBlend));
    writer.Write(static_cast<unsigned char>(e.blendState.dstBlend));
    writer.Write(static_cast<unsigned char>(e.blendState.srcBlendAlpha));
    writer.Write(static_cast<unsigned char>(e.blendState.dstBlendAlpha));
    writer.Write(static_cast<unsigned char>(e.blendState.blendOp));
    writer.Write(static_cast<unsigned char>(e.blendState.blendOpAlpha));
    writer.Write(e.blendState.alphaToMask != 0);
    writer.Align();
    writer.Write(static_cast<int>(e.rasterState.cullMode));
    writer.Write(static_cast<int>(e.rasterState.depthBias));
    writer.Write(e.rasterState.slopeScaledDepthBias);
    writer.Write(e.depthState.depthWrite != 0);
    writer.Write(static_cast<unsigned char>(e.depthState.depthFunc));
    writer.Align();
    WriteShaderProperties(writer, e.shaderProperties);
    WriteMesh(writer, e.meshInstanceID);
}

void BuildUnsupportedMessage(int version, const char* reason, dynamic_array<uint8_t>& bytes)
{
    ConnectionDataWriter writer(bytes);
    writer.Write(version);
    writer.Write(int(kTypeUnsupported));
    writer.WriteString(reason);
}

// The argument is unused: the hash in the message comes from Data(), so eventsHash must be set
// before the call.
void SendFrameEventsToEditor(unsigned)
{
    printf_console("Sending Frame Debugger frame events to Editor\n");
    dynamic_array<uint8_t> bytes;
    BuildFrameEventsMessage(bytes);
    Send(Data().editorGuid, bytes);
}

// Sends lastEventData whichever index is passed; the index the editor gets is the one stored in
// it.
void SendFrameEventDataToEditor(int)
{
    printf_console("Sending Frame Debugger frame event data to Editor\n");
    dynamic_array<uint8_t> bytes;
    BuildFrameEventDataMessage(bytes);
    Send(Data().editorGuid, bytes);
}

void SentFrameDebuggerUnsupportedToEditor(int version, const char* reason, unsigned guid)
{
    dynamic_array<uint8_t> bytes;
    BuildUnsupportedMessage(version, reason, bytes);
    Send(guid, bytes);
}
}
