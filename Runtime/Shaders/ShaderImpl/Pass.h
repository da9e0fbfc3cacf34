#pragma once
// One pass of a sub-shader: its render state and programs, its tags and the
// light mode and options derived from them. A grab pass draws nothing and
// copies the screen into a texture; a use-pass is a by-name reference that
// construction resolves and is never drawn. Reference counted without
// atomics (passes are shared between a shader and its fallback users on
// the loading and main threads, never concurrently).
#include <cstdint>
#include <map>
#include <string>
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/ShaderImpl/ShaderState.h"

class ShaderErrors;

namespace Prismel
{
class GrabPasses;
struct ParserPass;
struct ParserGrabPass;

enum { kPassLightModeCount = 13 };
extern const char* const kPassLightModeTypeNames[kPassLightModeCount];
enum PassLightMode
{
    kLightModeAlways = 0, kLightModeVertex, kLightModeVertexLM, kLightModeVertexLMRGBM, kLightModeForwardBase, kLightModeForwardAdd,
    kLightModePrepassBase, kLightModePrepassFinal, kLightModeShadowCaster, kLightModeShadowCollector, kLightModeDeferred, kLightModeMeta,
    kLightModeMotionVectors
};
// The render-path kind each light mode serves (-1 none).
int GetLightModePathKind(int lightMode);

class Pass;
// Test lever: called at the start of every ApplyPass with the context the
// pass is applied in (null removes it). Main thread.
typedef void (*ApplyPassObserver)(const Pass& pass, const ShaderPassContext& context, const Shader* shader, int passIndex);
void SetApplyPassObserver(ApplyPassObserver observer);

typedef std::map<int, int> ShaderTagMap;

class Pass
{
public:
    enum PassType { kPassNormal = 0, kPassUse = 1, kPassGrab = 2 };
    enum { kOptionSoftVegetation = 1, kOptionOnlyDirectional = 2 };

    explicit Pass(PassType type);
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;

    void Retain() { m_RefCount++; }
    void Release();

    void SetupPassOptions();
    bool IsPassSupported() const;
    // A grab pass sets its texture in context: through grabPasses when the
    // render loop prepared it, else grabbing at once.
    const ChannelAssigns* ApplyPass(uint32_t stateKey, const ShaderPropertySheet* properties, ShaderPassContext& context, const Shader* shader,
        int passIndex, GrabPasses* grabPasses, SubPrograms* out);
    uint32_t ComputePassValuesHash(const ShaderKeywordSet& keywords, const ShaderPropertySheet* properties, const ShaderPassContext& context,
        const Shader* shader);

    // Null when the device has no deferred path and the pass asks for it.
    static Pass* CreateFromParsedPass(const ParserPass& parsed, ShaderErrors& errors, const Shader* shader);
    static Pass* CreateFromParsedPass(const ParserGrabPass& parsed);

    ShaderState& GetState() { return m_State; }
    const ShaderState& GetState() const { return m_State; }
    PassType GetPassType() const { return m_Type; }
    const std::string& GetName() const { return m_Name; }
    void SetName(const std::string& name) { m_Name = name; }
    int GetLightMode() const { return m_LightMode; }
    int GetPassOptions() const { return m_Options; }
    ShaderTagMap& GetTags() { return m_Tags; }
    const ShaderTagMap& GetTags() const { return m_Tags; }
    // The value tag id of tag, or -1.
    int GetTag(int tag) const;
    // Its LightMode tag names the shadow caster (whether or not the light
    // mode was derived yet).
    bool IsShadowCasterPass() const;
    // The user properties this pass's programs read, sorted by name index.
    const PropertyNamesSet& GetPropertyNames() const { return m_PropertyNames; }
    FastPropertyName GetGrabTextureName() const { return m_GrabTextureName; }
    void SetGrabTextureName(FastPropertyName name) { m_GrabTextureName = name; }

    // Through Release only.
    ~Pass();

private:
    friend class SubShader;

    ShaderState m_State;
    std::string m_Name;
    PassType m_Type;
    int m_LightMode = 0;
    int m_Options = 0;
    ShaderTagMap m_Tags;
    FastPropertyName m_GrabTextureName;
    // The user properties this pass's programs read.
    PropertyNamesSet m_PropertyNames;
    int m_RefCount = 1;
};
}
