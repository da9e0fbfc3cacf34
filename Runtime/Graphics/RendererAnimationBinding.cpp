/*
 * Connects animation curve paths to renderers in three steps: GenerateBinding parses a path into
 * one 32-bit attribute, BindValue turns that into the bound curve's custom index, and the value
 * methods decode the index at every read or write. Slot curves carry a plain slot number there,
 * material property curves a packed word of kind, component and property. The binding objects keep
 * no state of their own, as target and index both come from the BoundCurve. Three file-level
 * pointers hold the installed bindings between initialization and cleanup.
 */
#include "Runtime/Graphics/RendererAnimationBinding.h"
#include <cmath>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Graphics/Renderer.h"
#include "Runtime/Misc/GenericPropertyBinding.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ShaderPropertySheet.h"
#include "Runtime/Utilities/Word.h"

namespace
{
    // The property table's type of the receive-shadows curve.
    enum { kRendererBoolCurveClassID = 100001, kRendererPropertyCustomType = 26 };
    // Writes closer to zero than this clear the switch.
    constexpr float kReceiveShadowsThreshold = 0.001f;

    // Arrays rather than pointers, because the parsers take sizeof minus one as the prefix length.
    const char kMaterialSlotPrefix[] = "m_Materials.Array.data[";
    const char kMaterialPropertyPrefix[] = "material.";

    RendererAnimationBinding* s_SlotBinding = nullptr;
    RendererMaterialAnimationBinding* s_PropertyBinding = nullptr;
    GenericPropertyBinding* s_FlagBinding = nullptr;

    // Null for a missing target or one of another class; callers then read zero or drop the write.
    // The class test has to precede the static_cast, which checks nothing itself.
    Renderer* BoundRendererComponent(const KorviEngine::Animation::BoundCurve& bound)
    {
        Object* target = bound.targetObject;
        if (target == nullptr || !target->IsDerivedFrom(Renderer::GetClassIDStatic()))
            return nullptr;
        return static_cast<Renderer*>(target);
    }

    // compare looks at no more than length characters of text, so a text shorter than the prefix
    // simply comes out unequal. length must be the prefix's own length without its terminator.
    bool StartsWith(const std::string& text, const char* prefix, size_t length)
    {
        return text.compare(0, length, prefix) == 0;
    }

    // The word has to be unsigned here: a float property sets the top bit, and the shift must
    // still yield 2 rather than a negative kind.
    int KindOf(uint32_t word) { return int(word >> RendererMaterialAnimationBinding::kKindShift); }
    int ComponentOf(uint32_t word) { return int((word >> RendererMaterialAnimationBinding::kComponentShift) & 3u); }
    Prismel::FastPropertyName NameOf(uint32_t word)
    {
        Prismel::FastPropertyName name;
        const uint32_t index = word & RendererMaterialAnimationBinding::kPropertyMask;
        // BindValue masks an index of -1 to 0x0FFFFFFF, so the all-ones field is turned back into
        // -1 here.
        name.index = index == RendererMaterialAnimationBinding::kPropertyMask ? -1 : int32_t(index);
        return name;
    }
}

bool RendererAnimationBinding::GenerateBinding(const std::string& attribute, bool isObjectReferenceCurve,
                                               KorviEngine::Animation::GenericBinding& binding) const
{
    if (!isObjectReferenceCurve || !StartsWith(attribute, kMaterialSlotPrefix, sizeof(kMaterialSlotPrefix) - 1) ||
        attribute.find(']') == std::string::npos)
        return false;
    // The prefix has no earlier '[', so the number starts right behind it:
    // "m_Materials.Array.data[1]" leaves "1]", which parses to 1.
    const int slot = StringToInt(attribute.substr(attribute.find('[') + 1));
    if (slot == -1)
        return false;
    binding.attribute = uint32_t(slot);
    return true;
}

// The slot is not compared with the material count here, since that count can change between
// binding and use; the value methods test it on each call.
int32_t RendererAnimationBinding::BindValue(Object&, const KorviEngine::Animation::GenericBinding& binding,
                                            KorviEngine::Animation::BoundCurve& bound) const
{
    bound.SetCustomIndex(int32_t(binding.attribute));
    return kMaterialClassID;
}

