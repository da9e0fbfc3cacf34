#pragma once
// An animation binding driven by a table: curves set float properties of
// one component class through plain getter and setter functions, looked up
// by the CRC-32 of the property name. At most kMaxProperties entries; two
// names with the same hash resolve to the first registered.
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Interfaces/IAnimation.h"

class GenericPropertyBinding final : public IAnimationBinding
{
public:
    typedef float FloatGetter(Object* target);
    typedef void FloatSetter(Object* target, float value);
    enum { kMaxProperties = 16 };

    GenericPropertyBinding() : m_Count(0) {}

    // The name's hash; 0 (nothing registered) once the table is full.
    uint32_t Register(const char* name, ClassIDType classID, FloatGetter* getter, FloatSetter* setter);
    int FindHashIndex(uint32_t hash) const;
    int GetCount() const { return m_Count; }

    float GetFloatValue(const KorviEngine::Animation::BoundCurve& bound) const override;
    void SetFloatValue(const KorviEngine::Animation::BoundCurve& bound, float value) const override;
    void SetPPtrValue(const KorviEngine::Animation::BoundCurve&, int) const override {}
    int GetPPtrValue(const KorviEngine::Animation::BoundCurve&) const override { return 0; }
    bool GenerateBinding(const std::string& attribute, bool isObjectReferenceCurve,
                         KorviEngine::Animation::GenericBinding& binding) const override;
    int32_t BindValue(Object& target, const KorviEngine::Animation::GenericBinding& binding,
                      KorviEngine::Animation::BoundCurve& bound) const override;

private:
    uint32_t m_Hashes[kMaxProperties];
    FloatGetter* m_Getters[kMaxProperties];
    FloatSetter* m_Setters[kMaxProperties];
    int m_ClassIDs[kMaxProperties];
    int m_Count;
};
