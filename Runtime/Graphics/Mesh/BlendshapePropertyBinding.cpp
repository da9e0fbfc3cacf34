/*
 * Lets animation curves read and write blend-shape weights by turning a text attribute into a
 * channel index in stages. GenerateBinding hashes the name behind the prefix, BindValue looks that
 * hash up in the renderer's mesh and stores index and target in the bound curve, and GetFloatValue
 * and SetFloatValue then work from that bound curve. Two further methods translate between curve
 * attributes and the indexed paths of serialized weights. A single heap instance, held in a
 * file-level pointer, is registered with the animation module.
 */
#include "Runtime/Graphics/Mesh/BlendshapePropertyBinding.h"
#include <cstring>
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Graphics/Mesh/BlendShapeData.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/SkinnedMeshRenderer.h"
#include "Runtime/Utilities/CRC.h"
#include "Runtime/Utilities/Word.h"

const char* const kBlendShapePrefix = "blendShape.";
const char* const kBlendShapeSerializedPropertyPath = "m_BlendShapeWeights.Array.data[";

namespace
{
    BlendshapePropertyBinding* s_BlendShapeBinding = nullptr;

    // A missing target or one of another class gives null, which makes reads return 0 and writes
    // do nothing. The class check has to come before the static_cast, which verifies nothing
    // itself.
    SkinnedMeshRenderer* BoundSkinnedMeshRenderer(const KorviEngine::Animation::BoundCurve& bound)
    {
        Object* target = bound.targetObject;
        if (target == nullptr || !target->IsDerivedFrom(SkinnedMeshRenderer::GetClassIDStatic()))
            return nullptr;
        return static_cast<SkinnedMeshRenderer*>(target);
    }
}

float BlendshapePropertyBinding::GetFloatValue(const KorviEngine::Animation::BoundCurve& bound) const
{
    SkinnedMeshRenderer* renderer = BoundSkinnedMeshRenderer(bound);
    return renderer != nullptr ? renderer->GetBlendShapeWeight(bound.GetCustomIndex()) : 0.0f;
}

void BlendshapePropertyBinding::SetFloatValue(const KorviEngine::Animation::BoundCurve& bound, float value) const
{
    if (SkinnedMeshRenderer* renderer = BoundSkinnedMeshRenderer(bound))
        renderer->SetBlendShapeWeight(bound.GetCustomIndex(), value);
}

bool BlendshapePropertyBinding::GenerateBinding(const std::string& attribute, bool isObjectReferenceCurve,
                                                KorviEngine::Animation::GenericBinding& binding) const
{
    const size_t prefix = strlen(kBlendShapePrefix);
    // The comparison covers at most the prefix length, so a shorter attribute simply fails to
    // match. For blendShape.smile the prefix takes 11 characters and the hash covers smile.
    if (isObjectReferenceCurve || attribute.compare(0, prefix, kBlendShapePrefix) != 0)
        return false;
    binding.attribute = CRCDone(CRCFeed(CRCBegin(), attribute.c_str() + prefix, attribute.size() - prefix));
    return true;
}

int32_t BlendshapePropertyBinding::BindValue(Object& target, const KorviEngine::Animation::GenericBinding& binding,
                                             KorviEngine::Animation::BoundCurve& bound) const
{
    if (!target.IsDerivedFrom(SkinnedMeshRenderer::GetClassIDStatic()))
        return -1;
    Mesh* mesh = static_cast<SkinnedMeshRenderer&>(target).GetMesh();
    if (mesh == nullptr)
        return -1;
    // The index is resolved once, against the mesh assigned at this moment; later reads and writes
    // use the stored index without repeating the lookup.
    const int channel = GetChannelIndex(mesh->GetBlendShapeData(), binding.attribute);
    if (channel < 0)
        return -1;
    // The bound attribute is the channel index.
    bound.SetCustomIndex(int32_t(channel));
    bound.targetObject = &target;
    return kBoundFloatValue;
}

std::string BlendshapePropertyBinding::SerializedPropertyPathToCurveAttribute(Object& target, const char* path) const
{
    const size_t prefix = strlen(kBlendShapeSerializedPropertyPath);
    if (path == nullptr || strncmp(path, kBlendShapeSerializedPropertyPath, prefix) != 0)
        return std::string();
    const int index = StringToInt(path + prefix);
    if (!target.IsDerivedFrom(SkinnedMeshRenderer::GetClassIDStatic()))
        return std::string();
    Mesh* mesh = static_cast<SkinnedMeshRenderer&>(target).GetMesh();
    // The index comes from text, so it is bounded before the name lookup: with 3 channels, 0 to 2
    // pass.
    if (mesh == nullptr || index < 0 || size_t(index) >= mesh->GetBlendShapeData().channels.size())
        return std::string();
    return std::string(kBlendShapePrefix) + GetChannelName(mesh->GetBlendShapeData(), index);
}

std::string BlendshapePropertyBinding::CurveAttributeToSerializedPath(const KorviEngine::Animation::BoundCurve& bound) const
{
    // Needs no mesh, since the bound index is enough: 3 gives m_BlendShapeWeights.Array.data[3].
    return std::string(kBlendShapeSerializedPropertyPath) + std::to_string(bound.GetCustomIndex()) + "]";
}

void InitializeBlendShapeAnimationBindingInterface()
{
    IAnimation* animation = GetIAnimation();
    // An existing instance ends a repeated call here, so the binding is not allocated or
    // registered twice.
    if (animation == nullptr || s_BlendShapeBinding != nullptr)
        return;
    s_BlendShapeBinding = KORVI_NEW(BlendshapePropertyBinding, kMemAnimation)();
    animation->RegisterIAnimationBinding(SkinnedMeshRenderer::GetClassIDStatic(), BlendshapePropertyBinding::kBlendShapeBindingType, s_BlendShapeBinding);
}

void CleanupBlendShapeAnimationBindingInterface()
{
    if (s_BlendShapeBinding != nullptr)
        KORVI_DELETE(s_BlendShapeBinding, kMemAnimation);
}

BlendshapePropertyBinding* GetBlendShapeAnimationBinding()
{
    return s_BlendShapeBinding;
}
