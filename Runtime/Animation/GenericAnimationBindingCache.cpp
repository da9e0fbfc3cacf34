/*
 * Turns animation curve bindings, which name a path, a class and an attribute by hash, into direct
 * addresses or setter objects that a curve can write through. CreateGenericBinding makes the
 * hashed binding; BindGeneric or BindPPtrGeneric resolves it on a transform and fills a
 * BoundCurve; the Set and Get functions then use that result. Field layouts are gathered on first
 * use and kept sorted by hash, per class ID for native components and per managed class for
 * scripts. The shared cache must be initialized before bindings are made, and its script layouts
 * are dropped when the script domain reloads.
 */
#include "Runtime/Animation/GenericAnimationBindingCache.h"
#include <algorithm>
#include <cstring>
#include <string>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Mono/MonoScript.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingGCHandle.h"
#include "Runtime/Scripting/ScriptingObjectServices.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"
#include "Runtime/Scripting/SerializationCommandQueue.h"
#include "Runtime/Serialize/TransferMetaFlags.h"
#include "Runtime/Serialize/TransferUtility.h"
#include "Runtime/Serialize/TypeTree.h"
#include "Runtime/Utilities/CRC.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"
#include "Runtime/anivora/animation/MuscleClipTables.h"
#include "Runtime/anivora/memory/InPlaceAllocator.h"

namespace KorviEngine
{
namespace Animation
{
    namespace
    {
        // Byte offsets of fields inside a script's managed instance carry
        // this bit in a type tree.
        const uint32_t kManagedOffsetBit = 0x80000000u;
        // The managed runtime's type code of a class-typed field.
        const int kManagedClassTypeCode = 0x12;
        // Curves deliver floats even for booleans. Values strictly beyond this distance from zero,
        // on either side, count as true: 0.5 and -1 are true, 0.0005 is false.
        const float kBoolThreshold = 0.001F;

        // Set and cleared by the initialize and cleanup functions below; null outside that span,
        // which is why the reload callback and the registration function test it.
        GenericAnimationBindingCache* s_Cache = nullptr;

        // Hashes the text in one go. Feeding the same characters piece by piece and finishing with
        // CRCDone gives the same number, so these hashes can be compared with the incrementally
        // built ones.
        uint32_t HashOf(const char* text) { return CRCDone(CRCFeed(CRCBegin(), text, strlen(text))); }

        // Clips carry class IDs and custom types: past the tables they bind
        // nothing. Told once per process, not once per curve.
        void ReportOutOfTable(bool& reported, const char* what, int value)
        {
            // The caller passes its own flag, so a report about a class ID does not silence the
            // one about a custom type.
            if (reported)
                return;
            reported = true;
            ErrorStringMsg("Animation binding with %s %d is beyond the binding tables and binds nothing", what, value);
        }
        bool s_ReportedClassID = false;
        bool s_ReportedCustomType = false;

        // Decides from type name and meta flags whether a curve can drive a field. The
        // not-animatable flag wins even over a float, and a UInt8 counts as a boolean when it is
        // flagged as one. Other types, integers and strings included, stay unbound.
        int BindTypeOfNode(const TypeTreeIterator& node)
        {
            const uint32_t meta = node.GetNode()->m_MetaFlag;
            if ((meta & kMetaNotAnimatable) != 0)
                return kBindTypeUnbound;
            const TypeTreeString type = node.Type();
            if (type == "float")
                return kBindTypeFloat;
            if (type == "bool")
                return kBindTypeBool;
            if (type == "UInt8" && (meta & kMetaIntegerAsBoolean) != 0)
                return kBindTypeBool;
            return kBindTypeUnbound;
        }

        // Walks the tree depth first with an unfinished CRC that grows along the path. For x
        // inside m_Offset it has been fed "m_Offset", "." and "x", so the finished value equals
        // HashOf("m_Offset.x").
        void CollectNativeFields(const TypeTreeIterator& father, uint32_t fatherCrc, std::vector<CachedBinding>& out)
        {
            for (TypeTreeIterator node = father.Children(); !node.IsNull(); node = node.Next())
            {
                uint32_t crc = fatherCrc;
                // At the top level the CRC is still at its start value, and no dot is fed;
                // otherwise the hashes would describe ".name" and match no attribute.
                if (crc != CRCBegin())
                    crc = CRCFeed(crc, ".", 1);
                const char* name = node.Name().c_str();
                crc = CRCFeed(crc, name, strlen(name));
                const int32_t offset = node.ByteOffset();
                const int bindType = BindTypeOfNode(node);
                // Nodes without an offset, or whose offset lies inside a managed instance, are not
                // recorded here: their place cannot be reached from the native component's
                // address.
                if (bindType != kBindTypeUnbound && offset != -1 && (uint32_t(offset) & kManagedOffsetBit) == 0)
                    out.push_back(CachedBinding{CRCDone(crc), offset, bindType, -1});
                // The unfinished CRC is passed on, not the finished one, and the descent happens
                // whether or not this node was recorded.
                CollectNativeFields(node, crc, out);
            }
        }

