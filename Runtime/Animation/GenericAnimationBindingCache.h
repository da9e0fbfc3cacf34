#pragma once
// Curves name their targets indirectly: a transform path below the animated
// root, a component class (or a script) and an attribute. The binding cache
// turns such a record into a live target (BoundCurve) and reads and writes
// values through it.
//
// Per component class and per script class it keeps, once built from the
// class's type tree, the sorted list of animatable fields (CachedBinding):
// later bindings of that class cost one binary search. Custom bindings of
// other areas (renderers, lights, blend shapes, scripts, rectangle
// transforms) register here through the animation interface.
//
// Damaged input: class IDs, custom types and attributes come from clips.
// A class ID past the component table, a custom type past the custom table,
// an attribute that names no field and a field without a fixed offset bind
// nothing (result -1, the bound curve's bind type 0); the two table limits
// are logged once each.
//
// Managed fields: a float or bool is written in place only inside a script
// instance held by its component's pinned strong handle (the collector does
// not move it); a reference is stored through the runtime's write barrier.
//
// Main thread: binding and class-record building. The value accessors run
// wherever the animator writes its values. No lock: class records are
// immutable once built.
#include <cstdint>
#include <string>
#include <vector>
#include "Runtime/Animation/GenericBinding.h"
#include "Runtime/Scripting/ScriptingTypes.h"

class Object;
class Transform;
class GameObject;
class TypeTree;
class TypeTreeIterator;

namespace KorviEngine
{
namespace Animation
{
    // A curve binding as the tools spell it, before hashing.
    struct EditorCurveBinding
    {
        std::string path;
        std::string attribute;
        int classID = 0;
        PPtr<Object> script;
        bool isPPtrCurve = false;
    };

    // One animatable field of a class; ordered by attributeHash, unsigned.
    struct CachedBinding
    {
        uint32_t attributeHash;  // CRC-32 of the field's "."-joined path
        int32_t offset;          // inside the component, or inside the managed instance
        int32_t bindType;        // float, bool or object reference
        int32_t classID;         // object reference: the referenced class; else -1
    };

    // The animatable fields of one class; header and array are one block.
    struct CachedComponentBindings
    {
        ScriptingClassPtr scriptClass;  // null for native components
        int32_t classID;
        uint32_t count;
        CachedBinding* bindings;
    };

    class GenericAnimationBindingCache
    {
    public:
        enum { kComponentTableSize = 327, kCustomBindingTableSize = 29 };

        GenericAnimationBindingCache();
        ~GenericAnimationBindingCache();
        GenericAnimationBindingCache(const GenericAnimationBindingCache&) = delete;
        GenericAnimationBindingCache& operator=(const GenericAnimationBindingCache&) = delete;

        // A custom type past the table is refused (logged).
        void RegisterIAnimationBinding(int classID, int customType, IAnimationBinding* binding);
        const IAnimationBinding* GetCustomBinding(int customType) const;

        void CreateGenericBinding(const char* path, int classID, PPtr<Object> script, const char* attribute, bool isPPtrCurve,
                                  GenericBinding& binding) const;
        static void CreateTransformBinding(const char* path, int bindType, GenericBinding& binding);

        // out is left as it was when nothing binds (callers zero it first).
        int32_t BindGeneric(const GenericBinding& binding, Transform& transform, BoundCurve& out);
        int32_t BindPPtrGeneric(const GenericBinding& binding, Transform& transform, BoundCurve& out);
        int32_t BindCustom(const GenericBinding& binding, Transform& transform, BoundCurve& out) const;
        int32_t BindScript(const GenericBinding& binding, Transform& transform, BoundCurve& out);
        int32_t BindGenericComponent(const GenericBinding& binding, Transform& transform, BoundCurve& out);

        // Tool conversions; the player never calls them.
        std::string SerializedPropertyPathToCurveAttribute(Object& target, const char* propertyPath) const;
        std::string CurveAttributeToSerializedPath(GameObject& root, const EditorCurveBinding& binding) const;
        static Object* FindAnimatedObject(GameObject& root, const EditorCurveBinding& binding);