int RendererAnimationBinding::GetPPtrValue(const KorviEngine::Animation::BoundCurve& bound) const
{
    const Renderer* renderer = BoundRendererComponent(bound);
    // GetMaterial indexes the array directly, so both ends of the range are tested first.
    if (renderer == nullptr || bound.GetCustomIndex() < 0 || bound.GetCustomIndex() >= renderer->GetMaterialCount())
        return 0;
    return renderer->GetMaterial(bound.GetCustomIndex()).GetInstanceID();
}

void RendererAnimationBinding::SetPPtrValue(const KorviEngine::Animation::BoundCurve& bound, int instanceID) const
{
    Renderer* renderer = BoundRendererComponent(bound);
    if (renderer == nullptr || bound.GetCustomIndex() < 0 || bound.GetCustomIndex() >= renderer->GetMaterialCount())
        return;
    renderer->SetMaterial(PPtr<Material>(instanceID), bound.GetCustomIndex());
}

// Packs the path into one word. "material._EmissionColor.a" is kind 1, component 3, giving
// 0x70000000 over the 28-bit name hash; "material._MainTex" has no component and gives 0x80000000
// over its hash.
bool RendererMaterialAnimationBinding::GenerateBinding(const std::string& attribute, bool isObjectReferenceCurve,
                                                       KorviEngine::Animation::GenericBinding& binding) const
{
    const size_t prefix = sizeof(kMaterialPropertyPrefix) - 1;
    if (isObjectReferenceCurve || !StartsWith(attribute, kMaterialPropertyPrefix, prefix))
        return false;
    const std::string name = attribute.substr(prefix);
    const size_t dot = name.find('.');
    std::string property = name;
    uint32_t kind = kFloatProperty;
    uint32_t component = 0;
    // "_EmissionColor.r" has its dot at 14 and 16 characters, so it passes; ".rgb" makes 18 and a
    // bare trailing dot 15, and both are refused.
    if (dot != std::string::npos)
    {
        // Exactly one letter after the dot.
        if (dot + 2 != name.size())
            return false;
        static const char kColor[] = "rgba";
        static const char kVector[] = "xyzw";
        const char letter = name[dot + 1];
        bool found = false;
        // The letter alone picks the kind, whatever type the property has in a shader: r and x
        // both mean component 0, a and w both component 3.
        for (uint32_t i = 0; i < 4 && !found; ++i)
        {
            if (letter == kColor[i])
                kind = kColorComponent, component = i, found = true;
            else if (letter == kVector[i])
                kind = kVectorComponent, component = i, found = true;
        }
        if (!found)
            return false;
        property = name.substr(0, dot);
    }
    // Registered now so that binding finds the name by its hash later.
    Prismel::FastPropertyName registered;
    registered.Init(property.c_str());
    binding.attribute = (Prismel::GenerateFastPropertyName28BitHash(property.c_str()) & kPropertyMask) | (component << kComponentShift) |
                        (kind << kKindShift);
    return true;
}

// Swaps the name hash in the low 28 bits for the property's index and keeps the four bits above,
// so value calls need no lookup by hash.
int32_t RendererMaterialAnimationBinding::BindValue(Object&, const KorviEngine::Animation::GenericBinding& binding,
                                                    KorviEngine::Animation::BoundCurve& bound) const
{
    Prismel::FastPropertyName name;
    name.InitBy28BitHash(binding.attribute & kPropertyMask);
    bound.SetCustomIndex(int32_t((binding.attribute & ~uint32_t(kPropertyMask)) | (uint32_t(name.index) & kPropertyMask)));
    return kFloatCurveClassID;
}

void RendererMaterialAnimationBinding::SetFloatValue(const KorviEngine::Animation::BoundCurve& bound, float value) const
{
    Renderer* renderer = BoundRendererComponent(bound);
    if (renderer == nullptr)
        return;
    const uint32_t word = uint32_t(bound.GetCustomIndex());
    // Asking for the sheet creates one if the renderer has none, so even a first write has a place
    // to go.
    ShaderPropertySheet& sheet = renderer->GetCustomPropertiesRememberToUpdateHash();
    const Prismel::FastPropertyName name = NameOf(word);
    const int kind = KindOf(word);
    if (kind == kFloatProperty)
        sheet.SetFloat(name, value);
    else if (kind == kVectorComponent || kind == kColorComponent)
        sheet.SetVectorIndexed(name, ComponentOf(word), value, Vector4f(0, 0, 0, 0), ShaderPropertySheet::kSetFlagNone);
    // Must come after the write; the accessor above leaves the hash to its caller.
    sheet.ComputeHash();
}

