/*
 * Strips a character's bone transforms down to those still needed, and rebuilds them from the
 * avatar's skeleton. Optimising detaches the skinned renderers from their bones, moves skeleton
 * transforms straight under the avatar root, then lets the general pruning pass destroy what is
 * not kept. Deoptimising walks the skeleton's nodes, reuses or creates a transform for each,
 * applies the default pose and then turns the meshes' bone hashes back into transforms. The
 * Animator's transform-hierarchy flag decides which direction may run, and each direction flips it
 * only once its work is done.
 */
#include "Runtime/Animation/TransformHierarchyOptimization.h"
#include <algorithm>
#include <map>
#include "Runtime/Animation/Animator.h"
#include "Runtime/Animation/Avatar.h"
#include "Runtime/Animation/HumanDescription.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/SkinnedMeshRenderer.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/anivora/Crc32.h"
#include "Runtime/anivora/animation/Avatar.h"
#include "Runtime/anivora/skeleton/Skeleton.h"

namespace
{
    std::vector<SkinnedMeshRenderer*> SkinnedRenderersUnder(GameObject& gameObject)
    {
        std::vector<Korvi::Component*> found;
        // The class ID filter is what makes the static_cast below valid.
        GetComponentsInChildren(gameObject, true, SkinnedMeshRenderer::GetClassIDStatic(), found);
        std::vector<SkinnedMeshRenderer*> out;
        for (Korvi::Component* c : found)
            out.push_back(static_cast<SkinnedMeshRenderer*>(c));
        return out;
    }

    // For "Hips/Spine/Chest" this is "Chest"; a path without a slash is returned whole.
    KorviStr LastComponent(const KorviStr& path)
    {
        const size_t slash = path.rfind('/');
        return slash == KorviStr::npos ? path : KorviStr(path.substr(slash + 1));
    }
    // For "Hips/Spine/Chest" this is "Hips/Spine"; a path without a slash gives the empty path,
    // which callers take to mean the root.
    KorviStr WithoutLastComponent(const KorviStr& path)
    {
        const size_t slash = path.rfind('/');
        return slash == KorviStr::npos ? KorviStr() : KorviStr(path.substr(0, slash));
    }

    const anivora::skeleton::Skeleton* AvatarSkeletonOf(Animator& animator)
    {
        Avatar* avatar = animator.GetAvatar();
        const anivora::animation::AvatarConstant* constant = avatar != nullptr ? avatar->GetAsset() : nullptr;
        return constant != nullptr ? constant->m_AvatarSkeleton.Get() : nullptr;
    }

    // The topmost transforms below root (root included) whose path the
    // skeleton does not know: what is not a bone and must stay in place.
    void CollectNonSkeleton(Transform& t, Transform& root, const anivora::skeleton::Skeleton& skeleton, std::vector<Transform*>& out)
    {
        const std::string path = &t == &root ? std::string() : CalculateTransformPath(t, &root);
        // Nodes are looked up by the CRC-32 of their path from root, so this only works while the
        // transforms still have their original nesting. Root itself is looked up as the empty
        // path.
        if (anivora::skeleton::SkeletonFindNode(&skeleton, anivora::crc32(path.c_str())) == -1)
        {
            // Descendants are not visited, which keeps the list to the topmost transforms.
            out.push_back(&t);
            return;
        }
        for (int i = 0; i < t.GetChildrenCount(); i++)
            CollectNonSkeleton(t.GetChild(i), root, skeleton, out);
    }

    void Flatten(Transform& t, Transform& root, const std::vector<Transform*>& stay)
    {
        // SetParent below takes children away from t, so the list is copied first; indexing the
        // live list while moving would skip some.
        std::vector<Transform*> children;
        for (int i = 0; i < t.GetChildrenCount(); i++)
            children.push_back(&t.GetChild(i));
        for (Transform* child : children)
        {
            // A child in stay is neither moved nor entered, so it remains under t with its own
            // subtree intact.
            if (std::find(stay.begin(), stay.end(), child) != stay.end())
                continue;
            // The child moves with its subtree and keeps its world pose; the recursion then lifts
            // its children out to root in turn.
            child->SetParent(&root, Transform::kWorldPositionStays);
            Flatten(*child, root, stay);
        }
    }

    // Goes from hash to node, from the node's ID to its path in the avatar's string table, and
    // from the path to a transform under root. The path must exist in the scene, so the bones have
    // to be in place before this is called. Null when the hash is not in the skeleton or the path
    // finds nothing.
    Transform* TransformAtNode(Transform& root, const Avatar& avatar, const anivora::skeleton::Skeleton& skeleton, uint32_t hash)
    {
        const int32_t node = anivora::skeleton::SkeletonFindNode(&skeleton, hash);
        if (node < 0)
            return nullptr;
        const KorviStr path = FindString(avatar.GetTOS(), skeleton.m_ID[node]);
        return path.empty() ? &root : FindRelativeTransformWithPath(root, path.c_str());
    }
}

