#pragma once
// What the core asks of the animation module: registering custom property
// bindings for a class, and the binding interface a class implements so
// that curves can drive its properties. GetIAnimation() is null while the
// module is absent.
#include <cstdint>
#include <string>
#include "Runtime/Interfaces/ModuleInterfaces.h"

class Object;

namespace KorviEngine { namespace Animation
{
    struct GenericBinding
    {
        uint32_t path = 0;
        uint32_t attribute = 0;
        int32_t classID = 0;
        int32_t customType = 0;
        bool isPPtrCurve = false;
    };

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
    virtual ~IAnimation() {}
    virtual void RegisterIAnimationBinding(int classID, int customType, IAnimationBinding* binding) = 0;
};