        // The fields of a structure stored inline in a script's instance
        // ("outer.inner", at any depth): their places come from the runtime
        // too, a structure's field offsets counting from a boxed copy's
        // header. Fields of nested class objects are not bound: those
        // objects live apart from the pinned instance, where the collector
        // may move them.
        void CollectInlineStructFields(const TypeTreeIterator& father, ScriptingClassPtr klass, int baseOffset, const std::string& prefix,
                                       std::vector<CachedBinding>& out)
        {
            for (TypeTreeIterator node = father.Children(); !node.IsNull(); node = node.Next())
            {
                const char* name = node.Name().c_str();
                ScriptingFieldPtr field = scripting_class_get_field_from_name(klass, name);
                if (field == nullptr)
                    continue;
                // The runtime reports a structure's field offsets as if it were boxed, header
                // included, but inline storage has no header. With an assumed header of 16 bytes,
                // a structure at 32 and a field reported at 24, the field lies at 32 + 24 - 16 =
                // 40.
                const int offset = baseOffset + scripting_field_get_offset(field) - int(kScriptingObjectHeaderSize);
                const std::string path = prefix + "." + name;
                const int bindType = BindTypeOfNode(node);
                if (bindType != kBindTypeUnbound)
                {
                    out.push_back(CachedBinding{HashOf(path.c_str()), offset, bindType, -1});
                    continue;
                }
                ScriptingTypePtr type = scripting_field_get_type(field);
                ScriptingClassPtr fieldClass = type != nullptr ? scripting_class_from_type(type) : nullptr;
                // The summed offset and the extended path become the base for the next level, so
                // positions still count from the start of the outer instance.
                if (fieldClass != nullptr && scripting_class_is_valuetype(fieldClass))
                    CollectInlineStructFields(node, fieldClass, offset, path, out);
            }
        }

        // A script's serialized fields follow its component's in the tree;
        // their places inside the managed instance come from the runtime,
        // which lays the instance out (never from the tree's own offsets).
        void CollectScriptFields(const TypeTreeIterator& root, ScriptingClassPtr klass, std::vector<CachedBinding>& out)
        {
            for (TypeTreeIterator node = root.Children(); !node.IsNull(); node = node.Next())
            {
                // Nodes with no offset or with the managed bit set go on to the class lookup. The
                // offset in the tree is used for this choice and then ignored.
                const int32_t treeOffset = node.ByteOffset();
                if (treeOffset != -1 && (uint32_t(treeOffset) & kManagedOffsetBit) == 0)
                    continue;  // a field of the native component
                const char* name = node.Name().c_str();
                ScriptingFieldPtr field = scripting_class_get_field_from_name(klass, name);
                if (field == nullptr)
                    continue;
                const int offset = scripting_field_get_offset(field);
                // A field of an instance lies behind the object header, so zero or a negative
                // offset does not denote a usable place.
                if (offset <= 0)
                    continue;
                const uint32_t hash = HashOf(name);
                const int bindType = BindTypeOfNode(node);
                if (bindType != kBindTypeUnbound)
                {
                    out.push_back(CachedBinding{hash, offset, bindType, -1});
                    continue;
                }
                ScriptingTypePtr type = scripting_field_get_type(field);
                ScriptingClassPtr fieldClass = type != nullptr ? scripting_class_from_type(type) : nullptr;
                if (fieldClass != nullptr && scripting_class_is_valuetype(fieldClass))
                {
                    // This offset already counts from the start of the managed object, header
                    // included, so nothing is subtracted at this level; the helper subtracts the
                    // header for nested fields.
                    CollectInlineStructFields(node, fieldClass, offset, name, out);
                    continue;
                }
                if (type == nullptr || scripting_type_get_type(type) != kManagedClassTypeCode)
                    continue;
                ScriptingClassPtr referenced = fieldClass;
                const int classID = referenced != nullptr ? Scripting::GetClassIDFromScriptingClass(referenced) : -1;
                // A reference can be bound when its managed class maps to an engine class ID.
                // Classes without one, ID 0 and script components are left out, so a field that
                // refers to another script is not animatable here.
                if (classID == -1 || classID == 0 || classID == kScriptBindingClassID)
                    continue;
                // The class ID is stored with the field because binding returns it as the result
                // type, telling the caller which kind of object the curve must deliver.
                out.push_back(CachedBinding{hash, offset, kBindTypeObjectReference, classID});
            }
        }

