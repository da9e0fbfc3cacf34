#pragma once
// The material asset: a shader, values for its properties, enabled shader
// keywords, a render-queue override and shader-tag overrides.
//
// Two forms of the properties: the saved form m_SavedProperties (what files
// store, surviving a change of shader) and the runtime sheet, built from the
// shader's defaults overlaid with the saved values. The runtime sheet lives,
// with the keyword set, two state hashes and the tag overrides, in a
// reference-counted SharedMaterialData that render nodes and jobs hold while
// they draw; the material copies it before any change while anyone else
// holds it (copy on write), so held data never changes under its holder.
//
// A null or unusable shader means the default (error) shader; reads of
// absent properties give neutral values, never an error. Stored materials
// are outside data: unknown names and mistyped entries are kept unused, and
// map sizes are bounded by the bytes the reader has left.
//
// Threads: building, unsharing and writing on the main thread only; reading
// the stored form on the loading thread before the material is shared; jobs
// acquire only already built data (AcquireSharedMaterialDataFromJob).
#include <atomic>
#include <string>
#include <vector>
#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Containers/KorviStr.h"
#include "Runtime/Shaders/KorviPropertySheet.h"
#include "Runtime/Shaders/ShaderKeywordSet.h"
#include "Runtime/Shaders/ShaderPropertySheet.h"
#include "Runtime/Threads/ThreadSharedObject.h"
#include "Runtime/Utilities/vector_map.h"

class Shader;
class Texture;
class ChannelAssigns;
struct ShaderPassContext;
struct GarbageCollectorThreadState;
namespace Prismel { class Pass; class GrabPasses; }
struct SubPrograms;

class SharedMaterialData : public ThreadSharedObject
{
public:
    SharedMaterialData();
    SharedMaterialData(const SharedMaterialData& other);
    ~SharedMaterialData() override {}

    enum { kPropertiesValid = 1 << 0, kHashesDirty = 1 << 1 };
    bool PropertiesValid() const { return (flags & kPropertiesValid) != 0; }
    bool HashesDirty() const { return (flags & kHashesDirty) != 0; }
    // Dirty, or computed before a compile taught some pass property names
    // that the pass values hash must now cover.
    bool HashesStale() const;
    void SetFlag(uint8_t bit, bool on) { flags = on ? static_cast<uint8_t>(flags | bit) : static_cast<uint8_t>(flags & ~bit); }

    Shader* shader = nullptr;
    ShaderPropertySheet properties;
    ShaderKeywordSet keywords;
    uint32_t passValuesHash = 0;
    uint32_t stateKeyHash = 0;
    uint8_t flags = 0;
    // The compiled property-names count the hashes were computed under.
    uint32_t hashedNamesEpoch = 0;
    int ownerInstanceID = 0;
    vector_map<int, int> overrideTags;

    // Test lever: how many times any material recomputed its hashes (the
    // loading thread resets materials it reads while the main thread wakes
    // others).
    static std::atomic<unsigned> s_HashUpdateCount;
};

