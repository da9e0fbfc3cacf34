/*
 * Combines two maps to answer pose queries: named node poses, refreshed from the plug-in by
 * Update, and registration poses keyed by transform instance ID. The getters only read both maps,
 * so their answers change when Update runs or a transform is registered or removed. The eye
 * pointers point into the node map and must be fetched again whenever that map is cleared.
 */
#include "Runtime/VR/VRInput.h"
#include <cmath>
#include <cstring>
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Graphics/Transform/Transform.h"

const char* const kVRLeftEyeNodeName = "HMD1_LeftEye";
const char* const kVRRightEyeNodeName = "HMD1_RightEye";
const char* const kVRCenterEyeNodeName = "HMD1_CenterEye";

namespace
{
    // Handed out by reference for null and unregistered transforms, so callers can apply a
    // reference without testing for one.
    const VRInput::ReferenceTransform kVRDefaultReferenceTransform;

    Transform* VRTransformFromID(int instanceID)
    {
        // The map keeps IDs instead of pointers, so a transform destroyed since its registration
        // resolves to null here.
        return PPtr<Transform>(instanceID);
    }
}

Vector3f VRRotateVector(const Quaternionf& rotation, const Vector3f& vector)
{
    Matrix4x4f m;
    QuaternionToMatrix(rotation, m);
    return m.MultiplyVector3(vector);
}

VRInput::VRInput(const KorviVRDeviceSpecificConfiguration& configuration)
    : m_Configuration(configuration)
{
    // No transform is registered yet, so this only creates the eye nodes and sets both eye
    // pointers before the first Update.
    ResetAllReferenceTransforms();
}

VRInput::~VRInput()
{
}

void VRInput::ClearAllReferenceTransforms()
{
    // Registrations are forgotten without touching the transforms; ResetAllReferenceTransforms
    // restores their poses first.
    m_ReferenceTransforms.clear();
    m_TrackedNodes.clear();
    // Clearing the nodes left both eye pointers dangling. Indexing the map inserts an identity
    // pose at the origin and gives the new address.
    m_LeftEye = &m_TrackedNodes[kVRLeftEyeNodeName];
    m_RightEye = &m_TrackedNodes[kVRRightEyeNodeName];
    m_TrackedNodes[kVRCenterEyeNodeName];
}

void VRInput::ResetAllReferenceTransforms()
{
    for (ReferenceMap::const_iterator it = m_ReferenceTransforms.begin(); it != m_ReferenceTransforms.end(); ++it)
        if (Transform* transform = VRTransformFromID(it->first))
        {
            transform->SetLocalPosition(it->second.localPosition);
            transform->SetLocalRotation(it->second.localRotation);
        }
    ClearAllReferenceTransforms();
}

void VRInput::InsertReferenceTransform(Transform* transform)
{
    // A transform that its ID cannot find is refused, because a later reset could not restore it.
    if (transform == nullptr || VRTransformFromID(transform->GetInstanceID()) == nullptr)
        return;
    const int id = transform->GetInstanceID();
    // The first registration wins. Recording again would take a pose that tracking may already
    // have moved as the new origin.
    if (m_ReferenceTransforms.count(id) != 0)
        return;
    ReferenceTransform reference;
    reference.localPosition = transform->GetLocalPosition();
    reference.localRotation = transform->GetLocalRotation();
    Matrix4x4f matrix;
    matrix.SetTR(reference.localPosition, reference.localRotation);
    // Inverted once here, so that building a view matrix needs only a multiplication. Scale is not
    // part of it.
    Matrix4x4f::Invert_General3D(matrix, reference.inverseMatrix);
    m_ReferenceTransforms[id] = reference;
}

void VRInput::RemoveReferenceTransform(Transform* transform)
{
    if (transform == nullptr)
        return;
    ReferenceMap::iterator it = m_ReferenceTransforms.find(transform->GetInstanceID());
    if (it == m_ReferenceTransforms.end())
        return;
    transform->SetLocalPosition(it->second.localPosition);
    transform->SetLocalRotation(it->second.localRotation);
    m_ReferenceTransforms.erase(it);
}

const VRInput::ReferenceTransform& VRInput::GetReferenceTransform(Transform* transform) const
{
    if (transform == nullptr)
        return kVRDefaultReferenceTransform;
    ReferenceMap::const_iterator it = m_ReferenceTransforms.find(transform->GetInstanceID());
    // A reference to a registered entry is good only until that entry is removed or the map is
    // cleared.
    return it != m_ReferenceTransforms.end() ? it->second : kVRDefaultReferenceTransform;
}

bool VRInput::IsReferenceTransform(Transform* transform) const
{
    return transform != nullptr && m_ReferenceTransforms.count(transform->GetInstanceID()) != 0;
}