        // The script asset a binding names, or null when it names none.
        MonoScript* ScriptOf(const GenericBinding& binding)
        {
            Object* object = binding.script;
            // The binding holds a pointer to a plain Object, so the type is checked before the
            // downcast.
            if (object == nullptr || !object->IsDerivedFrom(MonoScript::GetClassIDStatic()))
                return nullptr;
            return static_cast<MonoScript*>(object);
        }

        // Matches by the script's managed class, since the script class ID is shared by script
        // components of different classes. A script asset whose class is not available finds no
        // component.
        Object* ScriptComponentOf(const GenericBinding& binding, GameObject& gameObject)
        {
            MonoScript* script = ScriptOf(binding);
            if (script == nullptr || script->GetClass() == nullptr)
                return nullptr;
            return GetComponentWithScript(gameObject, kScriptBindingClassID, script->GetClass());
        }

        // A managed instance whose fields may be written in place: held by
        // its component's pinned strong handle, so the collector leaves it
        // where it is.
        ScriptingObjectPtr PinnedInstanceOf(Object& component)
        {
            ScriptingObjectPtr instance = component.GetCachedScriptingObject();
            const ScriptingGCHandle handle = component.GetScriptingGCHandle();
            // The handle must exist and lead to this same instance. Field addresses are computed
            // from the pointer and kept in the BoundCurve, so an instance that is not held this
            // way cannot be bound.
            if (instance == nullptr || handle == 0 || scripting_gchandle_get_target(handle) != instance)
                return nullptr;
            return instance;
        }

        void DidReloadDomainCallback()
        {
            if (s_Cache != nullptr)
                s_Cache->DidReloadDomain();
        }
    }

    // Extends a path hash by one transform name without finishing it: from the start value, "Root"
    // and then "Arm" give the running CRC of "Root/Arm". Callers pass the result back in for the
    // next level and apply CRCDone before comparing it with a binding's path.
    uint32_t AppendPathHash(uint32_t crc, const char* name)
    {
        if (crc != CRCBegin())
            crc = CRCFeed(crc, "/", 1);
        return CRCFeed(crc, name, strlen(name));
    }

    // Builds the sorted field record for one class. With a managed instance it lists that script's
    // fields, without one the native component's. The caller owns the result and releases it with
    // DestroyCachedComponentBindings.
    CachedComponentBindings* BuildCachedComponentBindings(const TypeTree& tree, int classID, ScriptingObjectPtr instance)
    {
        std::vector<CachedBinding> fields;
        ScriptingClassPtr klass = instance != nullptr ? scripting_object_get_class(instance) : nullptr;
        if (klass != nullptr)
            CollectScriptFields(tree.Root(), klass, fields);
        else
            CollectNativeFields(tree.Root(), CRCBegin(), fields);
        // BindCachedComponentBinding searches by halving and depends on this order. The sort is
        // stable, so if two fields share a hash, the one met first in the tree comes first and is
        // the one found.
        std::stable_sort(fields.begin(), fields.end(),
                         [](const CachedBinding& a, const CachedBinding& b) { return a.attributeHash < b.attributeHash; });

        // Header and records in one block, carved front to back.
        const size_t size = sizeof(CachedComponentBindings) + 4 + fields.size() * sizeof(CachedBinding);
        // The record and its array share this block, so one free releases both and the array must
        // not be freed or replaced separately.
        void* block = KORVI_MALLOC_ALIGNED(kMemAnimation, size, 16);
        anivora::memory::InPlaceAllocator carver(block, size);
        CachedComponentBindings* record = static_cast<CachedComponentBindings*>(carver.Allocate(sizeof(CachedComponentBindings), 4));
        // The carved memory has had no constructor run on it, so each member must be assigned
        // here; one added to the type later would need the same.
        record->scriptClass = klass;
        record->classID = classID;
        record->count = uint32_t(fields.size());
        record->bindings = nullptr;
        // A class without bindable fields still gets a record, with count 0 and a null array.
        // Caching it spares later bindings another type tree, and a search over it simply finds
        // nothing.
        if (!fields.empty())
        {
            record->bindings = static_cast<CachedBinding*>(carver.Allocate(fields.size() * sizeof(CachedBinding), 4));
            std::copy(fields.begin(), fields.end(), record->bindings);
        }
        return record;
    }

    // Considers type name and meta flags but not the offset, so a type that can be animated is
    // reported even if a record would omit the field for want of an address.
    int GetFieldBindType(const TypeTreeIterator& field) { return BindTypeOfNode(field); }

