/*
 * Keeps a material in two forms and moves values between them. The saved maps and the keyword text
 * are what gets stored; the sheet, keyword set and hashes in a reference-counted
 * SharedMaterialData are what drawing reads. BuildProperties makes the second from the first by
 * laying saved values over the shader's defaults, and setters then write to both. Snapshots may
 * hold the shared block, so a writer first takes a private copy through UnshareMaterialData. A
 * write marks the hashes dirty only when a hash may read that name, and they are recomputed on the
 * next pass set-up or snapshot.
 */
#include "Runtime/Shaders/Material.h"
#include <algorithm>
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Graphics/Substance/ProceduralMaterial.h"
#include "Runtime/Graphics/Texture.h"
#include "Runtime/Misc/GarbageCollectSharedAssets.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/IntShader.h"
#include "Runtime/Shaders/ShaderImpl/Pass.h"
#include "Runtime/Shaders/ShaderImpl/ShaderTags.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Utilities/CRC.h"
#include "Runtime/Utilities/LogAssert.h"

std::atomic<unsigned> SharedMaterialData::s_HashUpdateCount{0};
std::atomic<uint32_t> Material::s_ChangeEpoch{0};
Material* Material::s_DefaultMaterial = nullptr;
Material* Material::s_StencilWriteMaterial = nullptr;
Material* Material::s_DefaultDiffuseMaterial = nullptr;

namespace
{
    const ProfilerInformation gSetPassFastMarker("Material.SetPassFast");