void VRInput::Update()
{
    if (m_Configuration.GetTrackedNode != nullptr)
    {
        KorviVRTrackedNode record;
        for (int index = 0;; index++)
        {
            // Cleared on each pass, so a field the plug-in leaves unset reads as zero and not as
            // the previous node's value.
            memset(&record, 0, sizeof(record));
            // The plug-in ends the enumeration by returning false; the loop has no other limit.
            if (!m_Configuration.GetTrackedNode(index, &record))
                break;
            // The plug-in's name may fill all 64 bytes without a terminator.
            TrackedDeviceInfo& node = m_TrackedNodes[core::string(record.name, strnlen(record.name, sizeof(record.name)))];
            node.position = Vector3f(record.position[0], record.position[1], record.position[2]);
            node.rotation = Quaternionf(record.rotation[0], record.rotation[1], record.rotation[2], record.rotation[3]);
            node.updated = true;
        }
    }
    // The eye nodes are kept even when the device reports none, so the
    // separation and the centre eye always have two eyes to read.
    m_LeftEye = &m_TrackedNodes[kVRLeftEyeNodeName];
    m_RightEye = &m_TrackedNodes[kVRRightEyeNodeName];
    // An eye the device did not report keeps its last pose, and the mark saves it from the sweep
    // below.
    m_LeftEye->updated = true;
    m_RightEye->updated = true;
    TrackedDeviceInfo& center = m_TrackedNodes[kVRCenterEyeNodeName];
    // Computed after the device's nodes are read, so it replaces any centre eye the plug-in
    // reported itself.
    center.position = (m_LeftEye->position + m_RightEye->position) * 0.5f;
    center.rotation = Lerp(m_LeftEye->rotation, m_RightEye->rotation, 0.5f);
    center.updated = true;
    // Nodes not marked this frame are erased, and the marks of the rest are cleared for the next
    // one. Erasing from a map leaves pointers to other elements valid, so the eye pointers
    // survive.
    for (NodeMap::iterator it = m_TrackedNodes.begin(); it != m_TrackedNodes.end();)
    {
        if (!it->second.updated)
            it = m_TrackedNodes.erase(it);
        else
        {
            it->second.updated = false;
            ++it;
        }
    }
}

const VRInput::TrackedDeviceInfo* VRInput::FindNode(const core::string& name) const
{
    NodeMap::const_iterator it = m_TrackedNodes.find(name);
    return it != m_TrackedNodes.end() ? &it->second : nullptr;
}

Vector3f VRInput::GetLocalPosition(const core::string& name, Transform* transform) const
{
    const TrackedDeviceInfo* node = FindNode(name);
    if (node == nullptr)
        return Vector3f(0.0f, 0.0f, 0.0f);
    if (transform == nullptr)
        return node->position;
    const ReferenceTransform& reference = GetReferenceTransform(transform);
    // With a reference at (10, 0, 0) turned a quarter about y, a node at (0, 0, 1) rotates to (1,
    // 0, 0) and ends at (11, 0, 0).
    return reference.localPosition + VRRotateVector(reference.localRotation, node->position);
}

Quaternionf VRInput::GetLocalRotation(const core::string& name, Transform* transform) const
{
    const TrackedDeviceInfo* node = FindNode(name);
    if (node == nullptr)
        return Quaternionf(0.0f, 0.0f, 0.0f, 1.0f);
    if (transform == nullptr)
        return node->rotation;
    return GetReferenceTransform(transform).localRotation * node->rotation;
}

Matrix4x4f VRInput::GetWorldToCameraMatrix(const core::string& name, Transform* transform) const
{
    Matrix4x4f result;
    // Factors are appended on the right, so a point meets them in reverse: parent, reference,
    // node, then this flip, which makes the view look along negative z. An unknown name leaves the
    // node's part out.
    result.SetScale(Vector3f(1.0f, 1.0f, -1.0f));
    if (const TrackedDeviceInfo* node = FindNode(name))
    {
        Matrix4x4f rotation;
        QuaternionToMatrix(Conjugate(node->rotation), rotation);
        result *= rotation;
        result.Translate(-node->position);
    }
    if (transform != nullptr)
    {
        result *= GetReferenceTransform(transform).inverseMatrix;
        if (Transform* parent = transform->GetParent())
        {
            const Vector3f scale = parent->GetWorldScaleLossy();
            // The parent's matrix below carries no scale, so the tracked offset is scaled here
            // instead. Under a uniform scale of 2, an offset of -1.5 becomes -3.
            result.Get(0, 3) *= scale.x;
            result.Get(1, 3) *= scale.y;
            result.Get(2, 3) *= scale.z;
            result *= parent->GetWorldToLocalMatrixNoScale();
        }
    }
    return result;
}

float VRInput::GetEyeSeparation() const
{
    if (m_LeftEye == nullptr || m_RightEye == nullptr)
        return 0.0f;
    // Each position is turned into its eye's own frame, where x runs along the eye's right. With
    // the head turned a quarter about y, eyes at z -0.032 and 0.032 share the same x in tracking
    // space, yet still measure 0.064 apart here.
    const float right = VRRotateVector(Conjugate(m_RightEye->rotation), m_RightEye->position).x;
    const float left = VRRotateVector(Conjugate(m_LeftEye->rotation), m_LeftEye->position).x;
    return std::fabs(right - left);
}

void VRInput::GetTrackedNodeNames(std::vector<core::string>& out) const
{
    for (NodeMap::const_iterator it = m_TrackedNodes.begin(); it != m_TrackedNodes.end(); ++it)
        out.push_back(it->first);
}
