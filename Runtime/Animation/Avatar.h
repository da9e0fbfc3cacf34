#pragma once
// Avatar (class 90): a character's skeleton for animation. The animation
// core's avatar constant (skeleton, reference poses, optional human part,
// root-motion set-up) lives as one block in the avatar's own chained
// allocator; m_TOS turns the constant's 32-bit name IDs back into paths.
//
// A constant whose indices do not hold up (checked after every read and
// every SetAsset) is kept as stored, so that writing gives the same bytes
// back, but the avatar answers not valid and GetAsset null: animators then
// see an avatar without data. Changes reach the users as "OnDidModifyAvatar".
// Main thread, except the stored form may be read on the loading thread.
#include <map>
#include "Runtime/BaseClasses/MessageIdentifier.h"
#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/Containers/KorviStr.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Misc/UserList.h"
#include "Runtime/anivora/animation/Avatar.h"
#include "Runtime/anivora/memory/ChainedAllocator.h"

typedef std::map<uint32_t, KorviStr> TOSVector;

class Avatar : public NamedObject
{
    REGISTER_DERIVED_CLASS(Avatar, NamedObject, 90, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum { kAxesBoneCount = 54 };  // the humanoid bones with axes records
    enum Parameter { kArmTwist = 0, kForeArmTwist, kUpperLegTwist, kLegTwist, kArmStretch, kLegStretch, kFeetSpacing, kParameterCount };

    Avatar(const MemLabelId& label, ObjectCreationMode mode);
    ~Avatar() override;

    // Null when there is no constant or it failed its check.
    anivora::animation::AvatarConstant* GetAsset() { return m_Valid ? m_Avatar : nullptr; }
    const anivora::animation::AvatarConstant* GetAsset() const { return m_Valid ? m_Avatar : nullptr; }
    const TOSVector& GetTOS() const { return m_TOS; }
    uint32_t GetAvatarSize() const { return m_AvatarSize; }

    bool IsValid() const { return GetAsset() != nullptr; }
    bool IsHuman() const { return IsValid() && m_Avatar->isHuman(); }
    bool HasRootMotion() const { return IsValid() && m_Avatar->m_RootMotionBoneIndex != -1; }
    float GetHumanScale() const { return IsHuman() ? m_Avatar->m_Human->m_Scale : 1.0F; }
    void SetParameter(int type, float value);

    // Copies constant into one block of this avatar (the old data stays when
    // the copy cannot be had) and takes tos as the name table.
    void SetAsset(const anivora::animation::AvatarConstant* constant, const TOSVector& tos);

    // The axes record of a humanoid bone (0..53) turned into script values.
    // A bone the avatar does not map (or any bone of a generic avatar)
    // answers the defaults: length 0, sign (1, 1, 1), identity rotations.
    // The record itself: null wherever the bone has none.
    const math::Axes* GetBoneAxes(int bone) const { return unsigned(bone) < unsigned(kAxesBoneCount) ? m_BoneAxes[bone] : nullptr; }
    float GetAxisLength(int bone) const;
    Vector3f GetLimitSign(int bone) const;
    Quaternionf GetPreRotation(int bone) const;
    Quaternionf GetPostRotation(int bone) const;
    // The rotation that the muscle values (x twist, y, z) give in the bone's
    // axes frame.
    Quaternionf GetZYRoll(int bone, const Vector3f& muscles) const;
    // rotation without its twist about the bone, re-expressed under
    // parentRotation.
    Quaternionf GetZYPostQ(int bone, const Quaternionf& parentRotation, const Quaternionf& rotation) const;
    // Degrees; one lane of the muscle's bone record. Writes the constant in
    // place (no notification): not while animators evaluate this avatar.
    void SetMuscleMinMax(int muscle, float min, float max);

    UserList& GetUserList() { return m_ObjectUsers; }
    void NotifyObjectUsers(const MessageIdentifier& message);

    void CheckConsistency() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void MainThreadCleanup() override;

private:
    // One pass over the constant's indices: sets m_Valid (and m_BoneAxes).
    void Validate();
    void FindBoneAxesRecords();

    anivora::memory::ChainedAllocator m_Allocator;
    anivora::animation::AvatarConstant* m_Avatar;
    TOSVector m_TOS;
    uint32_t m_AvatarSize;
    bool m_Valid;
    UserList m_ObjectUsers;
    // Each humanoid bone's axes record in the constant (null where it has
    // none), found once by Validate: the rotation queries are called per
    // bone and frame by scripts, and the look-up through the human and its
    // skeleton is a chain of dependent loads.
    math::Axes* m_BoneAxes[kAxesBoneCount];
};

// The CRC-32 name ID of name; inserts it into table unless the ID is there
// already (the first text of an ID is kept).
uint32_t ProccessString(TOSVector& table, const KorviStr& name);
// The text of id, or "".
KorviStr FindString(const TOSVector& table, uint32_t id);
// "source -> destination", "Entry" and "Exit" standing in for empty names.
KorviStr BuildTransitionName(const KorviStr& source, const KorviStr& destination);
// The last component of a path written with either slash, with and without
// its extension.
KorviStr FileName(const KorviStr& path);
KorviStr FileNameNoExt(const KorviStr& path);

void RegisterClass_Avatar();
