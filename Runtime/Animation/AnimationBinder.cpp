/*
 * Turns animation curve identities into live write targets and stores single float values through
 * them. A lookup gives each identity a slot number, BindCurves walks the lookup and fills the slot
 * with that number through BindOne, and SetFloatValue later writes through a filled slot.
 * CalculateTargetPtr finds the address and bind type for transforms, materials and the active
 * state, while other components go through the generic binding code. A material bind type is a
 * packed integer made by ParseMaterialCurveAttribute and taken apart by SetFloatValue, so both
 * must agree on the bit layout.
 */
#include "Runtime/Animation/AnimationBinder.h"
#include <algorithm>
#include <cstring>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Animation/GenericAnimationBindingCache.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Core/Containers/CommonString.h"
#include "Runtime/Graphics/Renderer.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Mono/MonoScript.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"
#include "Runtime/Serialize/TransferMetaFlags.h"
#include "Runtime/Serialize/TransferUtility.h"
#include "Runtime/Serialize/TypeTree.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Utilities/RuntimeStatic.h"
#include "Runtime/Utilities/Word.h"

using namespace KorviEngine::Animation;

namespace
{
    // One shared instance, so the type trees cached per class serve every caller of
    // GetAnimationBinder.
    RuntimeStatic<AnimationBinder> s_Binder(kMemAnimation, 16, nullptr, nullptr, kRuntimeStaticCreateAtStartup, 0);

    // Curves of class 21 animate a property of one of the renderer's (25) materials.
    enum { kMaterialCurveClassID = 21, kRendererCurveClassID = 25 };
    // Byte offsets of a script's managed fields carry this bit in a type tree.
    const uint32_t kBinderManagedOffsetBit = 0x80000000u;
    // The kind sits in the lowest four bits of a packed material bind type; the property index and
    // component lie above it.
    const int kMaterialKindMask = 0xF;