float RendererMaterialAnimationBinding::GetFloatValue(const KorviEngine::Animation::BoundCurve& bound) const
{
    Renderer* renderer = BoundRendererComponent(bound);
    if (renderer == nullptr)
        return 0.0f;
    const uint32_t word = uint32_t(bound.GetCustomIndex());
    const int kind = KindOf(word);
    if (kind != kFloatProperty && kind != kVectorComponent && kind != kColorComponent)
        return 0.0f;
    const Prismel::FastPropertyName name = NameOf(word);
    const int component = ComponentOf(word);
    // The sheet is only looked at, not created, so reading leaves a renderer without one as it
    // was.
    if (const ShaderPropertySheet* sheet = renderer->GetCustomProperties())
    {
        if (kind == kFloatProperty)
        {
            const int index = sheet->FindPropertyIndex(name, ShaderPropertySheet::kPropertyFloat);
            if (index >= 0)
                return sheet->GetFloatValueInsRGBSpace(index);
        }
        else
        {
            const int index = sheet->FindPropertyIndex(name, ShaderPropertySheet::kPropertyVector);
            if (index >= 0)
                return sheet->GetVectorValueInsRGBSpace(index).GetPtr()[component];
        }
    }
    // The first material in slot order that has the property decides; later slots are not read.
    for (int i = 0; i < renderer->GetMaterialCount(); ++i)
    {
        // A stored slot may name an object of another class.
        Material* material = dynamic_pptr_cast<Material*>(renderer->GetMaterial(i));
        if (material == nullptr || !material->HasProperty(name))
            continue;
        // x to w are read through GetColor as well, at the same four positions as r to a.
        return kind == kFloatProperty ? material->GetFloat(name) : material->GetColor(name).GetPtr()[component];
    }
    return 0.0f;
}

// The cast is unchecked, so target must be a Renderer; the table holding this function is
// registered for that class.
float GetRendererReceiveShadows(Object* target)
{
    return static_cast<Renderer*>(target)->GetFlags().GetReceiveShadows() ? 1.0f : 0.0f;
}

void SetRendererReceiveShadows(Object* target, float value)
{
    // Both comparisons are strict: 0.001 itself clears the switch, 0.002 and -0.5 set it, and NaN
    // clears it because neither comparison holds.
    static_cast<Renderer*>(target)->SetReceiveShadows(value > kReceiveShadowsThreshold || value < -kReceiveShadowsThreshold);
}

void InitializeRendererAnimationBindingInterface()
{
    IAnimation* animation = GetIAnimation();
    // The slot binding stands for all three, so a second call neither allocates nor registers
    // again until cleanup has run.
    if (animation == nullptr || s_SlotBinding != nullptr)
        return;
    const int rendererClass = Renderer::GetClassIDStatic();
    s_SlotBinding = KORVI_NEW(RendererAnimationBinding, kMemAnimation)();
    animation->RegisterIAnimationBinding(rendererClass, RendererAnimationBinding::kCustomType, s_SlotBinding);
    s_PropertyBinding = KORVI_NEW(RendererMaterialAnimationBinding, kMemAnimation)();
    animation->RegisterIAnimationBinding(rendererClass, RendererMaterialAnimationBinding::kCustomType, s_PropertyBinding);
    s_FlagBinding = KORVI_NEW(GenericPropertyBinding, kMemAnimation)();
    s_FlagBinding->Register("m_ReceiveShadows", kRendererBoolCurveClassID, &GetRendererReceiveShadows, &SetRendererReceiveShadows);
    animation->RegisterIAnimationBinding(rendererClass, kRendererPropertyCustomType, s_FlagBinding);
}

// Also the way to reinstall against another animation module: initialization does nothing while
// the old bindings exist.
void CleanupRendererAnimationBindingInterface()
{
    KORVI_DELETE(s_SlotBinding, kMemAnimation);
    KORVI_DELETE(s_PropertyBinding, kMemAnimation);
    KORVI_DELETE(s_FlagBinding, kMemAnimation);
}

const RendererAnimationBinding* GetRendererAnimationBinding() { return s_SlotBinding; }
const RendererMaterialAnimationBinding* GetRendererMaterialAnimationBinding() { return s_PropertyBinding; }
const GenericPropertyBinding* GetRendererPropertyBinding() { return s_FlagBinding; }