        // The script records belong to the old classes: all go.
        void DidReloadDomain();

        uint32_t GetIsActiveHash() const { return m_IsActiveHash; }
        size_t GetRegistrationCount() const { return m_Registrations.size(); }
        // The (class ID, custom type) registered i-th.
        void GetRegistration(size_t i, int& classID, int& customType) const;
        const CachedComponentBindings* GetComponentBindings(int classID) const;
        size_t GetScriptBindingsCount() const { return m_ScriptBindings.size(); }
        const CachedComponentBindings* GetScriptBindings(ScriptingClassPtr klass) const;

    private:
        struct Registration
        {
            int classID;
            int customType;
        };
        // The target of a custom binding: the script component of its script
        // for scripts, else the game object's component of the class.
        Object* FindCustomTarget(const GenericBinding& binding, GameObject& gameObject) const;

        std::vector<Registration> m_Registrations;
        IAnimationBinding* m_CustomBindings[kCustomBindingTableSize];
        CachedComponentBindings* m_ComponentBindings[kComponentTableSize];
        std::vector<CachedComponentBindings*> m_ScriptBindings;
        uint32_t m_IsActiveHash;
    };

    // The class record of one native component (instance null) or of one
    // script instance (its component's managed object), built from its type
    // tree; one block on the animation label, freed with DestroyCachedComponentBindings.
    CachedComponentBindings* BuildCachedComponentBindings(Object& component, int classID, ScriptingObjectPtr instance);
    // The same over a tree made elsewhere; for a script class, instance is
    // its managed object.
    CachedComponentBindings* BuildCachedComponentBindings(const TypeTree& tree, int classID, ScriptingObjectPtr instance);
    void DestroyCachedComponentBindings(CachedComponentBindings* bindings);
    // The bind type a type-tree field animates as: float, bool, a byte marked
    // as boolean; 0 for anything else or a field marked not animatable.
    int GetFieldBindType(const TypeTreeIterator& field);
    // Binary search by the binding's attribute; the bound result as the
    // binder hands it out.
    int32_t BindCachedComponentBinding(const CachedComponentBindings& record, const GenericBinding& binding, void* base, Object* target,
                                       BoundCurve& out);

    // The one cache (null before start-up and after cleanup).
    GenericAnimationBindingCache& GetGenericAnimationBindingCache();
    GenericAnimationBindingCache* GetGenericAnimationBindingCachePtr();
    void InitializeGenericAnimationBindingCache(void* = nullptr);
    void CleanupGenericAnimationBindingCache(void* = nullptr);

    void RegisterIAnimationBinding(int classID, int customType, IAnimationBinding* binding);
    void CreateGenericBinding(const char* path, int classID, PPtr<Object> script, const char* attribute, bool isPPtrCurve, GenericBinding& binding);
    void CreateTransformBinding(const char* path, int bindType, GenericBinding& binding);
    int32_t BindGeneric(const GenericBinding& binding, Transform& transform, BoundCurve& out);
    int32_t BindPPtrGeneric(const GenericBinding& binding, Transform& transform, BoundCurve& out);

    // Values through a bound curve (its bind type decides). The setters say
    // whether the stored value changed, for the writers' awake calls;
    // custom bindings and the active state always answer false.
    bool SetBoundCurveFloatValue(const BoundCurve& bound, float value);
    float GetBoundCurveFloatValue(const BoundCurve& bound);
    bool SetBoundCurveIntValue(const BoundCurve& bound, int32_t instanceID);
    int32_t GetBoundCurveIntValue(const BoundCurve& bound);
    // Tells the object that animation wrote its fields behind its back.
    void BoundCurveValueAwakeGeneric(Object& object);

    // A path's hash while walking down a hierarchy: feed each child's name
    // to the running register (start 0xFFFFFFFF); the hash is its complement.
    uint32_t AppendPathHash(uint32_t crc, const char* name);
    inline uint32_t FinishPathHash(uint32_t crc) { return ~crc; }
}
}