    // The type tree is a temporary: the record holds hashes, offsets and codes rather than
    // pointers into the tree, and so may outlive it.
    CachedComponentBindings* BuildCachedComponentBindings(Object& component, int classID, ScriptingObjectPtr instance)
    {
        TypeTree tree(kMemTypeTree);
        GenerateTypeTree(component, tree, 0);
        return BuildCachedComponentBindings(tree, classID, instance);
    }

    void DestroyCachedComponentBindings(CachedComponentBindings* bindings)
    {
        if (bindings != nullptr)
            KORVI_FREE(kMemAnimation, bindings);
    }

    // Adds the field's offset to the base address and reports what kind of value the curve drives:
    // the boolean or float type for value curves, the referenced class ID for object curves. The
    // base must be an object with the layout the record was built from.
    int32_t BindCachedComponentBinding(const CachedComponentBindings& record, const GenericBinding& binding, void* base, Object* target,
                                       BoundCurve& out)
    {
        const CachedBinding* begin = record.bindings;
        const CachedBinding* end = record.bindings + record.count;
        const CachedBinding* found = std::lower_bound(begin, end, binding.attribute,
                                                      [](const CachedBinding& c, uint32_t hash) { return c.attributeHash < hash; });
        if (found == end || found->attributeHash != binding.attribute)
        {
            // On a missing attribute just the bind type is written; the other members of out keep
            // what the caller had in them.
            out.bindType = kBindTypeUnbound;
            return kBindResultNone;
        }
        out.valueAddress = static_cast<char*>(base) + found->offset;
        out.bindType = found->bindType;
        out.targetObject = target;
        if (!IsPPtrAnimation(binding))
        {
            if (found->bindType == kBindTypeBool)
                return kBoolTypeID;
            if (found->bindType == kBindTypeFloat)
                return kFloatTypeID;
        }
        else if (found->bindType == kBindTypeObjectReference)
            return found->classID;
        // A reference field under a float curve, or the other way round.
        out.valueAddress = nullptr;
        // The address was filled in before the kinds were compared, so it is taken back here and
        // the curve cannot be mistaken for a bound one.
        out.bindType = kBindTypeUnbound;
        out.targetObject = nullptr;
        return kBindResultNone;
    }

    // Both tables start out null, which marks entries as not registered or not built. The
    // m_IsActive hash is computed once here because BindGeneric compares against it for bindings
    // on game objects.
    GenericAnimationBindingCache::GenericAnimationBindingCache() : m_CustomBindings(), m_ComponentBindings(), m_IsActiveHash(HashOf("m_IsActive"))
    {
    }

    // Releases the class and script records. The registered IAnimationBinding objects are not
    // deleted, so their lifetime stays with whoever registered them.
    GenericAnimationBindingCache::~GenericAnimationBindingCache()
    {
        for (CachedComponentBindings*& record : m_ComponentBindings)
        {
            DestroyCachedComponentBindings(record);
            record = nullptr;
        }
        DidReloadDomain();
    }

    void GenericAnimationBindingCache::RegisterIAnimationBinding(int classID, int customType, IAnimationBinding* binding)
    {
        if (customType < 0 || customType >= kCustomBindingTableSize)
        {
            ErrorStringMsg("Custom animation binding type %d of class %d is beyond the binding table", customType, classID);
            return;
        }
        // The list keeps registration order, which decides who is asked first when a binding is
        // created. Several classes may register under one custom type; the table then holds the
        // binding object given last.
        m_Registrations.push_back(Registration{classID, customType});
        m_CustomBindings[customType] = binding;
    }

    const IAnimationBinding* GenericAnimationBindingCache::GetCustomBinding(int customType) const
    {
        return customType >= 0 && customType < kCustomBindingTableSize ? m_CustomBindings[customType] : nullptr;
    }

    // The index must be below the number of registrations; it is not checked here.
    void GenericAnimationBindingCache::GetRegistration(size_t i, int& classID, int& customType) const
    {
        classID = m_Registrations[i].classID;
        customType = m_Registrations[i].customType;
    }

    // Gives null for an ID outside the table and also for a class that has not been bound yet;
    // looking up does not build a record.
    const CachedComponentBindings* GenericAnimationBindingCache::GetComponentBindings(int classID) const
    {
        return classID >= 0 && classID < kComponentTableSize ? m_ComponentBindings[classID] : nullptr;
    }

    const CachedComponentBindings* GenericAnimationBindingCache::GetScriptBindings(ScriptingClassPtr klass) const
    {
        for (CachedComponentBindings* record : m_ScriptBindings)
            if (record->scriptClass == klass)
                return record;
        return nullptr;
    }