    // Reset and awake as objects made from code get them.
    Material* CreateMaterialObject()
    {
        Material* material = static_cast<Material*>(Object::Produce(Material::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        if (material == nullptr)
            return nullptr;
        // Reset comes before the awake step: it sets up the shared data and clears the saved maps,
        // and the awake step then builds from that state. With no default shader yet, Reset stops
        // early and the object still ends up with a shared data block, but no built sheet.
        material->Reset();
        material->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
        return material;
    }

    void ForEachMaterial(void (*function)(Material&, void*), void* userData)
    {
        // The objects are gathered before the first call, so the function may change a material
        // freely but must not destroy one that is still waiting in the list.
        dynamic_array<Object*> materials(kMemTempAlloc);
        Object::FindObjectsOfType(Material::GetClassIDStatic(), materials);
        for (Object* o : materials)
            function(*static_cast<Material*>(o), userData);
    }

    Material* FindOrCreateInternalMaterial(const char* shaderName)
    {
        Shader* shader = nullptr;
        if (ScriptMapper* mapper = GetScriptMapperPtr())
            shader = mapper->FindShader(shaderName);
        // An unknown name falls back to the default shader. When there is none either, the result
        // is null, the caller's static pointer stays null, and the next request tries again.
        if (shader == nullptr)
            shader = Shader::GetDefault();
        return shader != nullptr ? Material::CreateMaterial(*shader, Material::kEngineInternalHideFlags) : nullptr;
    }

    Vector4f ToVector(const ColorRGBAf& c) { return Vector4f(c.r, c.g, c.b, c.a); }

    // The quick part of UpdateHashesOnPropertyChange, inline in the hot
    // setters: false when the write can leave the hashes alone (no built
    // properties, no runtime shader, or a name the shader's filter rules out).
    inline bool WriteMayDirtyHashes(const SharedMaterialData* data, Prismel::FastPropertyName name)
    {
        // Without built properties there is nothing to mark: the build that has to come before any
        // use calls UpdateHashes itself.
        if (data == nullptr || !data->PropertiesValid() || data->shader == nullptr)
            return false;
        const Prismel::IntShader* runtime = data->shader->GetRuntimeShader();
        return runtime != nullptr && runtime->MayAffectMaterialHashes(name);
    }
}

// --- shared data ---

SharedMaterialData::SharedMaterialData() : properties(kMemMaterial)
{
}

// The base is default-constructed on purpose, so the copy starts with a reference count of its own
// and not the source's. Hashes, flags and the names epoch are taken over, so a copy of up-to-date
// data needs no new hashing until something is written to it.
SharedMaterialData::SharedMaterialData(const SharedMaterialData& other)
    : ThreadSharedObject(), shader(other.shader), properties(kMemMaterial, other.properties), keywords(other.keywords),
      passValuesHash(other.passValuesHash), stateKeyHash(other.stateKeyHash), flags(other.flags),
      hashedNamesEpoch(other.hashedNamesEpoch), ownerInstanceID(other.ownerInstanceID),
      overrideTags(other.overrideTags)
{
}

bool SharedMaterialData::HashesStale() const
{
    // The epoch test catches a change that no setter sees: when the set of property names used by
    // compiled programs has moved on, hashes taken under the older epoch may lack a name, so they
    // count as stale without any material having been visited.
    return HashesDirty() || hashedNamesEpoch != Prismel::GetCompiledPropertyNamesEpoch();
}

Material::Material(const MemLabelId& label, ObjectCreationMode mode) : NamedObject(label, mode)
{
}

// Gives up this material's reference and no more. A snapshot that took its own reference keeps the
// block alive beyond the material.
Material::~Material()
{
    NoteChange();
    if (m_SharedData != nullptr)
        m_SharedData->Release();
    m_SharedData = nullptr;
}

void Material::MainThreadCleanup()
{
    NoteChange();
    ForgetFloatWrite();
    if (m_SharedData != nullptr)
    {
        // The flag is cleared on the block itself, without a private copy first. The pointer is
        // set to null after the release, so the destructor does not release a second time.
        m_SharedData->SetFlag(SharedMaterialData::kPropertiesValid, false);
        m_SharedData->Release();
        m_SharedData = nullptr;
    }
    // The three statics do not own their materials. Each is cleared here when its material goes
    // away, or the getters would hand out a dangling pointer; the two lazy getters then make a new
    // one on the next call.
    if (s_DefaultMaterial == this)
        s_DefaultMaterial = nullptr;
    if (s_StencilWriteMaterial == this)
        s_StencilWriteMaterial = nullptr;
    if (s_DefaultDiffuseMaterial == this)
        s_DefaultDiffuseMaterial = nullptr;
}

void Material::CreateSharedDataIfNeeded()
{
    if (m_SharedData != nullptr)
        return;
    NoteChange();
    m_SharedData = new SharedMaterialData();
}

void Material::UnshareMaterialData()
{
    // Every change of the data comes through here first, shared or not.
    NoteChange();
    // Copy on write. A count of 1 means this material is the sole holder and may write in place.
    // With a count of 2, the material and one snapshot, the copy starts at 1 and the old block
    // drops to 1, unchanged for the snapshot. References into the sheet taken before this call may
    // point to the old block afterwards.
    if (m_SharedData == nullptr || m_SharedData->GetRefCount() == 1)
        return;
    SharedMaterialData* copy = new SharedMaterialData(*m_SharedData);
    m_SharedData->Release();
    m_SharedData = copy;
}

// Builds on demand. It may leave the sheet unbuilt, and even the shared data null, when no shader
// with a runtime form is found, which is why callers that dereference the data call
// CreateSharedDataIfNeeded next.
void Material::EnsurePropertiesExist()
{
    if (m_SharedData == nullptr || !m_SharedData->PropertiesValid() || m_SharedData->shader == nullptr)
        BuildProperties();
}

Shader* Material::GetShader() const
{
    Shader* shader = m_Shader;
    return shader != nullptr ? shader : Shader::GetDefault();
}

// The fallback to the default shader covers a reference that yields no shader. A shader that
// exists but has no runtime form gives null here, not the default one, and callers treat that as
// having nothing to build or draw with.
Shader* Material::GetShaderWithRuntime() const
{
    Shader* shader = GetShader();
    return shader != nullptr && shader->GetRuntimeShader() != nullptr ? shader : nullptr;
}

// Rebuilds the sheet as shader defaults overlaid with saved values. If the shader declares a float
// with default 0.5 and 0.8 is saved, the sheet gets 0.8 and the saved value stays; if nothing is
// saved, both end at 0.5. Values that live in the sheet alone do not survive this.
void Material::BuildProperties()
{
    Shader* shader = GetShaderWithRuntime();
    if (shader == nullptr)
        return;
    ForgetFloatWrite();
    CreateSharedDataIfNeeded();
    UnshareMaterialData();
    ShaderPropertySheet& properties = m_SharedData->properties;
    if (const ShaderPropertySheet* defaults = shader->GetRuntimeShader()->GetDefaultProperties())
    {
        properties.CopyFrom(*defaults);
        // Setters update a saved entry only if it exists, so this step is what makes the shader's
        // declared floats, colours and textures storable. It precedes the assignment below, which
        // then finds an entry for each of them.
        m_SavedProperties.AddNewPrismelProps(*defaults);
    }
    else
        properties.Clear(false);
    m_SavedProperties.AssignDefinedPropertiesTo(properties);
    m_SharedData->shader = shader;
    // Must be set before UpdateHashes, which leaves both hashes at zero for a sheet that is not
    // marked valid.
    m_SharedData->SetFlag(SharedMaterialData::kPropertiesValid, true);
    m_SharedData->ownerInstanceID = GetInstanceID();
    UpdateHashes();
}

// Drops the built sheet but not the saved maps, so the next EnsurePropertiesExist can restore the
// saved values. The shader pointer in the shared data also stays.
void Material::ClearProperties()
{
    ForgetFloatWrite();
    if (m_SharedData == nullptr)
        return;
    UnshareMaterialData();
    m_SharedData->properties.Clear(false);
    m_SharedData->SetFlag(SharedMaterialData::kPropertiesValid, false);
}

const ShaderPropertySheet& Material::GetProperties()
{
    EnsurePropertiesExist();
    // The build may have done nothing for want of a runtime shader. The caller then gets the sheet
    // of a new or cleared block rather than a null dereference.
    CreateSharedDataIfNeeded();
    return m_SharedData->properties;
}

// For code about to write. The build comes first, since it would overwrite a value written
// earlier, and the private copy last, so that no snapshot sees the write. The hashes are not
// touched here: the caller has to report the name to UpdateHashesOnPropertyChange afterwards.
ShaderPropertySheet& Material::GetWritableProperties()
{
    EnsurePropertiesExist();
    CreateSharedDataIfNeeded();
    UnshareMaterialData();
    return m_SharedData->properties;
}

// The caller owns the added reference and must release it. Hashes are brought up to date before
// the block is handed out, and as long as the reference is held, the material's next write goes to
// a copy.
SharedMaterialData* Material::AcquireSharedMaterialData()
{
    EnsurePropertiesExist();
    CreateSharedDataIfNeeded();
    UpdateHashesIfNeeded();
    m_SharedData->AddRef();
    return m_SharedData;
}

SharedMaterialData* Material::AcquireSharedMaterialDataFromJob() const
{
    // Builds and hashes nothing, because both would change the material. Null tells the caller
    // that the data is not ready and has to be prepared through AcquireSharedMaterialData.
    SharedMaterialData* data = m_SharedData;
    if (data == nullptr || !data->PropertiesValid() || data->HashesDirty())
        return nullptr;
    data->AddRef();
    return data;
}

// --- shader and queue ---

bool Material::ShaderHasErrors() const
{
    Shader* shader = GetShader();
    return shader == nullptr || !shader->IsSupported();
}

int Material::GetPassCount() const
{
    Shader* shader = GetShaderWithRuntime();
    // The count is tested first because a shader without sub-shaders has no active one to ask.
    if (shader == nullptr || shader->GetRuntimeShader()->GetSubShaderCount() == 0)
        return 0;
    return shader->GetRuntimeShader()->GetActiveSubShader().GetValidPassCount();
}

void Material::SetCustomRenderQueue(int queue)
{
    if (m_CustomRenderQueue != queue)
        NoteChange();
    m_CustomRenderQueue = queue;
}

// A negative custom value means the shader decides. For example, 3000 is returned as it is, 0 is
// also a valid override, and -1 gives the shader's queue, or the default queue when there is no
// runtime shader.
int Material::GetActualRenderQueue() const
{
    if (m_CustomRenderQueue >= 0)
        return m_CustomRenderQueue;
    Shader* shader = GetShaderWithRuntime();
    return shader != nullptr ? shader->GetRuntimeShader()->GetRenderQueue() : Prismel::IntShader::kDefaultRenderQueue;
}

void Material::SetShader(Shader* shader)
{
    m_Shader = PPtr<Shader>(shader);
    UpdateToNewShader(false);
}

// Stores the reference without resolving it and leaves queue, tags and keywords alone, unlike
// SetShader. The sheet is only cleared, so the build for the new shader waits until the properties
// are next needed.
void Material::SetShaderReference(PPtr<Shader> shader)
{
    m_Shader = shader;
    ClearProperties();
}

// The queue and the RenderType override belong to the previous shader's use and are dropped, while
// the saved maps stay, so values carry over wherever the new shader declares the same name and
// type. Keywords are parsed before the build because the hashes computed at its end read them.
void Material::UpdateToNewShader(bool)
{
    ForgetFloatWrite();
    NoteChange();
    m_CustomRenderQueue = -1;
    SetOverrideTag(std::string("RenderType"), std::string());
    BuildShaderKeywordSet();
    BuildProperties();
}

void Material::ResetWithShader(Shader* shader)
{
    // Clearing the saved maps is what sets this apart from a shader change: the following build
    // finds no old values and refills them from the shader's defaults. The remembered float slot
    // points into those maps and has to go first.
    ForgetFloatWrite();
    CreateSharedDataIfNeeded();
    ClearProperties();
    m_SavedProperties.Clear();
    UnshareMaterialData();
    m_SharedData->shader = shader;
    if (shader == nullptr && Shader::GetDefault() == nullptr)
        return;
    UpdateToNewShader(true);
}

void Material::Reset()
{
    Super::Reset();
    Shader* shader = m_Shader;
    ResetWithShader(shader);
}

// Turns freshly read fields into drawable state. The old sheet is cleared explicitly because
// BuildProperties returns early without a runtime shader, and would otherwise leave values from
// before the load marked as valid.
void Material::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    CreateSharedDataIfNeeded();
    BuildShaderKeywordSet();
    ClearProperties();
    BuildProperties();
}

size_t Material::GetRuntimeMemorySize() const
{
    // A block shared with others is counted in full here, so sums over several holders can exceed
    // the memory really in use.
    size_t size = Super::GetRuntimeMemorySize();
    if (m_SharedData != nullptr && m_SharedData->PropertiesValid())
        size += m_SharedData->properties.GetSerializeSize() + sizeof(ShaderPropertySheet);
    return size;
}

// --- properties ---

bool Material::HasProperty(Prismel::FastPropertyName name)
{
    return GetProperties().HasProperty(name);
}

// A name that is missing, or present with another type, gives 0. The value is read back through
// the sheet's sRGB accessor, the counterpart of the conversion that the sheet makes for properties
// marked sRGB.
float Material::GetFloat(Prismel::FastPropertyName name)
{
    const ShaderPropertySheet& sheet = GetProperties();
    const int index = sheet.FindPropertyIndex(name, ShaderPropertySheet::kPropertyFloat);
    return index >= 0 ? sheet.GetFloatValueInsRGBSpace(index) : 0.0f;
}

ColorRGBAf Material::GetColor(Prismel::FastPropertyName name)
{
    const ShaderPropertySheet& sheet = GetProperties();
    const int index = sheet.FindPropertyIndex(name, ShaderPropertySheet::kPropertyVector);
    return index >= 0 ? sheet.GetVectorValueInsRGBSpace(index) : ColorRGBAf(0, 0, 0, 0);
}

// Returns a reference into the sheet, or to a shared identity matrix when the name is missing.
// Copy the result before writing to the material, since a write may replace or rearrange the
// storage behind it.
const Matrix4x4f& Material::GetMatrix(Prismel::FastPropertyName name)
{
    static const Matrix4x4f kIdentity = [] { Matrix4x4f m; m.SetIdentity(); return m; }();
    const ShaderPropertySheet& sheet = GetProperties();
    const int offset = sheet.FindPropertyOffset(name, ShaderPropertySheet::kPropertyMatrix);
    return offset >= 0 ? sheet.GetValueAt<Matrix4x4f>(offset) : kIdentity;
}

Texture* Material::GetTexture(Prismel::FastPropertyName name)
{
    // The answer comes from the saved map, which holds the object reference. The build has to run
    // first because it adds the shader's declared textures to that map.
    EnsurePropertiesExist();
    auto it = m_SavedProperties.m_TexEnvs.find(name);
    return it != m_SavedProperties.m_TexEnvs.end() ? static_cast<Texture*>(it->second.m_Texture) : nullptr;
}

Vector4f Material::GetTextureScaleAndOffset(Prismel::FastPropertyName name)
{
    const ShaderPropertySheet& sheet = GetProperties();
    const int index = sheet.FindPropertyIndex(name, ShaderPropertySheet::kPropertyTexture);
    // The built sheet is asked first, then the saved entry, and last the neutral placement. The
    // result packs scale in x and y and offset in z and w, so 1, 1, 0, 0 leaves coordinates
    // unchanged.
    if (index >= 0)
        return sheet.GetTextureScaleOffsetAt(sheet.GetPropertyOffset(index));
    auto it = m_SavedProperties.m_TexEnvs.find(name);
    if (it != m_SavedProperties.m_TexEnvs.end())
        return Vector4f(it->second.m_Scale.x, it->second.m_Scale.y, it->second.m_Offset.x, it->second.m_Offset.y);
    return Vector4f(1, 1, 0, 0);
}

void Material::SetFloat(Prismel::FastPropertyName name, float value)
{
    // The remembered name: built, unshared data, and a filter that cannot
    // have widened since the write that found the name hash-free.
    SharedMaterialData* data = m_SharedData;
    // Repeated writes of one name skip the map lookup and the hash check. A count of 1 means no
    // snapshot can see the write, and an equal filter generation means the name is still known not
    // to affect the hashes. If any condition fails, the full path runs and sets up the record
    // again.
    if (name.index == m_LastFloatWrite.nameIndex && data != nullptr && data->PropertiesValid() && data->shader != nullptr &&
        data->GetRefCount() == 1 && m_LastFloatWrite.filterGeneration == Prismel::GetHashFilterGeneration())
    {
        // Points at the value inside the saved map's node. Insertions into a std::map do not move
        // nodes, but clearing or assigning the map destroys them, so code that does either calls
        // ForgetFloatWrite. Null means the name has no saved entry.
        if (m_LastFloatWrite.savedValue != nullptr)
            *m_LastFloatWrite.savedValue = value;
        data->properties.SetFloat(name, value);
        return;
    }
    SetFloatAndRemember(name, value);
}

void Material::SetFloatAndRemember(Prismel::FastPropertyName name, float value)
{
    ForgetFloatWrite();
    // Read first: a filter rebuilt during this write leaves the record stale.
    const uint32_t generation = Prismel::GetHashFilterGeneration();
    // A build during this write may add the name to the saved form; the
    // slot is remembered only when the properties were built before.
    const bool built = m_SharedData != nullptr && m_SharedData->PropertiesValid() && m_SharedData->shader != nullptr;
    auto it = m_SavedProperties.m_Floats.find(name);
    float* saved = it != m_SavedProperties.m_Floats.end() ? &it->second : nullptr;
    // Saved before the sheet is touched, because GetWritableProperties may build, and a build
    // copies saved values over the sheet. Changing 0.2 to 0.7 on an unbuilt material thus builds
    // with 0.7 already in place.
    if (saved != nullptr)
        *saved = value;
    GetWritableProperties().SetFloat(name, value);
    // Only a name that the filter rules out is remembered. One that may affect the hashes must go
    // through the check on every write, so the record stays empty for it.
    if (WriteMayDirtyHashes(m_SharedData, name))
        UpdateHashesOnPropertyChange(name);
    else if (built && m_SharedData->PropertiesValid())
    {
        m_LastFloatWrite.nameIndex = name.index;
        m_LastFloatWrite.filterGeneration = generation;
        m_LastFloatWrite.savedValue = saved;
    }
}

void Material::SetColor(Prismel::FastPropertyName name, const ColorRGBAf& color)
{
    auto it = m_SavedProperties.m_Colors.find(name);
    // The saved entry keeps the colour as given. Names without an entry reach the sheet alone and
    // are not added to the saved form here.
    if (it != m_SavedProperties.m_Colors.end())
        it->second = color;
    GetWritableProperties().SetVector(name, ToVector(color));
    if (WriteMayDirtyHashes(m_SharedData, name))
        UpdateHashesOnPropertyChange(name);
}

void Material::SetColorIndexed(Prismel::FastPropertyName name, int component, float value)
{
    // The check guards the raw index into the colour's four floats below. An out-of-range
    // component leaves the saved value, the sheet and the hashes untouched.
    if (component < 0 || component > 3)
        return;
    auto it = m_SavedProperties.m_Colors.find(name);
    if (it != m_SavedProperties.m_Colors.end())
        it->second.GetPtr()[component] = value;
    GetWritableProperties().SetVectorIndexed(name, component, value, Vector4f(0, 0, 0, 0), ShaderPropertySheet::kSetFlagNone);
    UpdateHashesOnPropertyChange(name);
}

void Material::SetMatrix(Prismel::FastPropertyName name, const Matrix4x4f& value)
{
    GetWritableProperties().SetMatrix(name, value);
    UpdateHashesOnPropertyChange(name);
}

void Material::SetTexture(Prismel::FastPropertyName name, Texture* texture)
{
    auto it = m_SavedProperties.m_TexEnvs.find(name);
    if (it != m_SavedProperties.m_TexEnvs.end())
        it->second.m_Texture = PPtr<Texture>(texture);
    // Without a runtime shader there is no sheet to build, so only the saved entry changes; a
    // later build picks the texture up from there.
    if (GetShaderWithRuntime() != nullptr)
        GetWritableProperties().SetTexture(name, texture);
    UpdateHashesOnPropertyChange(name);
}

void Material::SetTextureScaleAndOffset(Prismel::FastPropertyName name, const Vector2f& scale, const Vector2f& offset)
{
    auto it = m_SavedProperties.m_TexEnvs.find(name);
    if (it != m_SavedProperties.m_TexEnvs.end())
    {
        it->second.m_Scale = scale;
        it->second.m_Offset = offset;
    }
    GetWritableProperties().SetTextureScaleAndOffset(name, scale, offset);
    UpdateHashesOnPropertyChange(name);
}

void Material::SetTextureScaleAndOffsetIndexed(Prismel::FastPropertyName name, int component, float value)
{
    if (component < 0 || component > 3)
        return;
    auto it = m_SavedProperties.m_TexEnvs.find(name);
    if (it != m_SavedProperties.m_TexEnvs.end())
    {
        // Same component order as the packed vector: 0 and 1 are the scale, 2 and 3 the offset.
        // Component 2 with value 0.25 changes the x offset and nothing else.
        float* values[4] = { &it->second.m_Scale.x, &it->second.m_Scale.y, &it->second.m_Offset.x, &it->second.m_Offset.y };
        *values[component] = value;
    }
    GetWritableProperties().SetTextureScaleAndOffsetIndexed(name, component, value);
    UpdateHashesOnPropertyChange(name);
}

// Type and element size have to describe the same element, as in the typed wrappers below. Arrays,
// like matrices and buffers, go to the sheet alone, so a shader change or any other rebuild loses
// them and the caller has to set them again.
void Material::SetArrayProperty(Prismel::FastPropertyName name, int type, const void* values, unsigned elementSize, unsigned count)
{
    GetWritableProperties().SetArrayProperty(name, static_cast<ShaderPropertySheet::PropertyType>(type), values, elementSize, count);
    UpdateHashesOnPropertyChange(name);
}

void Material::SetFloatArray(Prismel::FastPropertyName name, const float* values, unsigned count)
{
    SetArrayProperty(name, ShaderPropertySheet::kPropertyFloat, values, sizeof(float), count);
}

void Material::SetVectorArray(Prismel::FastPropertyName name, const Vector4f* values, unsigned count)
{
    SetArrayProperty(name, ShaderPropertySheet::kPropertyVector, values, sizeof(Vector4f), count);
}

void Material::SetColorArray(Prismel::FastPropertyName name, const ColorRGBAf* values, unsigned count)
{
    SetArrayProperty(name, ShaderPropertySheet::kPropertyVector, values, sizeof(ColorRGBAf), count);
}

void Material::SetMatrixArray(Prismel::FastPropertyName name, const Matrix4x4f* values, unsigned count)
{
    SetArrayProperty(name, ShaderPropertySheet::kPropertyMatrix, values, sizeof(Matrix4x4f), count);
}

void Material::SetComputeBuffer(Prismel::FastPropertyName name, ComputeBufferID id)
{
    GetWritableProperties().SetComputeBuffer(name, id);
    UpdateHashesOnPropertyChange(name);
}

void Material::LerpProperties(Material& start, Material& end, float t)
{
    start.EnsurePropertiesExist();
    end.EnsurePropertiesExist();
    // Taken before the source references: if start or end is this same material, they then refer
    // to the private copy and not to the block it replaced. The blended values go to the sheet
    // only; the saved maps keep theirs.
    ShaderPropertySheet& properties = GetWritableProperties();
    const ShaderPropertySheet& from = start.GetProperties();
    properties.LerpProperties(from, end.GetProperties(), t);
    // The names written are start's floats and vectors: any of them may drive
    // a render state or the shadow caster.
    const ShaderPropertySheet::PropertyType written[] = {ShaderPropertySheet::kPropertyFloat, ShaderPropertySheet::kPropertyVector};
    for (ShaderPropertySheet::PropertyType type : written)
    {
        const int first = from.GetTypeStart(type);
        // One dirty flag covers both hashes, so the loop ends at the first name that sets it.
        for (int i = first; i < first + from.GetTypeCount(type) && !m_SharedData->HashesDirty(); i++)
            UpdateHashesOnPropertyChange(from.GetPropertyName(i));
    }
}

void Material::CopyPropertiesFromMaterial(Material& other)
{
    ForgetFloatWrite();
    m_SavedProperties = other.m_SavedProperties;
    const ShaderPropertySheet& source = other.GetProperties();
    CreateSharedDataIfNeeded();
    UnshareMaterialData();
    m_SharedData->properties.CopyFrom(source);
    // Set before CopySettingsFromOther, which calls EnsurePropertiesExist. An invalid flag there
    // would start a rebuild and replace the values just copied.
    m_SharedData->SetFlag(SharedMaterialData::kPropertiesValid, true);
    CopySettingsFromOther(other);
    UnshareMaterialData();
    // The whole sheet was replaced, so the hashes are marked without checking names. The
    // material's own shader reference is not changed by this copy.
    m_SharedData->SetFlag(SharedMaterialData::kHashesDirty, true);
}

void Material::AddDefaultShaderPropertiesToSavedProperties()
{
    ForgetFloatWrite();
    // A built sheet means BuildProperties has already added the shader's defaults to the saved
    // maps, so there is nothing left to add.
    if (m_SharedData != nullptr && m_SharedData->PropertiesValid())
        return;
    // Only the material's own shader: the default one would add its properties to every file.
    Shader* shader = m_Shader;
    if (shader == nullptr || shader->GetRuntimeShader() == nullptr)
        return;
    if (const ShaderPropertySheet* defaults = shader->GetRuntimeShader()->GetDefaultProperties())
        m_SavedProperties.AddNewPrismelProps(*defaults);
}

// --- keywords ---

void Material::EnableKeyword(const std::string& name)
{
    CreateSharedDataIfNeeded();
    UnshareMaterialData();
    const ShaderKeyword k = keywords::Create(name.c_str());
    // Enabling a keyword that is already on changes neither the text nor the hashes, so repeated
    // calls cause no rehash.
    if (m_SharedData->keywords.IsEnabled(k))
        return;
    m_SharedData->keywords.Enable(k);
    DidModifyShaderKeywordSet();
}

void Material::DisableKeyword(const std::string& name)
{
    CreateSharedDataIfNeeded();
    UnshareMaterialData();
    const ShaderKeyword k = keywords::Create(name.c_str());
    if (!m_SharedData->keywords.IsEnabled(k))
        return;
    m_SharedData->keywords.Disable(k);
    DidModifyShaderKeywordSet();
}

bool Material::IsKeywordEnabled(const char* name) const
{
    return m_SharedData != nullptr && m_SharedData->keywords.IsEnabled(keywords::Create(name));
}

void Material::SetShaderKeywords(const ShaderKeywordSet& set)
{
    CreateSharedDataIfNeeded();
    UnshareMaterialData();
    if (m_SharedData->keywords == set)
        return;
    m_SharedData->keywords = set;
    DidModifyShaderKeywordSet();
}

// Texts are compared as sets, not as strings: one that lists the current keywords in another order
// leaves the material as it is.
void Material::SetShaderKeywords(const KorviStr& text)
{
    ShaderKeywordSet set;
    keywords::StringToKeywordSet(text, set);
    SetShaderKeywords(set);
}

void Material::SetShaderKeywordNames(const std::vector<std::string>& names)
{
    KorviStr text;
    keywords::KeywordNamesToString(names, text);
    SetShaderKeywords(text);
}

void Material::GetShaderKeywordNames(std::vector<std::string>& names) const
{
    names.clear();
    if (m_SharedData != nullptr)
        keywords::KeywordSetToKeywordNames(m_SharedData->keywords, names);
}

// Writes the set back to the stored text. BuildShaderKeywordSet rebuilds the set from that text on
// awake and on a shader change, so without this step the change would be lost there. The hashes
// become dirty because the shadow caster's hash depends on the keywords.
void Material::DidModifyShaderKeywordSet()
{
    keywords::KeywordSetToString(m_SharedData->keywords, m_ShaderKeywords);
    UnshareMaterialData();
    m_SharedData->SetFlag(SharedMaterialData::kHashesDirty, true);
}

void Material::BuildShaderKeywordSet()
{
    CreateSharedDataIfNeeded();
    UnshareMaterialData();
    // The set is emptied first, so keywords no longer in the text disappear. The hashes are not
    // marked here; both callers run BuildProperties afterwards, which computes them for a material
    // it can build.
    m_SharedData->keywords.Reset();
    keywords::StringToKeywordSet(m_ShaderKeywords, m_SharedData->keywords);
}

// --- tags ---

void Material::SetOverrideTag(int tag, int value)
{
    CreateSharedDataIfNeeded();
    UnshareMaterialData();
    vector_map<int, int>& tags = m_SharedData->overrideTags;
    // A negative value removes the override, after which GetTag falls through to the shader's tag.
    // The text overload passes -1 for an empty value, so setting RenderType to an empty string
    // erases its entry.
    if (value < 0)
    {
        auto it = tags.find(tag);
        if (it != tags.end())
            tags.erase(it);
        return;
    }
    tags[tag] = value;
}

void Material::SetOverrideTag(const std::string& tag, const std::string& value)
{
    SetOverrideTag(shadertag::GetShaderTagID(tag.c_str()), value.empty() ? -1 : shadertag::GetShaderTagID(value.c_str()));
}

int Material::GetOverrideTag(int tag) const
{
    if (m_SharedData == nullptr)
        return -1;
    auto it = m_SharedData->overrideTags.find(tag);
    return it != m_SharedData->overrideTags.end() ? it->second : -1;
}

int Material::GetTag(int tag, bool activeOnly) const
{
    // The material's own override wins over the shader's tag. With neither, the result is -1,
    // which the text overload turns into its default value.
    const int value = GetOverrideTag(tag);
    if (value >= 0)
        return value;
    Shader* shader = GetShaderWithRuntime();
    return shader != nullptr ? shader->GetRuntimeShader()->GetTag(tag, activeOnly) : -1;
}

std::string Material::GetTag(const std::string& tag, bool activeOnly, const std::string& defaultValue) const
{
    const int value = GetTag(shadertag::GetShaderTagID(tag.c_str()), activeOnly);
    return value < 0 ? defaultValue : std::string(shadertag::GetShaderTagName(value));
}

// --- creation and copies ---

Material* Material::CreateMaterial(Shader& shader, int hideFlags, bool)
{
    Material* material = CreateMaterialObject();
    if (material == nullptr)
        return nullptr;
    material->SetHideFlags(hideFlags);
    material->SetName(shader.GetName());
    material->CreateSharedDataIfNeeded();
    material->UnshareMaterialData();
    material->m_Shader = PPtr<Shader>(&shader);
    // Set by hand in case the build below returns early: the data then still names the shader, and
    // ResetAllCachedMaterialData can find this material through it.
    material->m_SharedData->shader = &shader;
    material->BuildProperties();
    return material;
}

Material* Material::CreateMaterial(const Material& source, int hideFlags, bool)
{
    Material* material = CreateMaterialObject();
    if (material == nullptr)
        return nullptr;
    material->SetHideFlags(hideFlags);
    material->SetName(source.GetName());
    material->CreateSharedDataIfNeeded();
    material->UnshareMaterialData();
    material->m_Shader = source.m_Shader;
    material->m_SharedData->shader = source.GetShader();
    material->m_SavedProperties.AddNewSerializedProps(source.m_SavedProperties);
    material->BuildProperties();
    // Comes after the build and brings over keywords, queue, lightmap flags and tags. Differing
    // keywords mark the hashes dirty again, so those computed by the build are not used with the
    // wrong set.
    material->CopySettingsFromOther(source);
    return material;
}

Material* Material::CreateMaterialFromString(const char* shaderText, int hideFlags, bool)
{
    Shader* shader = static_cast<Shader*>(Object::Produce(Shader::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    if (shader == nullptr)
        return nullptr;
    shader->Reset();
    shader->SetHideFlags(hideFlags);
    // The text has to be in place before the awake step that follows. A null text is treated as an
    // empty one.
    shader->SetScript(core::string(shaderText != nullptr ? shaderText : ""));
    shader->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    return CreateMaterial(*shader, hideFlags);
}

Material* Material::GetInstantiatedMaterial(Material* material, Object& owner, bool suppressWarning)
{
    if (material == nullptr)
        material = GetDefaultDiffuseMaterial();
    if (material == nullptr)
        return nullptr;
    // An instance that already belongs to the owner is returned as it is. With an owner of
    // identifier 42, the first call makes a copy marked 42, and passing that copy in again gives
    // the same object. The caller therefore has to keep the result, or each call makes another
    // copy.
    if (material->m_Owner == owner.GetInstanceID())
        return material;
    if (!suppressWarning && !IsWorldPlaying())
        DebugStringToFile("Instantiating material due to calling renderer.material during edit mode. This will leak materials into the scene. "
                          "You most likely want to use renderer.sharedMaterial instead.", 0, __FILE__, __LINE__, kError, owner.GetInstanceID());
    // Building the source first means the copied block below is already valid, and the instance
    // starts from the source's sheet, including values that exist only there.
    material->EnsurePropertiesExist();
    // A procedural material's instance shares its outputs and package.
    Material* copy = material->GetClassID() == ProceduralMaterial::GetClassIDStatic() ? static_cast<ProceduralMaterial*>(material)->Clone()
                                                                                      : CreateMaterialObject();
    if (copy == nullptr)
        return nullptr;
    copy->SetName((std::string(material->GetName()) + " (Instance)").c_str());
    copy->m_Shader = material->m_Shader;
    copy->m_Owner = owner.GetInstanceID();
    // Creation gave the object a block of its own. That reference is released before the pointer
    // is replaced, or the block would leak.
    if (copy->m_SharedData != nullptr)
        copy->m_SharedData->Release();
    copy->m_SharedData = material->m_SharedData != nullptr ? new SharedMaterialData(*material->m_SharedData) : new SharedMaterialData();
    copy->m_SharedData->ownerInstanceID = copy->GetInstanceID();
    copy->CopySettingsFromOther(*material);
    // The assignment that follows discards the map nodes a remembered float slot could point into.
    copy->ForgetFloatWrite();
    copy->m_SavedProperties = material->m_SavedProperties;
    return copy;
}

void Material::CopySettingsFromOther(const Material& other)
{
    EnsurePropertiesExist();
    m_ShaderKeywords = other.m_ShaderKeywords;
    NoteChange();
    m_CustomRenderQueue = other.m_CustomRenderQueue;
    m_LightmapFlags = other.m_LightmapFlags;
    CreateSharedDataIfNeeded();
    UnshareMaterialData();
    if (other.m_SharedData != nullptr)
    {
        // Compared before the assignment below, after which the two sets would be equal and the
        // need for new hashes could no longer be seen.
        if (m_SharedData->keywords != other.m_SharedData->keywords)
            m_SharedData->SetFlag(SharedMaterialData::kHashesDirty, true);
        m_SharedData->keywords = other.m_SharedData->keywords;
        m_SharedData->overrideTags = other.m_SharedData->overrideTags;
    }
}

// Does not create anything: null until CreateDefaultMaterial has run and again after cleanup,
// unlike the two getters below, which create on first use.
Material* Material::GetDefault()
{
    return s_DefaultMaterial;
}

Material* Material::GetStencilWriteMaterial()
{
    if (s_StencilWriteMaterial == nullptr)
        s_StencilWriteMaterial = FindOrCreateInternalMaterial("Hidden/Internal-StencilWrite");
    return s_StencilWriteMaterial;
}

Material* Material::GetDefaultDiffuseMaterial()
{
    if (s_DefaultDiffuseMaterial == nullptr)
        s_DefaultDiffuseMaterial = FindOrCreateInternalMaterial("Standard");
    return s_DefaultDiffuseMaterial;
}

void Material::CreateDefaultMaterial()
{
    if (s_DefaultMaterial != nullptr)
        return;
    s_DefaultMaterial = CreateMaterialObject();
    if (s_DefaultMaterial != nullptr)
        s_DefaultMaterial->SetHideFlags(kEngineInternalHideFlags);
}

void Material::InitializeClass()
{
    // The default material is not made here but from the callback, once engine graphics are
    // initialised. CreateDefaultMaterial does nothing if one already exists, so the callback may
    // fire more than once.
    GlobalCallbacks::Get().initializedEngineGraphics.Register(&Material::CreateDefaultMaterial);
    RegisterMaterialAccessForRenderers(true);
}

void Material::CleanupClass()
{
    RegisterMaterialAccessForRenderers(false);
    GlobalCallbacks::Get().initializedEngineGraphics.Unregister(&Material::CreateDefaultMaterial);
    // The pointers are forgotten, not destroyed; the material objects themselves are not released
    // here.
    s_DefaultMaterial = nullptr;
    s_StencilWriteMaterial = nullptr;
    s_DefaultDiffuseMaterial = nullptr;
}

// --- whole material ---

uint32_t Material::ComputeCRC() const
{
    uint32_t crc = CRCBegin();
    // The checksum covers the shader, the keywords and the saved properties, but not the queue,
    // tags, lightmap flags or values held in the sheet alone. It feeds instance identifiers and
    // name indices, which depend on the running process, so compare results within one run and do
    // not store them.
    const int32_t shaderID = m_Shader.GetInstanceID();
    crc = CRCFeed(crc, &shaderID, sizeof(shaderID));
    ShaderKeywordSet keywordSet;
    if (m_SharedData != nullptr)
        keywordSet = m_SharedData->keywords;
    crc = CRCFeed(crc, keywordSet.GetWords(), sizeof(uint32_t) * ShaderKeywordSet::kWordCount);
    for (const auto& entry : m_SavedProperties.m_TexEnvs)
    {
        const int32_t textureID = entry.second.m_Texture.GetInstanceID();
        crc = CRCFeed(crc, &entry.first.index, 4);
        crc = CRCFeed(crc, &entry.second.m_Scale, 8);
        crc = CRCFeed(crc, &entry.second.m_Offset, 8);
        crc = CRCFeed(crc, &textureID, 4);
    }
    for (const auto& entry : m_SavedProperties.m_Floats)
    {
        crc = CRCFeed(crc, &entry.first.index, 4);
        crc = CRCFeed(crc, &entry.second, 4);
    }
    for (const auto& entry : m_SavedProperties.m_Colors)
    {
        crc = CRCFeed(crc, &entry.first.index, 4);
        crc = CRCFeed(crc, entry.second.GetPtr(), 16);
    }
    return CRCDone(crc);
}

// Reports the shader and the saved textures by instance identifier, so the collector keeps what
// the material refers to in its stored form.
void Material::MarkDependencies(GarbageCollectorThreadState& state) const
{
    MarkInstanceIDAsRoot(m_Shader.GetInstanceID(), state);
    for (const auto& entry : m_SavedProperties.m_TexEnvs)
        MarkInstanceIDAsRoot(entry.second.m_Texture.GetInstanceID(), state);
}

void Material::ResetAllCachedMaterialData(Shader* shader)
{
    ForEachMaterial([](Material& material, void* userData) {
        Shader* target = static_cast<Shader*>(userData);
        SharedMaterialData* data = material.m_SharedData;
        if (data == nullptr)
            return;
        // Null asks every material to rebuild; a shader only its own
        // materials, which must not keep pointing at it: those built for it,
        // and those naming it that could not be built for it yet (it had no
        // runtime form when it was given them).
        const bool builtForTarget = target != nullptr && data->shader == target;
        // With a target of identifier 7, a material is kept if its data was built for that shader
        // or its reference names 7; others are skipped. The reference is compared by identifier
        // and does not have to resolve to a loaded object.
        if (target != nullptr && !builtForTarget && material.m_Shader.GetInstanceID() != target->GetInstanceID())
            return;
        material.ForgetFloatWrite();
        material.UnshareMaterialData();
        data = material.m_SharedData;
        // Replaced at once, since the target may be about to go away and setters read this pointer
        // without resolving the reference again. The cleared valid flag makes the next use
        // rebuild.
        if (builtForTarget)
            data->shader = Shader::GetDefaultOrNull();
        data->SetFlag(SharedMaterialData::kPropertiesValid, false);
        data->SetFlag(SharedMaterialData::kHashesDirty, true);
    }, shader);
}

// A lighter step than ResetAllCachedMaterialData: the sheet and its values stay valid, and the
// hashes are recomputed when a pass or snapshot next needs them.
void InvalidateStateHashesOnMaterialsWithShader(Shader* shader)
{
    if (shader == nullptr)
        return;
    ForEachMaterial([](Material& material, void* userData) {
        if (material.m_SharedData == nullptr || material.m_Shader.GetInstanceID() != static_cast<Shader*>(userData)->GetInstanceID())
            return;
        material.ForgetFloatWrite();
        material.UnshareMaterialData();
        material.m_SharedData->SetFlag(SharedMaterialData::kHashesDirty, true);
    }, shader);
}

void Material::ReleaseAllMaterialsPropertySheets()
{
    // The saved maps remain, so each material builds its sheet again on next use.
    ForEachMaterial([](Material& material, void*) { material.ClearProperties(); }, nullptr);
}

// --- hashes ---

void Material::UpdateHashes()
{
    CreateSharedDataIfNeeded();
    UnshareMaterialData();
    SharedMaterialData& data = *m_SharedData;
    SharedMaterialData::s_HashUpdateCount.fetch_add(1, std::memory_order_relaxed);
    // Flag, epoch and both hashes are settled before the early return. A material that cannot be
    // hashed yet therefore ends with zeros and does not count as stale until something marks it or
    // the epoch moves.
    data.SetFlag(SharedMaterialData::kHashesDirty, false);
    data.hashedNamesEpoch = Prismel::GetCompiledPropertyNamesEpoch();
    data.passValuesHash = 0;
    data.stateKeyHash = 0;
    Shader* shader = GetShaderWithRuntime();
    if (shader == nullptr || !data.PropertiesValid() || g_SharedPassContext == nullptr)
        return;
    Prismel::IntShader& runtime = *shader->GetRuntimeShader();
    const ShaderPropertySheet* global = &g_SharedPassContext->properties;
    int casterIndex = 0;
    // Only the shadow caster in use contributes to this hash. A shader without one leaves it at 0.
    if (Prismel::Pass* caster = shader->GetShadowCasterPassToUse(shader->GetActiveSubShaderIndex(), casterIndex))
        data.passValuesHash = caster->ComputePassValuesHash(data.keywords, &data.properties, *g_SharedPassContext, shader);
    // Covers the values of the properties that drive render states. State blocks are then created
    // under this key, and pass set-up hands the same key to ApplyPass, so key and blocks must come
    // from the same values.
    data.stateKeyHash = Prismel::ComputeStateBlockValuesHash(runtime.GetPropsAffectingStateBlocks(), &data.properties, global);
    runtime.CreateStateBlocksForKey(data.stateKeyHash, &data.properties, global);
    // After the hash, whose selection may itself have compiled the caster.
    data.hashedNamesEpoch = Prismel::GetCompiledPropertyNamesEpoch();
}

// Deferring the work to this point means that ten writes to a state property cost one hash
// computation, not ten.
void Material::UpdateHashesIfNeeded()
{
    if (m_SharedData != nullptr && m_SharedData->HashesStale())
        UpdateHashes();
}

// Called after a write to decide whether the hashes still hold. It only marks them;
// UpdateHashesIfNeeded does the computing later.
void Material::UpdateHashesOnPropertyChange(Prismel::FastPropertyName name)
{
    // Built properties name the shader they were built for (every shader
    // change rebuilds or clears them), so no reference is resolved per write.
    if (m_SharedData == nullptr || !m_SharedData->PropertiesValid())
        return;
    Shader* shader = m_SharedData->shader;
    if (shader == nullptr || shader->GetRuntimeShader() == nullptr)
        return;
    // Most writes are of names no hash reads: the shader's filter rules them
    // out before the caster and state-list lookups.
    if (!shader->GetRuntimeShader()->MayAffectMaterialHashes(name))
        return;
    UnshareMaterialData();
    int casterIndex = 0;
    if (const Prismel::Pass* caster = shader->GetShadowCasterPassToUse(shader->GetActiveSubShaderIndex(), casterIndex))
    {
        const std::vector<uint32_t>& read = caster->GetPropertyNames().names();
        // The binary search relies on the caster's name list being sorted ascending as unsigned
        // numbers. The state list further down is searched linearly and needs no order.
        if (std::binary_search(read.begin(), read.end(), static_cast<uint32_t>(name.index)))
        {
            m_SharedData->SetFlag(SharedMaterialData::kHashesDirty, true);
            return;
        }
    }
    const std::vector<int32_t>& stateProps = shader->GetRuntimeShader()->GetPropsAffectingStateBlocks();
    if (std::find(stateProps.begin(), stateProps.end(), name.index) != stateProps.end())
        m_SharedData->SetFlag(SharedMaterialData::kHashesDirty, true);
}

// --- pass set-up ---

const ChannelAssigns* ApplyMaterialPassWithCache(const SharedMaterialData& data, ShaderPassContext& context, Shader* shader, Prismel::Pass* pass,
    int passIndex, bool, const Prismel::GrabPasses* grabPasses, SubPrograms* chosenPrograms)
{
    SubPrograms chosen;
    // The state key must match the current properties, so callers bring the hashes up to date
    // before they pass the data in.
    const ChannelAssigns* channels = pass->ApplyPass(data.stateKeyHash, &data.properties, context, shader, passIndex,
        const_cast<Prismel::GrabPasses*>(grabPasses), &chosen);
    if (chosenPrograms != nullptr)
        *chosenPrograms = chosen;
    return channels;
}

const ChannelAssigns* ApplyMaterialPassAndKeywordsWithCache(const SharedMaterialData& data, ShaderPassContext& context, Shader* shader,
    Prismel::Pass* pass, int passIndex, bool flag, const Prismel::GrabPasses* grabPasses, SubPrograms* chosenPrograms)
{
    const ShaderKeywordSet saved = context.keywords;
    // The context serves later draws too, so the material's keywords are added for this pass only.
    // If the context has A and the material has B, the pass sees both, and afterwards the context
    // holds A alone.
    context.keywords.Union(data.keywords);
    const ChannelAssigns* channels = ApplyMaterialPassWithCache(data, context, shader, pass, passIndex, flag, grabPasses, chosenPrograms);
    context.keywords = saved;
    return channels;
}

// Properties are built before the hashes are checked, since hashes of an unbuilt sheet are zero.
// The pass, shader and index are used without checks and have to belong together; SetPassSlow is
// the variant that looks them up and validates them.
const ChannelAssigns* Material::SetPassFast(Prismel::Pass* pass, ShaderPassContext& context, Shader* shader, int passIndex, bool flag)
{
    PROFILER_AUTO(gSetPassFastMarker, this);
    EnsurePropertiesExist();
    CreateSharedDataIfNeeded();
    UpdateHashesIfNeeded();
    return ApplyMaterialPassAndKeywordsWithCache(*m_SharedData, context, shader, pass, passIndex, flag, nullptr, nullptr);
}

const ChannelAssigns* Material::SetPassSlow(int passIndex, ShaderPassContext& context, int subShaderIndex, bool flag)
{
    Shader* shader = GetShaderWithRuntime();
    if (shader == nullptr)
    {
        ErrorStringObject("Material has no shader to set a pass of", this);
        return nullptr;
    }
    Prismel::IntShader& runtime = *shader->GetRuntimeShader();
    // Tested left to right, so the pass count is read only for a sub-shader that exists. With
    // three valid passes, indices 0 to 2 are accepted, and 3 is reported and gives null.
    if (subShaderIndex < 0 || subShaderIndex >= runtime.GetSubShaderCount() || passIndex < 0 ||
        passIndex >= runtime.GetSubShader(subShaderIndex).GetValidPassCount())
    {
        ErrorStringMsg("Material '%s': shader '%s' has no pass %d in sub-shader %d", GetName(), shader->GetName(), passIndex, subShaderIndex);
        return nullptr;
    }
    return SetPassFast(runtime.GetSubShader(subShaderIndex).GetPass(passIndex), context, shader, passIndex, flag);
}

// --- stored form ---

template<class TransferFunction>
void Material::Transfer(TransferFunction& transfer)
{
    // A material that was never built would otherwise be written without the shader's default
    // values.
    if (transfer.IsWriting())
        AddDefaultShaderPropertiesToSavedProperties();
    Super::Transfer(transfer);
    transfer.SetVersion(kClassVersion);
    // Reading and writing run through the same calls, so their order is also the order of the
    // fields in the stored data.
    transfer.Transfer(m_Shader, "m_Shader");
    transfer.Transfer(m_ShaderKeywords, "m_ShaderKeywords");
    transfer.Transfer(m_LightmapFlags, "m_LightmapFlags");
    transfer.Transfer(m_CustomRenderQueue, "m_CustomRenderQueue");
    // Tag overrides are stored as texts, ordered by the tag's text.
    std::map<std::string, std::string> stringTagMap;
    // Tag identifiers are looked up by text at run time, so the texts are written and turned back
    // into identifiers on reading.
    if (transfer.IsWriting() && m_SharedData != nullptr)
        for (const auto& tag : m_SharedData->overrideTags)
            stringTagMap[shadertag::GetShaderTagName(tag.first)] = shadertag::GetShaderTagName(tag.second);
    transfer.Transfer(stringTagMap, "stringTagMap");
    if (transfer.IsReading())
    {
        // Reading may happen before the object has been awakened, when no shared data exists yet.
        // The sheet and keyword set are not rebuilt here; AwakeFromLoad does that from the fields
        // read.
        CreateSharedDataIfNeeded();
        UnshareMaterialData();
        for (const auto& tag : stringTagMap)
            m_SharedData->overrideTags[shadertag::GetShaderTagID(tag.first.c_str())] = shadertag::GetShaderTagID(tag.second.c_str());
    }
    // Reading refills the saved maps, a remapper rewrites them in place.
    ForgetFloatWrite();
    transfer.Transfer(m_SavedProperties, "m_SavedProperties");
}

IMPLEMENT_OBJECT_SERIALIZE(Material)
// Procedural materials transfer these fields first.
template void Material::Transfer(StreamedBinaryWrite<false>& transfer);
// The template body is defined in this source file, so code elsewhere that calls Transfer needs
// the matching instantiation here to link.
template void Material::Transfer(StreamedBinaryRead<false>& transfer);
template void Material::Transfer(StreamedBinaryRead<true>& transfer);
template void Material::Transfer(RemapPPtrTransfer& transfer);
template void Material::Transfer(ProxyTransfer& transfer);
template void Material::Transfer(SafeBinaryRead& transfer);

void RegisterClass_Material()
{
    RegisterInitializeClassCallback(Material::GetClassIDStatic(), &Material::RegisterClass, &Material::InitializeClass, nullptr,
        &Material::CleanupClass);
}
