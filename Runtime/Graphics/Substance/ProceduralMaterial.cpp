/*
 * Keeps a procedural material's inputs, flags and output textures and answers queries on them
 * without generating pixels. Stored data enters through Transfer; AwakeFromLoad then stamps the
 * owner ID, and AwakeDependencies binds m_Data.m_Outputs index by index to m_Textures. Queries by
 * input name go through FindSubstanceInput into m_Data.m_Inputs, while the value setters end in a
 * check that refuses the change. Clone builds a second material around the same textures and
 * package, and relies on waking it before its flags are copied.
 */
#include "Runtime/Graphics/Substance/ProceduralMaterial.h"
#include <cstdio>
#include <cstdlib>
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/Graphics/Substance/ProceduralPreset.h"
#include "Runtime/Graphics/Substance/ProceduralVisibleIfEvaluator.h"
#include "Runtime/Graphics/Substance/SubstanceArchive.h"
#include "Runtime/Math/FloatConversion.h"
#include "Runtime/Scripting/ScriptingBindingFrame.h"
#include "Runtime/Serialize/SerializeTraitsHash128.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"

bool IsSubstanceSupported()
{
    return false;
}

int GetSubstanceTextureFormat(int outputFormat, bool)
{
    (void)outputFormat;
    return kTexFormatRGBA32;
}

ProceduralMaterial::ProceduralMaterial(const MemLabelId& label, ObjectCreationMode mode)
    : Material(label, mode), m_Width(kDefaultSize), m_Height(kDefaultSize), m_GenerateMipmaps(true),
      m_AnimationUpdateRate(kDefaultAnimationUpdateRate), m_LastAnimationTime(0.0f)
{
}

ProceduralMaterial::~ProceduralMaterial()
{
}

void ProceduralMaterial::MainThreadCleanup()
{
    Material::MainThreadCleanup();
    Clean();
}

void ProceduralMaterial::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Material::AwakeFromLoad(mode);
    // Transfer does not store the owner ID, so it is filled in at each awake. Clone relies on this
    // too: it copies m_Data field by field and leaves the clone's own ID in place.
    m_Data.m_OwnerInstanceID = GetInstanceID();
    AwakeDependencies(false);
}

// Makes m_Outputs parallel to m_Textures: output i describes texture i. The material is flagged
// broken when there are no textures or when one does not resolve. The flag is only set here, never
// cleared, so a later successful call does not undo it.
void ProceduralMaterial::AwakeDependencies(bool)
{
    if (m_Textures.empty())
    {
        m_Data.m_Flags |= ProceduralMaterialData::kBrokenFlag;
        return;
    }
    m_Data.m_Outputs.resize(m_Textures.size());
    for (size_t i = 0; i < m_Textures.size(); i++)
    {
        ProceduralTexture* texture = dynamic_pptr_cast<ProceduralTexture*>(m_Textures[i]);
        if (texture == nullptr)
        {
            // The first unresolved reference ends the walk. With three textures and the second
            // missing, output 0 is filled and owned, output 1 is reset to defaults, and texture 2
            // is neither copied nor given an owner.
            m_Textures[i] = PPtr<ProceduralTexture>();
            m_Data.m_Outputs[i] = ProceduralTextureData();
            m_Data.m_Flags |= ProceduralMaterialData::kBrokenFlag;
            return;
        }
        m_Data.m_Outputs[i].CopyFromTexture(texture);
        // Textures can be shared with a clone, so the owner passed last is the material that was
        // awakened last.
        texture->SetOwner(this);
    }
}