    // Fills in hashes first, then looks for a special handler: a muscle for float curves on an
    // animator, otherwise the registered custom bindings in order. If none accepts, customType
    // keeps its default and the plain attribute hash stands.
    void GenericAnimationBindingCache::CreateGenericBinding(const char* path, int classID, PPtr<Object> script, const char* attribute,
                                                            bool isPPtrCurve, GenericBinding& binding) const
    {
        binding = GenericBinding();
        binding.path = HashOf(path);
        binding.attribute = HashOf(attribute);
        binding.script = script;
        binding.classID = uint16_t(classID);
        binding.isPPtrCurve = isPPtrCurve ? 1 : 0;
        if (!isPPtrCurve && classID == kAnimatorBindingClassID)
        {
            const int32_t muscle = anivora::animation::FindMuscleIndex(binding.attribute);
            if (muscle != -1)
            {
                // For a muscle the attribute changes meaning from a name hash to a muscle index:
                // if the lookup gives 7, attribute becomes 7 and customType marks it. Names that
                // are no muscle keep their hash.
                binding.attribute = uint32_t(muscle);
                binding.customType = kMuscleCustomType;
                return;
            }
        }
        const std::string attributeString(attribute);
        for (const Registration& r : m_Registrations)
        {
            // A registration for a base class also serves classes derived from it. The first one
            // whose GenerateBinding accepts the attribute wins, so a broad registration made early
            // can hide a narrower later one.
            if (!Object::IsDerivedFromClassID(classID, r.classID))
                continue;
            const IAnimationBinding* custom = m_CustomBindings[r.customType];
            if (custom != nullptr && custom->GenerateBinding(attributeString, isPPtrCurve, binding))
            {
                binding.customType = uint8_t(r.customType);
                return;
            }
        }
    }

    void GenericAnimationBindingCache::CreateTransformBinding(const char* path, int bindType, GenericBinding& binding)
    {
        binding = GenericBinding();
        binding.path = HashOf(path);
        // Transform bindings store the bind type itself here, not the hash of an attribute name.
        binding.attribute = uint32_t(bindType);
        binding.classID = kTransformBindingClassID;
    }

    Object* GenericAnimationBindingCache::FindCustomTarget(const GenericBinding& binding, GameObject& gameObject) const
    {
        if (binding.classID == kScriptBindingClassID)
            return ScriptComponentOf(binding, gameObject);
        return gameObject.QueryComponentImplementation(binding.classID);
    }

    int32_t GenericAnimationBindingCache::BindCustom(const GenericBinding& binding, Transform& transform, BoundCurve& out) const
    {
        // Checked before the table is indexed, because customType comes from clip data and may
        // exceed the table.
        if (binding.customType >= kCustomBindingTableSize)
        {
            ReportOutOfTable(s_ReportedCustomType, "custom type", binding.customType);
            return kBindResultNone;
        }
        const IAnimationBinding* custom = m_CustomBindings[binding.customType];
        GameObject* gameObject = transform.GetGameObjectPtr();
        // The target is looked up when both the handler and the game object exist, so a non-null
        // target also proves that custom may be called below.
        Object* target = custom != nullptr && gameObject != nullptr ? FindCustomTarget(binding, *gameObject) : nullptr;
        if (target == nullptr)
            return kBindResultNone;
        // Binding works on a local curve, so a refusal by BindValue leaves the caller's out
        // untouched.
        BoundCurve candidate;
        // The custom type number doubles as the bind type and leads the curve to the default
        // branch of the value functions. It must therefore differ from the built-in bind type
        // codes they switch on.
        candidate.bindType = binding.customType;
        candidate.customBinding = custom;
        candidate.targetObject = target;
        const int32_t result = custom->BindValue(*target, binding, candidate);
        if (result == kBindResultNone)
            return kBindResultNone;
        out = candidate;
        return result;
    }

    int32_t GenericAnimationBindingCache::BindGeneric(const GenericBinding& binding, Transform& transform, BoundCurve& out)
    {
        // A custom type takes priority over the class, so a registered handler can take over
        // attributes of game objects, animators and scripts too.
        if (binding.customType != 0)
            return BindCustom(binding, transform, out);
        switch (binding.classID)
        {
            case kGameObjectBindingClassID:
                // The animated root's own active state is never animated.
                if (binding.attribute != m_IsActiveHash || binding.path == 0 || transform.GetGameObjectPtr() == nullptr)
                    return kBindResultNone;
                // Starts from a clean curve because this case has no value address: the state is
                // changed through the game object itself.
                out = BoundCurve();
                out.bindType = kBindTypeGameObjectActive;
                out.targetObject = transform.GetGameObjectPtr();
                return kBoolTypeID;
            // Reports a float without writing to out, so callers must not expect an address or
            // target from an animator binding.
            case kAnimatorBindingClassID:
                // Controller parameters and muscles travel through value arrays.
                return kFloatTypeID;
            case kScriptBindingClassID:
                return BindScript(binding, transform, out);
            default:
                return BindGenericComponent(binding, transform, out);
        }
    }