// Works by mark and sweep: keep[i] belongs to transforms[i], several independent rules set marks,
// the marks spread to the ancestors, and whatever is left unmarked is destroyed.
void RemoveUnnecessaryTransforms(GameObject& gameObject, const HumanDescription* description, const std::vector<KorviStr>& keptPaths,
                                 bool keepSkinnedBones)
{
    std::vector<Korvi::Component*> found;
    GetComponentsInChildren(gameObject, true, Transform::GetClassIDStatic(), found);
    std::vector<Transform*> transforms;
    std::map<const Transform*, size_t> index;
    for (Korvi::Component* c : found)
    {
        index[static_cast<Transform*>(c)] = transforms.size();
        transforms.push_back(static_cast<Transform*>(c));
    }
    std::vector<char> keep(transforms.size(), 0);
    // Pointers that are null or lie outside this hierarchy are not in the index and are ignored,
    // so failed path lookups and foreign bones can be passed in unchecked.
    const auto keepTransform = [&](const Transform* t) {
        const auto it = index.find(t);
        if (it != index.end())
            keep[it->second] = 1;
    };
    // The Transform counts as one component, so a count of 1 is a bare object and 2 or more means
    // it carries something else.
    for (size_t i = 0; i < transforms.size(); i++)
        keep[i] = transforms[i]->GetGameObject().GetComponentCount() > 1;
    if (description != nullptr)
        for (size_t i = 0; i < transforms.size(); i++)
        {
            // The description holds names rather than paths, so every transform bearing a listed
            // name is kept.
            const KorviStr name(transforms[i]->GetName());
            for (const HumanBone& b : description->human)
                if (b.boneName == name)
                    keep[i] = 1;
            if (!description->rootMotionBoneName.empty() && description->rootMotionBoneName == name)
                keep[i] = 1;
        }
    Transform& top = gameObject.GetComponentTransform();
    for (const KorviStr& path : keptPaths)
        keepTransform(FindRelativeTransformWithPath(top, path.c_str()));
    if (keepSkinnedBones)
        for (SkinnedMeshRenderer* skin : SkinnedRenderersUnder(gameObject))
            for (const PPtr<Transform>& bone : skin->GetBones())
                keepTransform(static_cast<Transform*>(bone));
    // Children follow their parents in the list: walking back carries each
    // keep up to the root before any ancestor is looked at.
    for (size_t i = transforms.size(); i-- > 0;)
        if (keep[i] && transforms[i] != &top)
            keepTransform(transforms[i]->GetParent());
    // The top is kept even when it is bare and nothing below it was marked.
    keepTransform(&top);
    // Going backwards destroys descendants before their ancestors, so no pointer in the list is
    // used after a parent's destruction could have taken it along. The marks already reach
    // upwards, so an unmarked transform has no marked one below it.
    for (size_t i = transforms.size(); i-- > 0;)
        if (!keep[i])
            DestroyObjectHighLevel(&transforms[i]->GetGameObject(), true);
}

void OptimizeTransformHierarchy(GameObject& gameObject, const std::vector<KorviStr>& exposedTransformPaths)
{
    Animator* animator = gameObject.QueryComponent<Animator>();
    // Requiring the flag to be set makes a second call on an optimised character do nothing.
    if (animator == nullptr || !animator->IsOptimizable() || !animator->GetHasTransformHierarchy())
        return;
    const anivora::skeleton::Skeleton* skeleton = AvatarSkeletonOf(*animator);
    if (skeleton == nullptr || skeleton->m_Count == 0)
        return;
    Transform& root = animator->GetAvatarRoot();

    for (SkinnedMeshRenderer* skin : SkinnedRenderersUnder(root.GetGameObject()))
    {
        // The renderer takes over its root bone's world position and rotation while that bone can
        // still be reached; the next lines drop the references to bones that may be destroyed.
        if (Transform* rootBone = skin->GetRootBone())
            skin->GetGameObject().GetComponentTransform().SetPositionAndRotation(rootBone->GetPosition(), rootBone->GetRotation());
        skin->SetRootBone(PPtr<Transform>());
        skin->SetBones(dynamic_array<PPtr<Transform>>(kMemTempAlloc));
    }

    std::vector<Transform*> stay;
    // Must come before any flattening, because the lookup depends on each transform's path from
    // root.
    CollectNonSkeleton(root, root, *skeleton, stay);
    // Flatten adds new children to root, so only the children present at the start are walked.
    // They already hang under root; it is their descendants that move.
    std::vector<Transform*> children;
    for (int i = 0; i < root.GetChildrenCount(); i++)
        children.push_back(&root.GetChild(i));
    for (Transform* child : children)
        Flatten(*child, root, stay);

    animator->ClearObject();
    // Flattening has made the full paths useless: an exposed "Hips/Spine/Chest" now sits under the
    // root and is found as "Chest".
    std::vector<KorviStr> names;
    for (const KorviStr& path : exposedTransformPaths)
        names.push_back(LastComponent(path));
    // No description is passed, so being a human bone saves nothing here: a transform survives by
    // being exposed, by carrying another component or by having a kept descendant.
    RemoveUnnecessaryTransforms(gameObject, nullptr, names, false);
    animator->SetHasTransformHierarchy(false);
}

