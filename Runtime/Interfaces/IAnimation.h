#pragma once
// What the core asks of the animation module: registering custom property
// bindings for a class, and the binding interface a class implements so
// that curves can drive its properties; and, for skinned meshes whose bone
// transforms were stripped (an "optimized" skeleton, posed only inside its
// animator), the mapping of bone path hashes to the animator's skeleton
// indices, the fence of the animator's pose jobs and the job that turns
// that pose into skinning matrices. GetIAnimation() and
// gCalculateAnimatorSkinMatricesFunc are null while the module is absent;
// the module sets both at its initialisation and clears them at cleanup.
#include <cstdint>
#include <string>
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Interfaces/ModuleInterfaces.h"
#include "Runtime/Jobs/JobTypes.h"
#include "Runtime/Serialize/SerializeTraits.h"

class Matrix4x4f;
class SharedMeshData;
namespace Korvi { class Component; }

// The animator component's class; a skinned renderer binds to the nearest
// one on its game object or an ancestor.
enum { kAnimatorClassID = 95 };
// The animator's event (Object::InvokeEvent) when it clears its bound data:
// skeleton indices taken from it are stale from then on.
enum { kAnimatorClearBindingEvent = 3 };

class IAnimationBinding;

namespace KorviEngine { namespace Animation
{
    // What a curve animates, as a clip stores it: the transform path below
    // the animated root and the attribute (both hashed), the component class
    // or script, and how the attribute was recognised. A value record,
    // copied freely; stored as 24 bytes: path hash, attribute, the script
    // reference (12), class ID (2), then the two one-byte fields.
    struct GenericBinding
    {
        DECLARE_SERIALIZE(GenericBinding)
        uint32_t path = 0;       // path hash; 0 is the animated root itself
        uint32_t attribute = 0;  // attribute hash, a transform bind type (1-4) or a muscle index
        PPtr<Object> script;     // the script asset of a script-component curve
        uint16_t classID = 0;
        uint8_t customType = 0;   // 0 plain field, 8 muscle, 10 + order Euler, else the custom binding's type
        uint8_t isPPtrCurve = 0;  // 1: the curve animates an object reference

        // The attribute, with an Euler rotation read as a quaternion one, so
        // that both forms of one transform's rotation compare equal.
        uint32_t AttributeForComparison() const { return attribute == 4 ? 2u : attribute; }
    };

    template<class TransferFunction>
    void GenericBinding::Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(path, "path");
        transfer.Transfer(attribute, "attribute");
        transfer.Transfer(script, "script");
        transfer.Transfer(classID, "classID");
        transfer.Transfer(customType, "customType");
        transfer.Transfer(isPPtrCurve, "isPPtrCurve");
    }

    // A binding resolved on a live object; all zero means unbound, and every
    // writer skips it.
    struct BoundCurve
    {
        // The animated value inside the target (a float, a byte, a managed
        // reference slot), or a value private to the custom binding.
        void* valueAddress = nullptr;
        int32_t bindType = 0;
        const IAnimationBinding* customBinding = nullptr;
        Object* targetObject = nullptr;

        // The private value of a custom binding kept in valueAddress: most
        // keep an index there.
        int32_t GetCustomIndex() const { return int32_t(reinterpret_cast<intptr_t>(valueAddress)); }
        void SetCustomIndex(int32_t index) { valueAddress = reinterpret_cast<void*>(intptr_t(index)); }
    };
}}

// How a class lets curves drive properties that are not plain fields. An
// implementation lives as long as the process and is never deleted through
// this interface.
class IAnimationBinding
{
public:
    virtual float GetFloatValue(const KorviEngine::Animation::BoundCurve& bound) const = 0;
    virtual void SetFloatValue(const KorviEngine::Animation::BoundCurve& bound, float value) const = 0;
    virtual void SetPPtrValue(const KorviEngine::Animation::BoundCurve& bound, int instanceID) const = 0;
    virtual int GetPPtrValue(const KorviEngine::Animation::BoundCurve& bound) const = 0;
    // Recognises an attribute string; fills binding.attribute with a value
    // of its own. False when the attribute is not one of its.
    virtual bool GenerateBinding(const std::string& attribute, bool isObjectReferenceCurve,
                                 KorviEngine::Animation::GenericBinding& binding) const = 0;
    // Resolves the binding on one target; a bind result, -1 for none.
    virtual int32_t BindValue(Object& target, const KorviEngine::Animation::GenericBinding& binding,
                              KorviEngine::Animation::BoundCurve& bound) const = 0;
    virtual std::string SerializedPropertyPathToCurveAttribute(Object& target, const char* path) const
    {
        (void)target;
        (void)path;
        return std::string();
    }
    virtual std::string CurveAttributeToSerializedPath(const KorviEngine::Animation::BoundCurve& bound) const
    {
        (void)bound;
        return std::string();
    }

protected:
    ~IAnimationBinding() {}
};

class IAnimation
{
public:
    // Maps count transform-path hashes to the animator's skeleton indices,
    // in order; false (outIndices then undefined) when the animator still
    // has its transforms, has no skeleton, or a hash names no node of it.
    virtual bool PathHashesToIndices(Korvi::Component& animator, const uint32_t* pathHashes, int count, uint16_t* outIndices)
    {
        (void)animator;
        (void)pathHashes;
        (void)count;
        (void)outIndices;
        return false;
    }
    virtual void RegisterIAnimationBinding(int classID, int customType, IAnimationBinding* binding) = 0;
    // The fence of the jobs that write the animator's global skeleton pose;
    // a job reading the pose depends on it and then stores its own fence
    // there, so that later writers wait for the reader. Null: no pose jobs.
    virtual JobFence* GetReadWriteGlobalSpaceSkeletonPoseFence(Korvi::Component& animator)
    {
        (void)animator;
        return nullptr;
    }
    virtual ~IAnimation() {}
};

// What a skinned renderer with an optimized skeleton hands the animation
// module's skin-matrices function. Made by the renderer in job-temporary
// memory (kMemTempJobAlloc); the function consumes it: it writes boneCount
// matrices to outPoses, releases bindPoseOwner's reference and frees the
// task. bones points into the renderer's index array, which the renderer
// leaves alone until the job's fence is synced.
struct CalculateSkinMatricesTask
{
    Korvi::Component* animator;
    const uint16_t* bones;            // the skeleton index of each bone
    int32_t rootIndex;                // the node the poses are taken relative to
    int32_t boneCount;
    SharedMeshData* bindPoseOwner;    // one reference when bind poses are applied, else null
    bool poseOnly;                    // the global poses as they are, without root or bind poses
    Matrix4x4f* outPoses;             // boneCount matrices
};

// Writes a task's matrices from its animator's pose (identities, with the
// error "no animated pose. thread failure.", when the animator has none),
// then frees the task. A job function: its argument is the task.
typedef void CalculateAnimatorSkinMatricesFunc(void* task);
extern CalculateAnimatorSkinMatricesFunc* gCalculateAnimatorSkinMatricesFunc;