    // Object reference curves reach script fields and custom bindings. A reference field of a
    // native component has no generic route and yields no binding.
    int32_t GenericAnimationBindingCache::BindPPtrGeneric(const GenericBinding& binding, Transform& transform, BoundCurve& out)
    {
        if (binding.customType != 0)
            return BindCustom(binding, transform, out);
        if (binding.classID == kScriptBindingClassID)
            return BindScript(binding, transform, out);
        return kBindResultNone;
    }

    // Resolves a script curve against the live managed instance. A missing script, component or
    // pinned instance marks the curve unbound, so it is left without a slot to write.
    int32_t GenericAnimationBindingCache::BindScript(const GenericBinding& binding, Transform& transform, BoundCurve& out)
    {
        GameObject* gameObject = transform.GetGameObjectPtr();
        Object* component = gameObject != nullptr ? ScriptComponentOf(binding, *gameObject) : nullptr;
        ScriptingObjectPtr instance = component != nullptr ? PinnedInstanceOf(*component) : nullptr;
        if (instance == nullptr)
        {
            out.bindType = kBindTypeUnbound;
            return kBindResultNone;
        }
        ScriptingClassPtr klass = scripting_object_get_class(instance);
        // Offsets belong to the managed class and the base address to the instance: a second
        // component of the same class reuses the record with its own instance as base.
        const CachedComponentBindings* record = GetScriptBindings(klass);
        if (record == nullptr)
        {
            CachedComponentBindings* built = BuildCachedComponentBindings(*component, kScriptBindingClassID, instance);
            m_ScriptBindings.push_back(built);
            record = built;
        }
        return BindCachedComponentBinding(*record, binding, instance, component, out);
    }

    int32_t GenericAnimationBindingCache::BindGenericComponent(const GenericBinding& binding, Transform& transform, BoundCurve& out)
    {
        // The record table is indexed by class ID, and the ID comes from the clip, so it is
        // checked first. The component found may have a higher ID than the one asked for, hence
        // the second check below.
        if (binding.classID >= kComponentTableSize)
        {
            ReportOutOfTable(s_ReportedClassID, "class ID", binding.classID);
            return kBindResultNone;
        }
        GameObject* gameObject = transform.GetGameObjectPtr();
        Object* component = gameObject != nullptr ? gameObject->QueryComponentImplementation(binding.classID) : nullptr;
        if (component == nullptr)
            return kBindResultNone;
        // The record describes the layout of the component found, which may
        // be of a class derived from the binding's: it is kept under the
        // found component's own class, so that a base-class binding never
        // applies one derived class's offsets to another.
        const int classID = component->GetClassID();
        if (classID >= kComponentTableSize)
        {
            ReportOutOfTable(s_ReportedClassID, "class ID", classID);
            return kBindResultNone;
        }
        // A reference to the table entry, so the record built on first use is stored in the cache
        // directly. The null instance passed to the builder selects the native fields.
        CachedComponentBindings*& record = m_ComponentBindings[classID];
        if (record == nullptr)
            record = BuildCachedComponentBindings(*component, classID, nullptr);
        return BindCachedComponentBinding(*record, binding, component, component, out);
    }

    // Asks the handlers registered for the target's class or its bases, in registration order, and
    // returns the first non-empty answer. An empty string means that none of them translates the
    // path.
    std::string GenericAnimationBindingCache::SerializedPropertyPathToCurveAttribute(Object& target, const char* propertyPath) const
    {
        for (const Registration& r : m_Registrations)
        {
            if (!target.IsDerivedFrom(r.classID) || m_CustomBindings[r.customType] == nullptr)
                continue;
            std::string attribute = m_CustomBindings[r.customType]->SerializedPropertyPathToCurveAttribute(target, propertyPath);
            if (!attribute.empty())
                return attribute;
        }
        return std::string();
    }

    // Works backwards from an editor curve to a property path. It needs the real object, so it
    // finds the transform, creates the binding and binds it to a temporary curve that the custom
    // handler can inspect.
    std::string GenericAnimationBindingCache::CurveAttributeToSerializedPath(GameObject& root, const EditorCurveBinding& editor) const
    {
        Transform* rootTransform = root.QueryComponentTransform();
        Transform* transform = rootTransform != nullptr ? FindRelativeTransformWithPath(*rootTransform, editor.path.c_str(), false) : nullptr;
        if (transform == nullptr)
            return std::string();
        GenericBinding binding;
        CreateGenericBinding(editor.path.c_str(), editor.classID, editor.script, editor.attribute.c_str(), editor.isPPtrCurve, binding);
        // The translation is a service of custom handlers; a plain field binding has none to ask
        // and gives an empty string.
        if (binding.customType == 0)
            return std::string();
        BoundCurve bound;
        if (BindCustom(binding, *transform, bound) == kBindResultNone || bound.customBinding == nullptr)
            return std::string();
        return bound.customBinding->CurveAttributeToSerializedPath(bound);
    }

