/*
 * Carries out a kinematic move by replacing the body's velocity with one that covers the distance
 * in a single fixed step, then puts the old velocity back. A Set call must be paired with its
 * Reset call after the step, or the replacement velocity stays on the body. Linear and angular
 * moves have their own pending flag and can overlap.
 */
#include "Runtime/Physics2D/RigidbodyMovementState2D.h"
#include <cmath>
#include "External/Box2D/Box2D.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Physics2D/Rigidbody2D.h"

void RigidbodyMovementState2D::ResetInterpolationState(bool copy)
{
    m_Valid = false;
    if (!copy)
        return;
    // Equal poses leave nothing to interpolate between.
    m_PreviousPose = m_LastWrittenPose;
    m_CurrentPose = m_LastWrittenPose;
}

void RigidbodyMovementState2D::SetInterpolationState()
{
    m_PreviousPose = m_CurrentPose;
    m_Valid = true;
}

void RigidbodyMovementState2D::SetLinearMoveState(const Vector2f& target)
{
    b2Body* body = m_Body->GetBody();
    if (body == nullptr || !std::isfinite(target.x) || !std::isfinite(target.y))
        return;
    const float deltaTime = GetTimeManager().GetFixedDeltaTime();
    // Distance over step time: 0.5 units in a step of 0.02 s needs a velocity of 25.
    const b2Vec2 velocity((target.x - body->GetPosition().x) / deltaTime, (target.y - body->GetPosition().y) / deltaTime);
    // Only the first move saves; a second before the reset would otherwise save the replacement
    // velocity as the body's own.
    if (!m_LinearMovePending)
    {
        const b2Vec2 saved = body->GetLinearVelocity();
        m_SavedLinearVelocity = Vector2f(saved.x, saved.y);
    }
    SetLinearVelocity(*body, velocity);
    SetLinearDamping(*body, 0.0f);
    m_LinearMovePending = true;
}

void RigidbodyMovementState2D::ResetLinearMoveState()
{
    if (!m_LinearMovePending)
        return;
    // Cleared even when the body is gone, so no stale velocity reaches a later body.
    m_LinearMovePending = false;
    if (b2Body* body = m_Body->GetBody())
    {
        SetLinearVelocity(*body, b2Vec2(m_SavedLinearVelocity.x, m_SavedLinearVelocity.y));
        SetLinearDamping(*body, m_Body->GetDrag());
    }
}

void RigidbodyMovementState2D::SetAngularMoveState(float angle)
{
    b2Body* body = m_Body->GetBody();
    if (body == nullptr || !std::isfinite(angle))
        return;
    const float deltaTime = GetTimeManager().GetFixedDeltaTime();
    // The short way round, in (-π, π].
    const float current = body->GetAngle();
    // From 3.0 to -3.0 radians this gives about 0.28, not -6.
    const float delta = std::atan2(std::sin(angle - current), std::cos(angle - current));
    if (!m_AngularMovePending)
        m_SavedAngularVelocity = body->GetAngularVelocity();
    SetAngularVelocity(*body, delta / deltaTime);
    SetAngularDamping(*body, 0.0f);
    m_AngularMovePending = true;
}

void RigidbodyMovementState2D::ResetAngularMoveState()
{
    if (!m_AngularMovePending)
        return;
    m_AngularMovePending = false;
    if (b2Body* body = m_Body->GetBody())
    {
        SetAngularVelocity(*body, m_SavedAngularVelocity);
        SetAngularDamping(*body, m_Body->GetAngularDrag());
    }
}