class Material : public NamedObject
{
    REGISTER_DERIVED_CLASS(Material, NamedObject, 21, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum { kClassVersion = 6 };
    enum { kDefaultLightmapFlags = 5, kEngineInternalHideFlags = 61 };

    Material(const MemLabelId& label, ObjectCreationMode mode);
    ~Material() override;

    void MainThreadCleanup() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void Reset() override;
    size_t GetRuntimeMemorySize() const override;

    static void InitializeClass();
    static void CleanupClass();

    // --- shared data ---
    void UnshareMaterialData();
    void EnsurePropertiesExist();
    void BuildProperties();
    void ClearProperties();
    const ShaderPropertySheet& GetProperties();
    ShaderPropertySheet& GetWritableProperties();
    // One more reference for the caller, who releases it; built with fresh hashes.
    SharedMaterialData* AcquireSharedMaterialData();
    // Null unless the data is built with clean hashes (jobs then take the main-thread path).
    SharedMaterialData* AcquireSharedMaterialDataFromJob() const;
    // Test lever: the current data, not acquired.
    const SharedMaterialData* GetSharedMaterialData() const { return m_SharedData; }

    // --- shader and queue ---
    Shader* GetShader() const;
    PPtr<Shader> GetShaderPPtr() const { return m_Shader; }
    void SetShader(Shader* shader);
    // Only the reference (build tools naming a shader of another file); the
    // runtime data is rebuilt on its next use.
    void SetShaderReference(PPtr<Shader> shader);
    bool ShaderHasErrors() const;
    int GetPassCount() const;
    int GetCustomRenderQueue() const { return m_CustomRenderQueue; }
    void SetCustomRenderQueue(int queue);
    int GetActualRenderQueue() const;
    void SetGlobalIlluminationFlags(uint32_t flags) { m_LightmapFlags = flags; }
    uint32_t GetGlobalIlluminationFlags() const { return m_LightmapFlags; }
    int GetOwner() const { return m_Owner; }

    // --- properties ---
    bool HasProperty(Prismel::FastPropertyName name);
    float GetFloat(Prismel::FastPropertyName name);
    ColorRGBAf GetColor(Prismel::FastPropertyName name);
    const Matrix4x4f& GetMatrix(Prismel::FastPropertyName name);
    Texture* GetTexture(Prismel::FastPropertyName name);
    Vector4f GetTextureScaleAndOffset(Prismel::FastPropertyName name);
    void SetFloat(Prismel::FastPropertyName name, float value);
    void SetColor(Prismel::FastPropertyName name, const ColorRGBAf& color);
    void SetColorIndexed(Prismel::FastPropertyName name, int component, float value);
    void SetMatrix(Prismel::FastPropertyName name, const Matrix4x4f& value);
    void SetTexture(Prismel::FastPropertyName name, Texture* texture);
    void SetTextureScaleAndOffset(Prismel::FastPropertyName name, const Vector2f& scale, const Vector2f& offset);
    void SetTextureScaleAndOffsetIndexed(Prismel::FastPropertyName name, int component, float value);
    void SetFloatArray(Prismel::FastPropertyName name, const float* values, unsigned count);
    void SetVectorArray(Prismel::FastPropertyName name, const Vector4f* values, unsigned count);
    void SetColorArray(Prismel::FastPropertyName name, const ColorRGBAf* values, unsigned count);
    void SetMatrixArray(Prismel::FastPropertyName name, const Matrix4x4f* values, unsigned count);
    void SetComputeBuffer(Prismel::FastPropertyName name, ComputeBufferID id);
    // Every float and vector property of start, interpolated at t towards
    // end's value (0 where end lacks it), written into this material's own
    // data; the hashes are dirtied as by the single setters.
    void LerpProperties(Material& start, Material& end, float t);
    void CopyPropertiesFromMaterial(Material& other);
    void ApplyMaterialPropertyDrawers() {}
    const KorviPropertySheet& GetSavedProperties() const { return m_SavedProperties; }
    // The only write path to the saved form from outside: the material
    // remembers a slot in it (see SetFloat), which an edit may remove. The
    // sheet passed to edit is valid for the call only.
    template<class Edit>
    void EditSavedProperties(Edit&& edit)
    {
        ForgetFloatWrite();
        edit(m_SavedProperties);
    }
    void AddDefaultShaderPropertiesToSavedProperties();

    // --- keywords ---
    void EnableKeyword(const std::string& name);
    void DisableKeyword(const std::string& name);
    bool IsKeywordEnabled(const char* name) const;
    void SetShaderKeywords(const ShaderKeywordSet& set);
    void SetShaderKeywords(const KorviStr& text);
    void SetShaderKeywordNames(const std::vector<std::string>& names);
    void GetShaderKeywordNames(std::vector<std::string>& names) const;
    const KorviStr& GetShaderKeywordsString() const { return m_ShaderKeywords; }
    void BuildShaderKeywordSet();

    // --- tags ---
    void SetOverrideTag(int tag, int value);
    void SetOverrideTag(const std::string& tag, const std::string& value);
    int GetOverrideTag(int tag) const;
    int GetTag(int tag, bool activeOnly) const;
    std::string GetTag(const std::string& tag, bool activeOnly, const std::string& defaultValue) const;

    // --- creation and copies ---
    static Material* CreateMaterial(Shader& shader, int hideFlags, bool = false);
    static Material* CreateMaterial(const Material& source, int hideFlags, bool = false);
    static Material* CreateMaterialFromString(const char* shaderText, int hideFlags, bool = false);
    static Material* GetInstantiatedMaterial(Material* material, Object& owner, bool suppressWarning);
    void CopySettingsFromOther(const Material& other);
    static Material* GetDefault();
    static Material* GetStencilWriteMaterial();
    static Material* GetDefaultDiffuseMaterial();

    // Changes whenever any material's shared data may change, be replaced
    // or dropped, or its custom render queue is set: render nodes kept
    // across frames name material data without holding it while this stands.
    static uint32_t GetChangeEpoch() { return s_ChangeEpoch.load(std::memory_order_relaxed); }

    // --- whole material ---
    uint32_t ComputeCRC() const;
    void MarkDependencies(GarbageCollectorThreadState& state) const;
    static void ResetAllCachedMaterialData(Shader* shader);
    static void ReleaseAllMaterialsPropertySheets();
    void ResetWithShader(Shader* shader);
    void UpdateToNewShader(bool);

    // --- pass set-up and hashes ---
    const ChannelAssigns* SetPassFast(Prismel::Pass* pass, ShaderPassContext& context, Shader* shader, int passIndex, bool = false);
    // Null with an error when the indices name no pass of the shader.
    const ChannelAssigns* SetPassSlow(int passIndex, ShaderPassContext& context, int subShaderIndex, bool = false);
    void UpdateHashes();
    void UpdateHashesIfNeeded();
    void UpdateHashesOnPropertyChange(Prismel::FastPropertyName name);

private:
    // Scripts write one property many times in a row. The last float name
    // written is remembered with its saved-form slot (null when not saved)
    // once a write found that the name leaves the hashes alone, so the next
    // write of it skips the saved-form lookup and the hash filter. It holds
    // while the filter generation is unchanged and the properties are built;
    // everything that removes saved entries, rebuilds or clears the
    // properties, or changes the shader they were built for forgets it.
    struct RememberedFloatWrite
    {
        int nameIndex = -1;
        uint32_t filterGeneration = 0;
        float* savedValue = nullptr;
    };
    void ForgetFloatWrite() { m_LastFloatWrite.nameIndex = -1; }
    void SetFloatAndRemember(Prismel::FastPropertyName name, float value);

    static void CreateDefaultMaterial();
    void CreateSharedDataIfNeeded();
    void DidModifyShaderKeywordSet();
    void SetArrayProperty(Prismel::FastPropertyName name, int type, const void* values, unsigned elementSize, unsigned count);
    // Main thread, when the shader resolves and has a runtime shader.
    Shader* GetShaderWithRuntime() const;

    PPtr<Shader> m_Shader;
    int m_CustomRenderQueue = -1;
    int m_Owner = 0;
    KorviPropertySheet m_SavedProperties;
    KorviStr m_ShaderKeywords;
    uint32_t m_LightmapFlags = kDefaultLightmapFlags;
    SharedMaterialData* m_SharedData = nullptr;
    RememberedFloatWrite m_LastFloatWrite;

    static void NoteChange() { s_ChangeEpoch.fetch_add(1, std::memory_order_relaxed); }
    friend void InvalidateStateHashesOnMaterialsWithShader(Shader* shader);
    static std::atomic<uint32_t> s_ChangeEpoch;
    static Material* s_DefaultMaterial;
    static Material* s_StencilWriteMaterial;
    static Material* s_DefaultDiffuseMaterial;
};

// Applies a pass with already acquired data; the context's keywords as they are.
const ChannelAssigns* ApplyMaterialPassWithCache(const SharedMaterialData& data, ShaderPassContext& context, Shader* shader, Prismel::Pass* pass,
    int passIndex, bool, const Prismel::GrabPasses* grabPasses, SubPrograms* chosenPrograms);
// The same with the data's keywords added to the context's for the call.
const ChannelAssigns* ApplyMaterialPassAndKeywordsWithCache(const SharedMaterialData& data, ShaderPassContext& context, Shader* shader,
    Prismel::Pass* pass, int passIndex, bool, const Prismel::GrabPasses* grabPasses, SubPrograms* chosenPrograms);

// Renderers reach their materials' shared data through this (registered at
// the class's initialisation, removed at its cleanup).
void RegisterMaterialAccessForRenderers(bool on);
