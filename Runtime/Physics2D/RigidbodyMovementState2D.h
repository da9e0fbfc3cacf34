#pragma once
// The movement state every 2D body embeds: the poses the fixed step and the
// per-frame interpolation use, the velocities a kinematic move replaced for
// exactly one step, and the guard that marks the module's own transform
// writes. Main thread only.
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Utilities/LinkedList.h"

class Rigidbody2D;

struct Pose2D
{
    Vector3f position = Vector3f::zero;
    Quaternionf rotation = Quaternionf::identity();
};

class RigidbodyMovementState2D
{
public:
    explicit RigidbodyMovementState2D(Rigidbody2D* body) : m_InterpolationNode(body), m_Body(body) {}

    Rigidbody2D& GetBody() const { return *m_Body; }

    // Invalid; with copy set the last written pose becomes the previous and
    // the current pose.
    void ResetInterpolationState(bool copy);
    // Before a step: the previous pose is the current one; valid.
    void SetInterpolationState();
    // The body moves to target by velocity through the next fixed step.
    void SetLinearMoveState(const Vector2f& target);
    // Ends a pending linear move: the saved velocity and the drag return.
    void ResetLinearMoveState();
    // The body turns to angle (radians) the short way through the next step.
    void SetAngularMoveState(float angle);
    void ResetAngularMoveState();

    // The flags first: the write-back of a resting scene reads only them
    // and the body's own flags.
    bool m_WriteGuard = false;
    bool m_Valid = false;
    bool m_LinearMovePending = false;
    bool m_AngularMovePending = false;
    ListNode<Rigidbody2D> m_InterpolationNode;
    Pose2D m_PreviousPose;
    Pose2D m_LastWrittenPose;
    Pose2D m_CurrentPose;
    Vector2f m_SavedLinearVelocity = Vector2f(0.0f, 0.0f);
    float m_SavedAngularVelocity = 0.0f;

private:
    Rigidbody2D* m_Body;
};