void DeoptimizeTransformHierarchy(GameObject& gameObject)
{
    Animator* animator = gameObject.QueryComponent<Animator>();
    if (animator == nullptr || !animator->IsOptimizable() || animator->GetHasTransformHierarchy())
        return;
    Avatar& avatar = *animator->GetAvatar();
    const anivora::animation::AvatarConstant* constant = avatar.GetAsset();
    const anivora::skeleton::Skeleton* skeleton = constant->m_AvatarSkeleton.Get();
    const anivora::skeleton::SkeletonPose* defaults = constant->m_DefaultPose.Get();
    if (skeleton == nullptr)
        return;
    Transform& root = animator->GetAvatarRoot();

    // Starts at 1, so node 0 gets neither a new transform nor a pose. A parent can be found by
    // path only once it has been placed, so the loop relies on parents having lower indices than
    // their children.
    for (int32_t i = 1; i < skeleton->m_Count; i++)
    {
        const KorviStr path = FindString(avatar.GetTOS(), skeleton->m_ID[i]);
        const KorviStr name = LastComponent(path);
        // Bones that survived optimisation were moved away from their original paths, so they are
        // searched for by name and reused; only the others are created.
        Transform* t = FindTransformWithName(&root, name.c_str());
        if (t == nullptr)
            t = &CreateGameObjectWithHideFlags(name.c_str(), true, 0, "Transform", nullptr).GetComponentTransform();
        const KorviStr parentPath = WithoutLastComponent(path);
        Transform* parent = parentPath.empty() ? &root : FindRelativeTransformWithPath(root, parentPath.c_str());
        // A parent path that finds nothing (a table without the parent's
        // entry) hangs the bone under the root rather than leave it loose.
        t->SetParent(parent != nullptr ? parent : &root, Transform::kWorldPositionStays);
        // The pose is local to the parent, so it is set after SetParent, which would otherwise
        // rewrite the local values to hold the world pose. A node beyond the end of the default
        // pose keeps its world placement.
        if (defaults != nullptr && uint32_t(i) < defaults->m_Count)
        {
            const math::trsX& x = defaults->m_X[i];
            const math::_float4 q = math::quatNormalizeSafe(x.q);
            t->SetLocalPosition(Vector3f(x.t[0], x.t[1], x.t[2]));
            t->SetLocalRotation(Quaternionf(q[0], q[1], q[2], q[3]));
            t->SetLocalScale(Vector3f(x.s[0], x.s[1], x.s[2]));
        }
    }

    // Runs after the bone loop because TransformAtNode needs the complete paths to exist.
    for (SkinnedMeshRenderer* skin : SkinnedRenderersUnder(root.GetGameObject()))
    {
        Mesh* mesh = skin->GetMesh();
        if (mesh == nullptr)
            continue;
        Transform& own = skin->GetGameObject().GetComponentTransform();
        // A hash of 0 is taken as no root bone; a renderer is also never made its own root bone.
        Transform* rootBone = mesh->GetRootBoneNameHash() != 0 ? TransformAtNode(root, avatar, *skeleton, mesh->GetRootBoneNameHash()) : nullptr;
        if (rootBone != nullptr && rootBone != &own)
            skin->SetRootBone(PPtr<Transform>(rootBone));
        dynamic_array<PPtr<Transform>> bones(kMemTempAlloc);
        // A hash that finds nothing still adds a null entry, so bone i of the renderer stays
        // matched to hash i of the mesh.
        for (uint32_t hash : mesh->GetBoneNameHashes())
            bones.push_back(PPtr<Transform>(TransformAtNode(root, avatar, *skeleton, hash)));
        skin->SetBones(bones);
    }
    animator->SetHasTransformHierarchy(true);
}
