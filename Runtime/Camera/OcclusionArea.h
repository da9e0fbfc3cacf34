#pragma once
// OcclusionArea (class 192): a box of the scene that was part of the
// occlusion view volume when the data was baked. The player only keeps it
// for scripts to read and change. Main thread.
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Math/Vector3.h"

class Transform;

class OcclusionArea : public Korvi::Component
{
    REGISTER_DERIVED_CLASS(OcclusionArea, Korvi::Component, 192, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum { kSerializeVersion = 2 };
    OcclusionArea(const MemLabelId& label, ObjectCreationMode mode) : Korvi::Component(label, mode) {}
    ~OcclusionArea() override {}

    static void InitializeClass() {}
    static void CleanupClass() {}

    void Reset() override;
    // m_Center through the game object's transform (as given when detached).
    Vector3f GetGlobalCenter() const;
    // Half of m_Size times the lossy world scale, made non-negative per axis.
    Vector3f GetGlobalExtents() const;

    const Vector3f& GetCenter() const { return m_Center; }
    void SetCenter(const Vector3f& center) { m_Center = center; }
    const Vector3f& GetSize() const { return m_Size; }
    void SetSize(const Vector3f& size) { m_Size = size; }
    bool GetIsViewVolume() const { return m_IsViewVolume; }

private:
    const Transform* GetTransformPtr() const;

    Vector3f m_Size = Vector3f(1.0f, 1.0f, 1.0f);
    Vector3f m_Center = Vector3f(0.0f, 0.0f, 0.0f);
    bool m_IsViewVolume = true;
};
