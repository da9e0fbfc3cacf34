#pragma once
// The legacy curve binder: the legacy Animation component and single-clip
// sampling name every curve by a CurveID, gather the identities of all
// their clips in one lookup and bind each identity once to a live target
// (a transform channel, a game object's active state, a field of a
// component, or a property of one of a renderer's materials). Writes go
// back through SetFloatValue.
//
// Transform channels are bound as the Transform itself plus the channel's
// bind type, never as an address inside the transform hierarchy: the
// hierarchy's storage moves when it grows or is reparented, so the writer
// goes through the transform's own setters. Material properties keep the
// material index in valueAddress and the renderer as the target. Main
// thread only.
#include <cstdint>
#include <map>
#include <vector>
#include <sparsehash/dense_hash_map>
#include "Runtime/Animation/GenericBinding.h"
#include "Runtime/Utilities/dynamic_array.h"

class GameObject;
class MonoScript;
class Object;
class Transform;
class TypeTree;
class TypeTreeIterator;

// The strings are the clip's own (borrowed, never copied).
struct CurveID
{
    const char* path = "";
    int32_t classID = -1;
    const char* attribute = "";
    MonoScript* script = nullptr;
    uint32_t hash = 0;

    CurveID() {}
    CurveID(const char* inPath, int32_t inClassID, MonoScript* inScript, const char* inAttribute, uint32_t inHash)
        : path(inPath), classID(inClassID), attribute(inAttribute), script(inScript), hash(inHash)
    {
    }

    // Path and attribute hashes combined; 0 and 1 are the lookup's empty and
    // deleted keys, so a real identity never hashes to them.
    void CalculateHash();
    bool operator==(const CurveID& other) const;
};

struct hash_curve
{
    size_t operator()(const CurveID& id) const { return id.hash; }
};

// One slot per identity of a lookup, owned by the caller.
struct BoundCurveDeprecated : KorviEngine::Animation::BoundCurve
{
    int32_t targetInstanceID = 0;
    // The legacy component's mask of states that animate this curve; the
    // binder only zero-fills it.
    uint32_t boundStateMask = 0;
};

typedef google::dense_hash_map<CurveID, uint32_t, hash_curve> CurveIDLookup;

class AnimationBinder
{
public:
    // Transform change flags a bind reports (the transform's own message bits).
    enum { kPositionChanged = 1, kRotationChanged = 2, kScaleChanged = 8 };

    AnimationBinder() {}
    ~AnimationBinder();
    AnimationBinder(const AnimationBinder&) = delete;
    AnimationBinder& operator=(const AnimationBinder&) = delete;

    static void InitCurveIDLookup(CurveIDLookup& lookup);
    // The slot of id: the existing one, or the number of live entries before it.
    static uint32_t InsertCurveIDIntoLookup(CurveIDLookup& lookup, const CurveID& id);

    // Binds every identity of the lookup below root. boundCurves grows to the
    // lookup's size (new slots zeroed); affectedTransforms gets the topmost
    // transforms that a curve writes, each once, flags the change bits.
    void BindCurves(const CurveIDLookup& lookup, Transform& root, dynamic_array<BoundCurveDeprecated>& boundCurves,
                    std::vector<Transform*>& affectedTransforms, int& transformChangeFlags);
    void BindCurves(const CurveIDLookup& lookup, GameObject& gameObject, dynamic_array<BoundCurveDeprecated>& boundCurves);
    // One identity; on failure the slot is left as it was.
    bool BindCurve(const CurveID& id, BoundCurveDeprecated& boundCurve, Transform& root);

    bool CalculateTargetPtr(int classID, Object* target, const char* attribute, void** outAddress, int* outBindType);
    static int GetAnimatableBindType(const TypeTreeIterator& field);
    bool BindGenericFloatCurve(const CurveID& id, Object*& outTarget, GameObject& gameObject, Transform& transform, void** outAddress,
                               int* outBindType, BoundCurveDeprecated& boundCurve);

    // Whether the value was written (and, for plain fields, changed).
    static bool SetFloatValue(const BoundCurveDeprecated& boundCurve, float value);
    static void SetValueAwakeGeneric(const BoundCurveDeprecated& boundCurve);
    // Unbound identities keep their slot (bind type 0): nothing to remove.
    static void RemoveUnboundCurves(CurveIDLookup& lookup, dynamic_array<BoundCurveDeprecated>& boundCurves);

    size_t GetCachedTypeTreeCount() const { return m_TypeTrees.size(); }

private:
    // Binds into id's slot on the target transform; false leaves the
    // outputs alone.
    bool BindOne(const CurveID& id, Transform& target, BoundCurveDeprecated& out);
    const TypeTree* GetTypeTree(Object& target, TypeTree*& ownedScriptTree);

    std::map<int, TypeTree*> m_TypeTrees;
};

AnimationBinder& GetAnimationBinder();

// The material index (first) and the packed bind type of a renderer's
// material property attribute; false when the attribute names none.
bool ParseMaterialCurveAttribute(const char* attribute, int& outMaterialIndex, int& outBindType);