    // Gives the object an editor curve acts on: the game object itself, the component with the
    // curve's script, or the component of the curve's class. It returns null when the path leads
    // nowhere or the component is missing.
    Object* GenericAnimationBindingCache::FindAnimatedObject(GameObject& root, const EditorCurveBinding& editor)
    {
        Transform* rootTransform = root.QueryComponentTransform();
        Transform* transform = rootTransform != nullptr ? FindRelativeTransformWithPath(*rootTransform, editor.path.c_str(), false) : nullptr;
        GameObject* gameObject = transform != nullptr ? transform->GetGameObjectPtr() : nullptr;
        if (gameObject == nullptr)
            return nullptr;
        if (editor.classID == kGameObjectBindingClassID)
            return gameObject;
        if (editor.classID == kScriptBindingClassID)
        {
            // Filling in the script is enough, since the component search reads no other member of
            // the binding.
            GenericBinding binding;
            binding.script = editor.script;
            return ScriptComponentOf(binding, *gameObject);
        }
        return gameObject->QueryComponentImplementation(editor.classID);
    }

    // Script records are keyed by managed class and hold offsets the old domain laid out, so
    // neither may be used after a reload. BindScript builds them anew on demand. Native class
    // records stay, as their layouts do not depend on the script domain.
    void GenericAnimationBindingCache::DidReloadDomain()
    {
        for (CachedComponentBindings* record : m_ScriptBindings)
            DestroyCachedComponentBindings(record);
        m_ScriptBindings.clear();
    }

    // Dereferences the pointer, so it may be called between initialization and cleanup; code that
    // can run outside that span should use the pointer variant below and test for null.
    GenericAnimationBindingCache& GetGenericAnimationBindingCache() { return *s_Cache; }
    GenericAnimationBindingCache* GetGenericAnimationBindingCachePtr() { return s_Cache; }

    // A repeated call returns at once, which keeps the existing registrations and avoids
    // registering the reload callback twice.
    void InitializeGenericAnimationBindingCache(void*)
    {
        if (s_Cache != nullptr)
            return;
        // Animator curves are recognised as muscles by the slot names.
        anivora::animation::InitializeMuscleClipTables();
        // The cache and its class records show under their own area name.
        s_Cache = new (kMemAnimation, 16, "AnimationBindingCache", "", __FILE__, __LINE__) GenericAnimationBindingCache();
        pop_allocation_root();
        GlobalCallbacks::Get().scriptDomainReloaded.Register(&DidReloadDomainCallback);
    }

    void CleanupGenericAnimationBindingCache(void*)
    {
        if (s_Cache == nullptr)
            return;
        KORVI_DELETE(s_Cache, kMemAnimation);
        s_Cache = nullptr;
        // The same function pointer as in initialization must be passed, or the callback would
        // stay registered.
        GlobalCallbacks::Get().scriptDomainReloaded.Unregister(&DidReloadDomainCallback);
    }

    namespace
    {
        // Constructing this static object hands both functions to the runtime's start-up and
        // shutdown.
        RegisterRuntimeInitializeAndCleanup s_AnimationBindingCacheCallbacks(&InitializeGenericAnimationBindingCache,
                                                                            &CleanupGenericAnimationBindingCache, 0);
    }

    void RegisterIAnimationBinding(int classID, int customType, IAnimationBinding* binding)
    {
        // Other modules register while they start; one that starts before
        // the runtime's start-up made the cache would otherwise be lost silently.
        if (s_Cache == nullptr)
        {
            ErrorStringMsg("Animation binding of class %d registered before the binding cache started; it is not registered", classID);
            return;
        }
        s_Cache->RegisterIAnimationBinding(classID, customType, binding);
    }
    // This function and the ones that follow forward to the shared cache. Unlike registration,
    // those that need the instance do not test for it, so the cache must have been started.
    void CreateGenericBinding(const char* path, int classID, PPtr<Object> script, const char* attribute, bool isPPtrCurve, GenericBinding& binding)
    {
        GetGenericAnimationBindingCache().CreateGenericBinding(path, classID, script, attribute, isPPtrCurve, binding);
    }
    void CreateTransformBinding(const char* path, int bindType, GenericBinding& binding)
    {
        GenericAnimationBindingCache::CreateTransformBinding(path, bindType, binding);
    }
    int32_t BindGeneric(const GenericBinding& binding, Transform& transform, BoundCurve& out)
    {
        return GetGenericAnimationBindingCache().BindGeneric(binding, transform, out);
    }
    int32_t BindPPtrGeneric(const GenericBinding& binding, Transform& transform, BoundCurve& out)
    {
        return GetGenericAnimationBindingCache().BindPPtrGeneric(binding, transform, out);
    }

