#pragma once
// The poses of the tracked nodes a VR device reports each frame ("HMD1_LeftEye",
// "HMD1_RightEye", "HMD1_CenterEye" at least), turned into local poses and
// view matrices relative to reference transforms: transforms that cameras and
// scripts register, whose local pose at registration is the origin the
// tracked pose is applied to, and which get that pose back when they leave.
//
// The three eye nodes always exist; other nodes live while the device
// reports them. Node names are case-sensitive. Main thread only.
#include <map>
#include "External/KorviVR/KorviVR.h"
#include "Runtime/Allocator/STLAllocator.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Vector3.h"

class Transform;

extern const char* const kVRLeftEyeNodeName;     // "HMD1_LeftEye"
extern const char* const kVRRightEyeNodeName;    // "HMD1_RightEye"
extern const char* const kVRCenterEyeNodeName;   // "HMD1_CenterEye"

class VRInput
{
public:
    struct TrackedDeviceInfo
    {
        Vector3f position = Vector3f(0.0f, 0.0f, 0.0f);
        Quaternionf rotation = Quaternionf(0.0f, 0.0f, 0.0f, 1.0f);
        bool updated = false;
    };
    struct ReferenceTransform
    {
        Vector3f localPosition = Vector3f(0.0f, 0.0f, 0.0f);
        Quaternionf localRotation = Quaternionf(0.0f, 0.0f, 0.0f, 1.0f);
        Matrix4x4f inverseMatrix = Matrix4x4f(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
    };

    // The configuration is read for GetTrackedNode each update; it outlives the input.
    explicit VRInput(const KorviVRDeviceSpecificConfiguration& configuration);
    ~VRInput();

    void ClearAllReferenceTransforms();
    // Gives every registered transform its registration pose back, then clears.
    void ResetAllReferenceTransforms();
    void InsertReferenceTransform(Transform* transform);
    void RemoveReferenceTransform(Transform* transform);
    // The registered entry, or the default (origin, identity) one.
    const ReferenceTransform& GetReferenceTransform(Transform* transform) const;
    bool IsReferenceTransform(Transform* transform) const;

    // Reads the device's nodes for this frame; the centre eye is the mean of the two eyes.
    void Update();

    // Zero / identity for an unknown name. transform may be null.
    Vector3f GetLocalPosition(const core::string& name, Transform* transform) const;
    Quaternionf GetLocalRotation(const core::string& name, Transform* transform) const;
    Matrix4x4f GetWorldToCameraMatrix(const core::string& name, Transform* transform) const;
    float GetEyeSeparation() const;
    // Appended in name order.
    void GetTrackedNodeNames(std::vector<core::string>& out) const;
    bool HasTrackedNode(const core::string& name) const { return m_TrackedNodes.count(name) != 0; }

private:
    typedef std::map<int, ReferenceTransform, std::less<int>,
        stl_allocator<std::pair<const int, ReferenceTransform>, kMemVRId, 16> > ReferenceMap;
    typedef std::map<core::string, TrackedDeviceInfo, std::less<core::string>,
        stl_allocator<std::pair<const core::string, TrackedDeviceInfo>, kMemVRId, 16> > NodeMap;

    const TrackedDeviceInfo* FindNode(const core::string& name) const;

    const KorviVRDeviceSpecificConfiguration& m_Configuration;
    ReferenceMap m_ReferenceTransforms;   // by the transform's instance ID
    NodeMap m_TrackedNodes;
    TrackedDeviceInfo* m_LeftEye = nullptr;
    TrackedDeviceInfo* m_RightEye = nullptr;
};

Vector3f VRRotateVector(const Quaternionf& rotation, const Vector3f& vector);