// Copies chosen fields into a newly produced object and returns null when it cannot be produced.
// The grayscale map and the last animation time are not copied, so the clone starts with its own.
ProceduralMaterial* ProceduralMaterial::Clone()
{
    ProceduralMaterial* clone =
        static_cast<ProceduralMaterial*>(Object::Produce(ProceduralMaterial::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    if (clone == nullptr)
        return nullptr;
    clone->Reset();
    // The clone has no textures yet, so this awake flags it broken. That is harmless only because
    // the flags are overwritten from the source further down; keep that assignment after this
    // call.
    clone->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    clone->m_SubstancePackage = m_SubstancePackage;
    clone->m_Data.m_PrototypeName = m_Data.m_PrototypeName;
    clone->m_Width = m_Width;
    clone->m_Height = m_Height;
    clone->m_GenerateMipmaps = m_GenerateMipmaps;
    clone->m_Textures = m_Textures;
    // Source and clone share their outputs: each clone renames them once more.
    for (const PPtr<ProceduralTexture>& reference : m_Textures)
        if (ProceduralTexture* texture = dynamic_pptr_cast<ProceduralTexture*>(reference))
            texture->SetName((std::string(texture->GetName()) + " (Clone)").c_str());
    clone->m_AnimationUpdateRate = m_AnimationUpdateRate;
    clone->m_Data.m_Inputs = m_Data.m_Inputs;
    // Replaces the whole flag word, which also drops the broken flag left by the awake above. The
    // not-rebuilt flag stays until RebuildClone clears it.
    clone->m_Data.m_Flags = (m_Data.m_Flags & ~uint32_t(ProceduralMaterialData::kClearedInClonesFlag)) | ProceduralMaterialData::kCloneFlag |
                            ProceduralMaterialData::kCloneNotRebuiltFlag;
    clone->m_Data.SetArchiveData(m_Data.GetArchiveData());
    clone->m_Data.m_LoadingBehavior = m_Data.m_LoadingBehavior;
    clone->m_Data.m_Hash = m_Data.m_Hash;
    // Second awake, now with textures, which fills m_Outputs and takes over ownership. It needs
    // m_Textures and the final flags in place. For a frozen source it is skipped and the clone's
    // m_Outputs stays empty.
    if ((m_Data.m_Flags & ProceduralMaterialData::kFrozenFlag) == 0)
        clone->AwakeDependencies(false);
    return clone;
}

ProceduralMaterial* ProceduralMaterial::CloneMaterialForExport(bool keepAlphaSources)
{
    ProceduralMaterial* clone = Clone();
    if (clone == nullptr)
        return nullptr;
    // Walks the clone's outputs, so a clone of a frozen material, which has none, passes through
    // with no texture changed.
    for (ProceduralTextureData& output : clone->m_Data.m_Outputs)
        if (ProceduralTexture* texture = output.GetProceduralTexture())
        {
            texture->GetProceduralData().m_TextureFormatInUse = kTexFormatRGBA32;
            if (!keepAlphaSources)
                texture->ResetAlphaSource();
        }
    clone->m_Data.m_Flags |= ProceduralMaterialData::kReadableFlag;
    clone->RebuildClone();
    clone->RebuildTexturesImmediately();
    return clone;
}

// Takes over new data but keeps the current input values. They are matched by position, not by
// name: with 3 old and 5 new inputs, the first 3 keep their old values and the last 2 take those
// from data.
void ProceduralMaterial::SetData(const ProceduralMaterialData& data)
{
    // A copy, not a reference, because CopyFromData works on the very m_Data that holds these
    // inputs.
    const ProceduralMaterialData::Inputs kept = m_Data.m_Inputs;
    m_Data.CopyFromData(data);
    for (size_t i = 0; i < kept.size() && i < m_Data.m_Inputs.size(); i++)
        m_Data.m_Inputs[i].value = kept[i].value;
    m_Data.SyncMaterial(*this);
}

SubstanceInput* ProceduralMaterial::FindSubstanceInput(const KorviStr& name)
{
    // Reuses the const search. Casting const away is valid because this overload runs on a
    // non-const object. The result points into m_Inputs, so it must not be kept across a change of
    // that vector.
    return const_cast<SubstanceInput*>(static_cast<const ProceduralMaterial*>(this)->FindSubstanceInput(name));
}

const SubstanceInput* ProceduralMaterial::FindSubstanceInput(const KorviStr& name) const
{
    // Names are searched to the end before labels are looked at. If input 0 has the label "Size"
    // and input 3 the name "Size", input 3 is found.
    for (const SubstanceInput& input : m_Data.m_Inputs)
        if (input.name == name)
            return &input;
    for (const SubstanceInput& input : m_Data.m_Inputs)
        if (input.label == name)
            return &input;
    return nullptr;
}

// Reads the first component whatever the input's type. A missing input also gives 0, so
// HasSubstanceProperty is needed to tell the two apart.
float ProceduralMaterial::GetSubstanceFloat(const KorviStr& name) const
{
    const SubstanceInput* input = FindSubstanceInput(name);
    return input != nullptr ? input->value.scalar[0] : 0.0f;
}

bool ProceduralMaterial::GetSubstanceBoolean(const KorviStr& name) const
{
    const SubstanceInput* input = FindSubstanceInput(name);
    // The comparison is strict: exactly 0.5 is false, and so is NaN.
    return input != nullptr && input->value.scalar[0] > 0.5f;
}

Vector4f ProceduralMaterial::GetSubstanceVector(const KorviStr& name) const
{
    const SubstanceInput* input = FindSubstanceInput(name);
    if (input == nullptr)
        return Vector4f(0, 0, 0, 0);
    return Vector4f(input->value.scalar[0], input->value.scalar[1], input->value.scalar[2], input->value.scalar[3]);
}

ColorRGBAf ProceduralMaterial::GetSubstanceColor(const KorviStr& name) const
{
    const Vector4f v = GetSubstanceVector(name);
    // Components map x, y, z, w to r, g, b, a. A missing input therefore gives black with zero
    // alpha.
    return ColorRGBAf(v.x, v.y, v.z, v.w);
}

// Returns a position in enumValues, not the stored value. With enum values 10, 20, 30 and a stored
// 20.0 the result is 1. The result is -1 both for a missing input and for a value that is not in
// the list.
int ProceduralMaterial::GetSubstanceEnum(const KorviStr& name) const
{
    const SubstanceInput* input = FindSubstanceInput(name);
    if (input == nullptr)
        return -1;
    // Stored values may be NaN or huge: the conversion saturates.
    const int value = SaturatingFloatToInt<int>(input->value.scalar[0]);
    for (size_t i = 0; i < input->enumValues.size(); i++)
        if (input->enumValues[i].value == value)
            return int(i);
    return -1;
}

Texture2D* ProceduralMaterial::GetSubstanceTexture(const KorviStr& name) const
{
    const SubstanceInput* input = FindSubstanceInput(name);
    if (input == nullptr || input->internalType != kSubstanceInternalTypeImage)
        return nullptr;
    return dynamic_pptr_cast<Texture2D*>(input->value.texture);
}

bool ProceduralMaterial::HasNonVoidImageInput() const
{
    // This tests type, while GetSubstanceTexture tests internalType. An image input whose texture
    // does not resolve does not count.
    for (const SubstanceInput& input : m_Data.m_Inputs)
        if (input.type == kSubstanceInputTypeTexture && dynamic_pptr_cast<Texture2D*>(input.value.texture) != nullptr)
            return true;
    return false;
}

std::vector<std::string> ProceduralMaterial::GetSubstanceProperties() const
{
    std::vector<std::string> names;
    for (const SubstanceInput& input : m_Data.m_Inputs)
        names.push_back(input.name);
    return names;
}

bool ProceduralMaterial::IsSubstancePropertyCached(const KorviStr& name) const
{
    const SubstanceInput* input = FindSubstanceInput(name);
    return input != nullptr && (input->flags & SubstanceInput::kCachedFlag) != 0;
}

void ProceduralMaterial::CacheSubstanceProperty(const KorviStr& name, bool value)
{
    // Changes only the cached bit and leaves the other flags alone. It does not pass through the
    // input modification check, so it takes effect here. An unknown name is ignored.
    if (SubstanceInput* input = FindSubstanceInput(name))
        input->flags = value ? (input->flags | SubstanceInput::kCachedFlag) : (input->flags & ~uint32_t(SubstanceInput::kCachedFlag));
}

bool ProceduralMaterial::IsProceduralInputVisible(const std::string& name) const
{
    // The leading :: selects the free function; the member of the same name would otherwise hide
    // it.
    return ::IsProceduralInputVisible(*this, KorviStr(name));
}

// Matches the texture's current name, and the first match wins. Clone renames the shared textures,
// so after one clone "Wood" is found only as "Wood (Clone)", from the source as well.
ProceduralTexture* ProceduralMaterial::GetGeneratedTexture(const std::string& name) const
{
    for (const PPtr<ProceduralTexture>& reference : m_Textures)
    {
        ProceduralTexture* texture = dynamic_pptr_cast<ProceduralTexture*>(reference);
        if (texture != nullptr && name == texture->GetName())
            return texture;
    }
    return nullptr;
}

void ProceduralMaterial::SetSubstanceFloat(const KorviStr& name, float value)
{
    SetSubstanceVector(name, Vector4f(value, 0, 0, 0));
}

// The float, boolean and color setters, SetPreset and UpdateAnimation all arrive here. The check
// returns false, so the stored value stays as it was.
void ProceduralMaterial::SetSubstanceVector(const KorviStr& name, const Vector4f& value)
{
    (void)name;
    (void)value;
    if (!CheckIfInputModificationIsAllowedAndWarnIfNot())
        return;
}

void ProceduralMaterial::SetSubstanceEnum(const KorviStr& name, int index)
{
    (void)name;
    (void)index;
    if (!CheckIfInputModificationIsAllowedAndWarnIfNot())
        return;
}

void ProceduralMaterial::SetSubstanceTexture(const KorviStr& name, Texture2D* texture)
{
    (void)name;
    (void)texture;
    if (!CheckIfInputModificationIsAllowedAndWarnIfNot())
        return;
}

void ProceduralMaterial::SetSize(int width, int height)
{
    m_Width = width;
    m_Height = height;
    // Writes the input's value directly, since SetSubstanceVector would refuse it. This keeps
    // "$outputsize" in step with m_Width and m_Height; a material without that input only gets the
    // two fields.
    if (SubstanceInput* input = FindSubstanceInput(KorviStr("$outputsize")))
    {
        input->value.scalar[0] = float(width);
        input->value.scalar[1] = float(height);
    }
}

// Writes one element per line, which matters because SetPreset reads the text line by line. A
// two-component float input holding 1 and 0.5 gets the value "1.000000,0.500000".
std::string ProceduralMaterial::GetPreset() const
{
    const std::string name = GetName();
    std::string text = "<sbspresets formatversion=\"1.0\" count=\"1\">\n";
    text += " <sbspreset pkgurl=\"pkg://" + name + "/" + name + "\" description=\"Exported from Korvi\" label=\"korvi\">\n";
    for (const SubstanceInput& input : m_Data.m_Inputs)
    {
        // Large enough for any float: the greatest one takes 39 digits before the point, plus
        // sign, point and six decimals.
        char number[64];
        std::string values;
        const int count = GetSubstanceInputComponentCount(input.internalType);
        for (int i = 0; i < count; i++)
        {
            if (IsSubstanceInputIntegerType(input.internalType))
                snprintf(number, sizeof(number), "%d", SaturatingFloatToInt<int>(input.value.scalar[i]));
            else
                snprintf(number, sizeof(number), "%f", double(input.value.scalar[i]));
            if (i > 0)
                values += ",";
            values += number;
        }
        char uid[16], type[16];
        snprintf(uid, sizeof(uid), "%u", input.internalIdentifier);
        snprintf(type, sizeof(type), "%d", input.internalType);
        text += " <presetinput identifier=\"" + std::string(input.name) + "\" uid=\"" + uid + "\" type=\"" + type + "\" value=\"" + values + "\"/>\n";
    }
    text += " </sbspreset>\n";
    text += "</sbspresets>\n";
    return text;
}

// Returns false only when the first line lacks the expected format version. Entries that do not
// fit this material are skipped one by one and the result is still true.
bool ProceduralMaterial::SetPreset(const std::string& text)
{
    size_t position = 0;
    std::string line = ProceduralPreset_getLine(text, position);
    if (line.find("formatversion=\"1.0\"") == std::string::npos)
        return false;
    std::vector<std::string> values;
    // Ends after the line that closes the first preset, or at the end of the text if no such line
    // comes.
    while (position < text.size() && line.find("/sbspreset") == std::string::npos)
    {
        line = ProceduralPreset_getLine(text, position);
        if (line.find("presetinput") == std::string::npos)
            continue;
        if (ProceduralPreset_parseValues(values, "identifier", line) != 1)
            continue;
        const KorviStr identifier(values[0]);
        const SubstanceInput* input = FindSubstanceInput(identifier);
        // The normal format and output size belong to the receiving material, so a preset does not
        // carry them over.
        if (input == nullptr || identifier == "$normalformat" || identifier == "$outputsize")
            continue;
        // The type number must equal the input's own, so an entry whose input has the same name
        // but another type is skipped. Image inputs take no value from a preset.
        if (ProceduralPreset_parseValues(values, "type", line) != 1 || atoi(values[0].c_str()) != input->internalType ||
            input->internalType == kSubstanceInternalTypeImage)
            continue;
        const int count = GetSubstanceInputComponentCount(input->internalType);
        if (ProceduralPreset_parseValues(values, "value", line) != count)
            continue;
        Vector4f vector(0, 0, 0, 0);
        // Fills x, y, z, w through one pointer, which needs them to lie next to each other and
        // count to be at most 4. Components past count stay 0.
        float* components = &vector.x;
        for (int i = 0; i < count; i++)
            components[i] = float(atof(values[i].c_str()));
        SetSubstanceVector(identifier, vector);
    }
    RebuildTextures();
    return true;
}

void ProceduralMaterial::UpdateAnimation(float time)
{
    if (m_AnimationUpdateRate <= 0)
        return;
    // The rate is in milliseconds and the time in seconds. With the default 42 and a last update
    // at 1.0, the next one comes once time passes 1.042. A time lower than the last one updates at
    // once, so a clock that was reset does not stall the animation.
    if (time < m_LastAnimationTime || time > m_LastAnimationTime + float(m_AnimationUpdateRate) / 1000.0f)
    {
        m_LastAnimationTime = time;
        SetSubstanceFloat(KorviStr("$time"), time);
        RebuildTextures();
    }
}

// Completes alpha source UIDs whose upper 32 bits are zero by borrowing those of the output that
// serves as the alpha source. UIDs that already have an upper half are left alone, so a second
// call changes nothing further.
void ProceduralMaterial::FixAlphaSourcesUIDs()
{
    for (ProceduralTextureData& output : m_Data.m_Outputs)
    {
        if (output.AlphaSource == kProceduralOutputNone || (output.m_AlphaSourceUID >> 32) != 0)
            continue;
        for (const ProceduralTextureData& source : m_Data.m_Outputs)
            if (source.Type == output.AlphaSource)
            {
                // With a source UID of 0x0000000500000002 and an alpha UID of 0x3, the result is
                // 0x0000000500000003. The first output of the matching type is used.
                output.m_AlphaSourceUID = (source.m_SubstanceTextureUID & 0xFFFFFFFF00000000ull) | (output.m_AlphaSourceUID & 0xFFFFFFFFull);
                break;
            }
    }
}

int ProceduralMaterial::GetSubstanceHandle() const
{
    const SubstanceData* data = m_Data.GetSubstanceData();
    return data != nullptr ? data->substanceHandle : 0;
}

// Only records the exception and returns, so the caller must stop on true by itself.
bool ProceduralMaterial::ThrowOrWarnIfMaterialIsFrozen(const char* functionName, ScriptingExceptionRecord& exception) const
{
    if ((m_Data.m_Flags & ProceduralMaterialData::kFrozenFlag) == 0)
        return false;
    exception.InvalidOperation("ProceduralMaterial %s has been frozen with FreezeAndReleaseSourceData() and %s() cannot be used anymore.", GetName(),
        functionName);
    return true;
}

void ProceduralMaterial::SetSubstancePackage(SubstanceArchive* package)
{
    m_SubstancePackage = package;
    // Set together with the reference so that both name the same archive; a null package clears
    // both.
    m_Data.SetArchiveData(package != nullptr ? package->GetArchiveData() : nullptr);
}

bool ProceduralMaterial::IsOutputGrayscale(uint32_t outputUID)
{
    // The lookup with [] is what inserts an unknown UID, and why this method cannot be const.
    return m_GrayscaleOutputs[outputUID];
}

// One routine serves reading, writing and reference remapping. The order of the calls is part of
// the stored layout, and some steps also depend on values transferred before them.
template<class TransferFunction>
void ProceduralMaterial::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    if (transfer.IsVersionSmallerOrEqual(2))
    {
        // Up to version 2 a single size was stored; it becomes both width and height.
        int32_t maximumSize = m_Width;
        transfer.Transfer(maximumSize, "m_MaximumSize");
        m_Width = m_Height = maximumSize;
    }
    else
    {
        transfer.Transfer(m_Width, "m_Width");
        transfer.Transfer(m_Height, "m_Height");
    }
    transfer.Transfer(m_GenerateMipmaps, "m_GenerateMipmaps");
    // Data without this field gets mipmaps, whatever the object held before.
    if (!transfer.DidReadLastProperty())
        m_GenerateMipmaps = true;
    transfer.Align();
    transfer.Transfer(m_Textures, "m_Textures");
    transfer.Transfer(m_Data.m_Flags, "m_Flags");
    if (transfer.IsReading())
    {
        // The loading behavior is first taken from its old place in the flags, then that bit is
        // removed. This must come before m_LoadingBehavior is transferred, so that a separately
        // stored value has the last word.
        m_Data.m_LoadingBehavior = int32_t(m_Data.m_Flags & ProceduralMaterialData::kLegacyLoadingBehaviorFlag);
        m_Data.m_Flags = (m_Data.m_Flags & ~uint32_t(ProceduralMaterialData::kLegacyLoadingBehaviorFlag | ProceduralMaterialData::kTransientFlag)) |
                         ProceduralMaterialData::kOutputsDirtyFlag;
    }
    else if (!transfer.IsRemapPPtrTransfer())
        m_Data.m_Flags &= ~uint32_t(ProceduralMaterialData::kTransientFlag);
    transfer.Transfer(m_Data.m_LoadingBehavior, "m_LoadingBehavior");
    transfer.Transfer(m_SubstancePackage, "m_SubstancePackage");
    transfer.Transfer(m_Data.m_Inputs, "m_Inputs");
    transfer.Transfer(m_Data.m_PrototypeName, "m_PrototypeName");
    transfer.Transfer(m_AnimationUpdateRate, "m_AnimationUpdateRate");
    transfer.Transfer(m_Data.m_Hash, "m_Hash");
    // Runs in every pass, so an object without a prototype name takes its own name. Clone copies
    // the prototype name, so a clone keeps that of its source.
    if (m_Data.m_PrototypeName.empty())
        m_Data.m_PrototypeName = GetName();
}

IMPLEMENT_OBJECT_SERIALIZE(ProceduralMaterial)

void RegisterClass_ProceduralMaterial()
{
    RegisterInitializeClassCallback(ProceduralMaterial::GetClassIDStatic(), &ProceduralMaterial::RegisterClass, &ProceduralMaterial::InitializeClass,
        &ProceduralMaterial::PostInitializeClass, &ProceduralMaterial::CleanupClass);
}