    // Writes a curve's value and returns true when a stored field really changed. Active states
    // and custom bindings go through their own setters and give false, so false does not mean that
    // nothing happened.
    bool SetBoundCurveFloatValue(const BoundCurve& bound, float value)
    {
        switch (bound.bindType)
        {
            case kBindTypeFloat:
            {
                float* slot = static_cast<float*>(bound.valueAddress);
                // NaN is unequal to itself, so writing NaN reports a change even when the slot
                // already holds NaN.
                const bool changed = !(*slot == value);
                *slot = value;
                return changed;
            }
            case kBindTypeBool:
            {
                uint8_t* slot = static_cast<uint8_t*>(bound.valueAddress);
                // Blending can produce values between 0 and 1, and both signs count: 0.3 and -0.3
                // store 1, 0.001 itself stores 0. The stored byte is thus 0 or 1, which keeps the
                // comparison below exact.
                const uint8_t b = (value > kBoolThreshold || value < -kBoolThreshold) ? 1 : 0;
                const bool changed = *slot != b;
                *slot = b;
                return changed;
            }
            case kBindTypeGameObjectActive:
                static_cast<GameObject*>(bound.targetObject)->SetSelfActive(value > kBoolThreshold || value < -kBoolThreshold);
                return false;
            // Custom bindings arrive here because their bind type is their custom type number. An
            // unbound curve has no handler and is ignored.
            default:
                if (bound.customBinding != nullptr)
                    bound.customBinding->SetFloatValue(bound, value);
                return false;
        }
    }

    // Mirrors the setter, with booleans and active states read as 1 or 0, so a value read here and
    // written back leaves such a field unchanged.
    float GetBoundCurveFloatValue(const BoundCurve& bound)
    {
        switch (bound.bindType)
        {
            case kBindTypeFloat:
                return *static_cast<const float*>(bound.valueAddress);
            case kBindTypeBool:
                return *static_cast<const uint8_t*>(bound.valueAddress) != 0 ? 1.0F : 0.0F;
            case kBindTypeGameObjectActive:
                return static_cast<GameObject*>(bound.targetObject)->IsSelfActive() ? 1.0F : 0.0F;
            default:
                return bound.customBinding != nullptr ? bound.customBinding->GetFloatValue(bound) : 0.0F;
        }
    }

    // Stores an object, given by instance ID, in a script's reference field. Curves of another
    // kind go to their custom handler, if there is one, and return false.
    bool SetBoundCurveIntValue(const BoundCurve& bound, int32_t instanceID)
    {
        if (bound.bindType != kBindTypeObjectReference)
        {
            if (bound.customBinding != nullptr)
                bound.customBinding->SetPPtrValue(bound, instanceID);
            return false;
        }
        // The slot lives in the script component's managed instance: stored
        // through the collector's write barrier, which a moving collector
        // needs to keep a young referent alive.
        ScriptingObjectPtr holder = bound.targetObject != nullptr ? PinnedInstanceOf(*bound.targetObject) : nullptr;
        if (holder == nullptr)
            return false;
        Object* referenced = InstanceIDToObject(instanceID);
        // An ID that resolves to no object gives a null wrapper, and the field is then cleared
        // rather than left at its old value.
        ScriptingObjectPtr wrapper = referenced != nullptr ? Scripting::ScriptingWrapperFor(referenced) : nullptr;
        ScriptingObjectPtr* slot = static_cast<ScriptingObjectPtr*>(bound.valueAddress);
        // Compared before the store, since afterwards the slot holds the new wrapper and the two
        // would match.
        const bool changed = *slot != wrapper;
        scripting_gc_wbarrier_set_field(holder, slot, wrapper);
        return changed;
    }

    // Reads back what the integer setter stores, as an instance ID. Without a custom handler, a
    // curve that is not an object reference gives 0.
    int32_t GetBoundCurveIntValue(const BoundCurve& bound)
    {
        if (bound.bindType != kBindTypeObjectReference)
            return bound.customBinding != nullptr ? bound.customBinding->GetPPtrValue(bound) : 0;
        return Scripting::GetInstanceIDFor(*static_cast<ScriptingObjectPtr*>(bound.valueAddress));
    }

    // Direct writes into a field bypass the component's own setters. This call passes the
    // animation mode to AwakeFromLoad so that the object can react to its new values.
    void BoundCurveValueAwakeGeneric(Object& object)
    {
        object.AwakeFromLoad(kAnimationAwakeFromLoad);
    }
}
}
