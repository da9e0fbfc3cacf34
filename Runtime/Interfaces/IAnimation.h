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

class Object;
class Matrix4x4f;
class SharedMeshData;
namespace Korvi { class Component; }

// The animator component's class; a skinned renderer binds to the nearest
// one on its game object or an ancestor.
enum { kAnimatorClassID = 95 };
// The animator's event (Object::InvokeEvent) when it clears its bound data:
// skeleton indices taken from it are stale from then on.
enum { kAnimatorClearBindingEvent = 3 };

namespace KorviEngine { namespace Animation
{
    // Which property one curve group of a clip drives. Stored as 24 bytes:
    // path hash, attribute, the script reference (12), class ID (2), then the
    // two one-byte fields.
    struct GenericBinding
    {
        DECLARE_SERIALIZE(GenericBinding)
        uint32_t path = 0;       // hash of the transform path
        uint32_t attribute = 0;  // transforms: 1 position, 2 rotation, 3 scale, 4 Euler; muscles: the muscle index
        PPtr<Object> script;     // the script of a script property, else null
        uint16_t classID = 0;    // class of the animated component
        uint8_t customType = 0;  // kind of custom binding (kMuscleCustomType with kAnimatorClassID: a muscle)
        uint8_t isPPtrCurve = 0; // the curve animates an object reference
    };

    enum { kMuscleCustomType = 8 };
    inline bool IsMuscleBinding(const GenericBinding& binding)
    {
        return binding.classID == kAnimatorClassID && binding.customType == kMuscleCustomType;
    }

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

    struct BoundCurve
    {
        void* targetPtr = nullptr;
        uint32_t targetType = 0;
        Object* targetObject = nullptr;
        int32_t customBinding = 0;
    };
}}

class IAnimationBinding
{
public:
    virtual ~IAnimationBinding() {}
    virtual float GetFloatValue(const KorviEngine::Animation::BoundCurve& bound) const = 0;
    virtual void SetFloatValue(const KorviEngine::Animation::BoundCurve& bound, float value) const = 0;
    virtual void SetPPtrValue(const KorviEngine::Animation::BoundCurve& bound, int instanceID) const = 0;
    virtual int GetPPtrValue(const KorviEngine::Animation::BoundCurve& bound) const = 0;
    virtual bool GenerateBinding(const std::string& attribute, bool isObjectReferenceCurve,
                                 KorviEngine::Animation::GenericBinding& binding) const = 0;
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