    bool StartsWith(const char* text, const char* prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

    // Matches the whole name. Anything longer, such as a name with a component suffix, gives
    // kBindTypeUnbound, and CalculateTargetPtr then looks for it in the type tree.
    int TransformChannelBindType(const char* attribute)
    {
        if (strcmp(attribute, "m_LocalPosition") == 0)
            return kBindTypePosition;
        if (strcmp(attribute, "m_LocalScale") == 0)
            return kBindTypeScale;
        if (strcmp(attribute, "m_LocalRotation") == 0)
            return kBindTypeRotation;
        if (strcmp(attribute, "m_LocalEuler") == 0)
            return kBindTypeEuler;
        return kBindTypeUnbound;
    }

    // Topmost marked transforms, depth first: below a marked one nothing is visited.
    void CollectTopmost(Transform& transform, const std::vector<Transform*>& marked, std::vector<Transform*>& out)
    {
        // The binary search needs marked to be sorted by address; BindCurves sorts it before the
        // walk starts.
        if (std::binary_search(marked.begin(), marked.end(), &transform))
        {
            out.push_back(&transform);
            return;
        }
        // Children are visited in order, so out follows the hierarchy and not the order of the
        // addresses in marked.
        for (int i = 0; i < transform.GetChildrenCount(); i++)
            CollectTopmost(transform.GetChild(i), marked, out);
    }
}

AnimationBinder& GetAnimationBinder() { return *s_Binder; }

// Class and script stay out of the hash: two curves that differ only there share a hash, and
// operator== tells them apart.
void CurveID::CalculateHash()
{
    hash_cstring elf;
    hash = elf(path) ^ elf(attribute) ^ 4u;
    if (hash == 0 || hash == 1)
        hash = 2;
}

// The hash comes first because it is cheap and rejects most mismatches before any string is read.
// The strings are compared by content, since two clips may hold the same path at different
// addresses.
bool CurveID::operator==(const CurveID& other) const
{
    return hash == other.hash && classID == other.classID && strcmp(path, other.path) == 0 && strcmp(attribute, other.attribute) == 0 &&
           script == other.script;
}

// The map owns its trees. Script trees never enter it; CalculateTargetPtr deletes those itself.
AnimationBinder::~AnimationBinder()
{
    for (std::map<int, TypeTree*>::iterator it = m_TypeTrees.begin(); it != m_TypeTrees.end(); ++it)
        KORVI_DELETE(it->second, kMemTypeTree);
}

// Must run on a new lookup before anything is inserted, because dense_hash_map needs its empty key
// first. The two reserved keys differ only in their hashes, 0 and 1, which CalculateHash never
// produces.
void AnimationBinder::InitCurveIDLookup(CurveIDLookup& lookup)
{
    CurveID empty;
    empty.hash = 0;
    lookup.set_empty_key(empty);
    CurveID deleted;
    deleted.hash = 1;
    lookup.set_deleted_key(deleted);
    lookup.resize(1024);
}

uint32_t AnimationBinder::InsertCurveIDIntoLookup(CurveIDLookup& lookup, const CurveID& id)
{
    // The size is read before insert runs, so a new identity gets the count of entries already
    // there. If the identity is present, insert changes nothing and returns the old entry with its
    // old slot. Slots stay dense, from 0 to size - 1, as long as no entry is erased.
    return lookup.insert(std::make_pair(id, uint32_t(lookup.size()))).first->second;
}

// Accepts an optional "[index]." prefix, a property name and an optional component. "[1]._Color.g"
// gives material 1, property "_Color" and component 1; without a prefix the material is 0. The
// outputs are written only at the very end, so a false return leaves both as they were.
bool ParseMaterialCurveAttribute(const char* attribute, int& outMaterialIndex, int& outBindType)
{
    int materialIndex = 0;
    const char* property = attribute;
    if (attribute[0] == '[')
    {
        const char* dot = strchr(attribute, '.');
        if (dot == nullptr)
            return false;
        // The copied text still has the closing bracket, as in "1]", so the conversion must stop
        // at the first character that is no digit.
        materialIndex = StringToInt(std::string(attribute + 1, dot));
        property = dot + 1;
    }
    // A name without a dot is a plain float property. Otherwise the name ends at the first dot and
    // the letter after it selects the kind and component.
    const char* dot = strchr(property, '.');
    int kind = kBindTypeMaterialFloat;
    int component = 0;
    std::string name;
    if (dot == nullptr)
        name = property;
    else
    {
        name.assign(property, dot);
        const char c = dot[1];
        const size_t length = strlen(attribute);
        const char last = length > 0 ? attribute[length - 1] : '\0';
        kind = kBindTypeMaterialColor;
        switch (c)
        {
            case 'x': component = 0; break;
            case 'r':
                // "r" has to be the last character, so "_Color.r" is red while "_Color.red" is
                // refused.
                if (dot + 1 != attribute + length - 1)
                    return false;
                component = 0;
                break;
            case 'y': case 'g': component = 1; break;
            case 'z': case 'b': component = 2; break;
            case 'w': case 'a': component = 3; break;
            // Scale and offset share one four-part value in the order scale x, scale y, offset x,
            // offset y. The last character picks the axis: "_MainTex_ST.offset.y" starts with "o"
            // and ends in "y", giving component 3.
            case 's':
                kind = kBindTypeMaterialTextureScaleOffset;
                component = last == 'x' ? 0 : 1;
                break;
            case 'o':
                kind = kBindTypeMaterialTextureScaleOffset;
                component = last == 'x' ? 2 : 3;
                break;
            default: return false;
        }
    }
    const int propertyIndex = Prismel::GetFastPropertyIndexByName(name.c_str());
    outMaterialIndex = materialIndex;
    // Bits 0-3 hold the kind, 4-27 the property index, 28-31 the component. Index 5, component 1
    // and kind 11 give 0x1000005B. Components stop at 3, so the sign bit stays clear and
    // SetFloatValue can still tell material types from smaller ones by a signed comparison.
    outBindType = int((uint32_t(propertyIndex) << 4) | (uint32_t(component) << 28) | uint32_t(kind));
    return true;
}

int AnimationBinder::GetAnimatableBindType(const TypeTreeIterator& field)
{
    const int bindType = GetFieldBindType(field);
    if (bindType != kBindTypeUnbound)
        return bindType;
    // Plain fields have returned by now, so the flag matters here only for the two reference types
    // below.
    if ((field.GetNode()->m_MetaFlag & kMetaNotAnimatable) != 0)
        return kBindTypeUnbound;
    const TypeTreeString type = field.Type();
    if (type == "PPtr<Material>")
        return kBindTypeMaterialReference;
    if (type == "PPtr<Sprite>")
        return kBindTypeObjectReference;
    return kBindTypeUnbound;
}

// Fills ownedScriptTree only for a script, and then the caller must delete the tree. For other
// classes the pointer is left alone and the returned tree belongs to the cache, so callers have to
// start with a null pointer.
const TypeTree* AnimationBinder::GetTypeTree(Object& target, TypeTree*& ownedScriptTree)
{
    const int classID = target.GetClassID();
    if (classID != kScriptBindingClassID)
    {
        std::map<int, TypeTree*>::iterator found = m_TypeTrees.find(classID);
        if (found != m_TypeTrees.end())
            return found->second;
    }
    TypeTree* tree = KORVI_NEW(TypeTree, kMemTypeTree)(kMemTypeTree);
    GenerateTypeTree(target, *tree, 0);
    // Script trees differ per script: built, used and dropped per call.
    if (classID == kScriptBindingClassID)
        ownedScriptTree = tree;
    else
        m_TypeTrees[classID] = tree;
    return tree;
}

// Returns true only with a usable bind type. The meaning of the address depends on that type: null
// for a transform channel, a material index for class 21, the object itself for the active state,
// and a field's address otherwise. A null target returns early without touching the outputs.
bool AnimationBinder::CalculateTargetPtr(int classID, Object* target, const char* attribute, void** outAddress, int* outBindType)
{
    if (target == nullptr)
        return false;
    if (classID == kTransformBindingClassID)
    {
        // The transform itself plus the channel: the writer goes through its setters.
        const int channel = TransformChannelBindType(attribute);
        if (channel != kBindTypeUnbound)
        {
            *outAddress = nullptr;
            *outBindType = channel;
            return true;
        }
    }
    else if (classID == kMaterialCurveClassID)
    {
        int materialIndex = 0;
        int bindType = 0;
        if (!ParseMaterialCurveAttribute(attribute, materialIndex, bindType))
        {
            // An attribute that opens a bracket but has no dot, such as "[2]", keeps the caller's
            // outputs; other parse failures clear them.
            if (attribute[0] != '[' || strchr(attribute, '.') != nullptr)
            {
                *outAddress = nullptr;
                *outBindType = kBindTypeUnbound;
            }
            return false;
        }
        *outAddress = reinterpret_cast<void*>(intptr_t(materialIndex));
        *outBindType = bindType;
        return true;
    }
    else if (classID == kGameObjectBindingClassID && strcmp(attribute, "m_IsActive") == 0)
    {
        *outAddress = target;
        *outBindType = kBindTypeGameObjectActive;
        return true;
    }

    *outAddress = nullptr;
    *outBindType = kBindTypeUnbound;
    // Reached by ordinary components, and also by transform or game object attributes that none of
    // the special cases took.
    TypeTree* scriptTree = nullptr;
    const TypeTree* tree = GetTypeTree(*target, scriptTree);
    const TypeTreeIterator field = FindAttributeInTypeTreeNoArrays(TypeTreeIterator(tree, 0), attribute);
    // The -1 test must come before the managed bit is examined: as an unsigned number -1 has that
    // bit set and would pass for a managed field.
    if (!field.IsNull() && field.ByteOffset() != -1)
    {
        const int bindType = GetAnimatableBindType(field);
        if (bindType != kBindTypeUnbound)
        {
            const uint32_t offset = uint32_t(field.ByteOffset());
            char* base = reinterpret_cast<char*>(target);
            if ((offset & kBinderManagedOffsetBit) != 0)
                base = reinterpret_cast<char*>(target->GetCachedScriptingObject());
            // A script without a managed object has no base to add the offset to, so the outputs
            // stay cleared and the call returns false.
            if (base != nullptr)
            {
                *outAddress = base + (offset & ~kBinderManagedOffsetBit);
                *outBindType = bindType;
            }
        }
    }
    // Deleted only after the offset and bind type have been read, because the field iterator walks
    // this tree.
    if (scriptTree != nullptr)
        KORVI_DELETE(scriptTree, kMemTypeTree);
    return *outBindType != kBindTypeUnbound;
}

// Writes its outputs only on success. Of boundCurve it fills customBinding alone; address, type
// and target come back through the other parameters.
bool AnimationBinder::BindGenericFloatCurve(const CurveID& id, Object*& outTarget, GameObject&, Transform& transform, void** outAddress,
                                            int* outBindType, BoundCurveDeprecated& boundCurve)
{
    GenericBinding binding;
    CreateGenericBinding(id.path, id.classID, PPtr<Object>(id.script != nullptr ? id.script->GetInstanceID() : 0), id.attribute, false,
                         binding);
    BoundCurve bound;
    if (BindGeneric(binding, transform, bound) == kBindResultNone || bound.targetObject == nullptr)
        return false;
    outTarget = bound.targetObject;
    *outAddress = bound.valueAddress;
    *outBindType = bound.bindType;
    boundCurve.customBinding = bound.customBinding;
    return true;
}

// Chooses the target object by class, then binds the attribute on it. Everything is gathered in
// locals and copied to out after the last check, so a failed bind leaves the slot intact.
// boundStateMask is not written even on success.
bool AnimationBinder::BindOne(const CurveID& id, Transform& target, BoundCurveDeprecated& out)
{
    Object* targetObject = nullptr;
    void* address = nullptr;
    int bindType = kBindTypeUnbound;
    const IAnimationBinding* custom = nullptr;
    bool bound = false;
    GameObject* gameObject = target.GetGameObjectPtr();
    if (id.classID == kGameObjectBindingClassID)
    {
        targetObject = gameObject;
        bound = CalculateTargetPtr(id.classID, targetObject, id.attribute, &address, &bindType);
    }
    else if (id.classID == kTransformBindingClassID)
    {
        targetObject = &target;
        bound = CalculateTargetPtr(id.classID, targetObject, id.attribute, &address, &bindType);
    }
    else if (id.classID == kMaterialCurveClassID)
    {
        // The curve names class 21, but the object that gets bound is the renderer on the same
        // game object. The material index is not compared with the renderer's material count here;
        // SetFloatValue does that at each write.
        if (gameObject != nullptr)
            targetObject = GetComponentWithScript(*gameObject, kRendererCurveClassID, id.script != nullptr ? id.script->GetClass() : nullptr);
        bound = targetObject != nullptr && CalculateTargetPtr(id.classID, targetObject, id.attribute, &address, &bindType);
    }
    else if (gameObject != nullptr)
    {
        BoundCurveDeprecated scratch;
        bound = BindGenericFloatCurve(id, targetObject, *gameObject, target, &address, &bindType, scratch);
        custom = scratch.customBinding;
    }
    if (!bound || targetObject == nullptr || bindType == kBindTypeUnbound)
        return false;
    out.valueAddress = address;
    out.bindType = bindType;
    out.customBinding = custom;
    out.targetObject = targetObject;
    out.targetInstanceID = targetObject->GetInstanceID();
    return true;
}

bool AnimationBinder::BindCurve(const CurveID& id, BoundCurveDeprecated& boundCurve, Transform& root)
{
    Transform* target = id.path[0] == '\0' ? &root : FindRelativeTransformWithPath(root, id.path);
    if (target == nullptr)
        return false;
    return BindOne(id, *target, boundCurve);
}

// Can be called again with a lookup that has grown: slots already there are bound anew in place
// and only added ones are constructed. affectedTransforms and transformChangeFlags are started
// afresh on each call.
void AnimationBinder::BindCurves(const CurveIDLookup& lookup, Transform& root, dynamic_array<BoundCurveDeprecated>& boundCurves,
                                 std::vector<Transform*>& affectedTransforms, int& transformChangeFlags)
{
    const size_t oldSize = boundCurves.size();
    boundCurves.resize_uninitialized(lookup.size());
    // The resize leaves new slots as raw memory, so they must be constructed before BindOne
    // assigns to them.
    for (size_t i = oldSize; i < boundCurves.size(); i++)
        new (&boundCurves[i]) BoundCurveDeprecated();
    affectedTransforms.clear();
    transformChangeFlags = 0;
    // The transforms a curve writes; kept apart from the objects' own flags
    // so that nothing else can see or disturb the marks.
    std::vector<Transform*> marked;
    for (CurveIDLookup::const_iterator it = lookup.begin(); it != lookup.end(); ++it)
    {
        const CurveID& id = it->first;
        BoundCurveDeprecated& slot = boundCurves[it->second];
        Transform* target = id.path[0] == '\0' ? &root : FindRelativeTransformWithPath(root, id.path);
        if (target == nullptr || !BindOne(id, *target, slot))
        {
            // A slot may still hold a binding from an earlier call; clearing the type keeps it
            // from being taken for a live one.
            slot.bindType = kBindTypeUnbound;
            continue;
        }
        if (id.classID != kTransformBindingClassID)
            continue;
        marked.push_back(target);
        if (StartsWith(id.attribute, "m_LocalRotation") || StartsWith(id.attribute, "m_LocalEuler"))
            transformChangeFlags |= kRotationChanged;
        if (StartsWith(id.attribute, "m_LocalPosition"))
            transformChangeFlags |= kPositionChanged;
        if (StartsWith(id.attribute, "m_LocalScale"))
            transformChangeFlags |= kScaleChanged;
    }
    // Several channels of one transform mark it several times. Sorting puts equal pointers side by
    // side for unique and meets the need of the binary search in CollectTopmost.
    std::sort(marked.begin(), marked.end());
    marked.erase(std::unique(marked.begin(), marked.end()), marked.end());
    if (!marked.empty())
        CollectTopmost(root, marked, affectedTransforms);
}

void AnimationBinder::BindCurves(const CurveIDLookup& lookup, GameObject& gameObject, dynamic_array<BoundCurveDeprecated>& boundCurves)
{
    std::vector<Transform*> affected;
    int flags = 0;
    BindCurves(lookup, gameObject.GetComponentTransform(), boundCurves, affected, flags);
}

bool AnimationBinder::SetFloatValue(const BoundCurveDeprecated& boundCurve, float value)
{
    // Bind types below the material range are plain values, and a custom binding writes for itself
    // whatever its type. What remains is a packed material type whose target is a renderer.
    if (boundCurve.bindType < kBindTypeMaterialFloat || boundCurve.customBinding != nullptr)
        return SetBoundCurveFloatValue(boundCurve, value);
    Renderer* renderer = static_cast<Renderer*>(boundCurve.targetObject);
    const int index = int(reinterpret_cast<intptr_t>(boundCurve.valueAddress));
    // The material list may have changed since the bind, so the index is checked at every write.
    if (renderer == nullptr || index < 0 || index >= renderer->GetMaterialCount())
        return false;
    // Writes go to the renderer's own instance of the material, so other users of the shared
    // material don't see the animated value.
    Material* material = renderer->GetAndAssignInstantiatedMaterial(index, true);
    if (material == nullptr)
        return false;
    const uint32_t packed = uint32_t(boundCurve.bindType);
    Prismel::FastPropertyName property;
    // Reverses the packing: 0x1000005B gives index 5 here and component 1 from the top four bits.
    property.index = int32_t((packed >> 4) & 0xFFFFFFu);
    const int component = int(packed >> 28);
    switch (packed & kMaterialKindMask)
    {
        case kBindTypeMaterialFloat: material->SetFloat(property, value); return true;
        case kBindTypeMaterialColor: material->SetColorIndexed(property, component, value); return true;
        case kBindTypeMaterialTextureScaleOffset: material->SetTextureScaleAndOffsetIndexed(property, component, value); return true;
        default: return false;
    }
}

void AnimationBinder::SetValueAwakeGeneric(const BoundCurveDeprecated& boundCurve)
{
    // Only plain float and bool fields notify their object; channels, materials and the active
    // state are skipped.
    if ((boundCurve.bindType == kBindTypeFloat || boundCurve.bindType == kBindTypeBool) && boundCurve.targetObject != nullptr)
        BoundCurveValueAwakeGeneric(*boundCurve.targetObject);
}

void AnimationBinder::RemoveUnboundCurves(CurveIDLookup&, dynamic_array<BoundCurveDeprecated>&)
{
}
