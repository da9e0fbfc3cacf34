/*
 * Resolves animated property names to accessor functions in stages that share parallel arrays.
 * GenerateBinding hashes the attribute name, BindValue turns that hash into a table index kept in
 * the bound curve, and the float calls then index the arrays without searching again. Entries are
 * only appended, so an index stays valid for the life of the table, and registration has to come
 * before binding.
 */
#include "Runtime/Misc/GenericPropertyBinding.h"
#include "Runtime/Utilities/CRC.h"
#include "Runtime/Utilities/LogAssert.h"

#include <cstring>

namespace
{
    uint32_t HashOf(const char* name, size_t length) { return CRCDone(CRCFeed(CRCBegin(), name, length)); }
}

uint32_t GenericPropertyBinding::Register(const char* name, ClassIDType classID, FloatGetter* getter, FloatSetter* setter)
{
    if (m_Count >= kMaxProperties)
    {
        ErrorString("Too many properties registered with a generic property binding");
        return 0;
    }
    // Duplicates are not rejected: a repeated name takes another slot, which the forward search in
    // FindHashIndex does not reach.
    const uint32_t hash = HashOf(name, strlen(name));
    m_Hashes[m_Count] = hash;
    m_Getters[m_Count] = getter;
    m_Setters[m_Count] = setter;
    m_ClassIDs[m_Count] = classID;
    m_Count++;
    return hash;
}

int GenericPropertyBinding::FindHashIndex(uint32_t hash) const
{
    for (int i = 0; i < m_Count; i++)
        if (m_Hashes[i] == hash)
            return i;
    return -1;
}

bool GenericPropertyBinding::GenerateBinding(const std::string& attribute, bool isObjectReferenceCurve,
                                             KorviEngine::Animation::GenericBinding& binding) const
{
    if (isObjectReferenceCurve)
        return false;
    const uint32_t hash = HashOf(attribute.data(), attribute.size());
    if (FindHashIndex(hash) == -1)
        return false;
    binding.attribute = hash;
    return true;
}

int32_t GenericPropertyBinding::BindValue(Object&, const KorviEngine::Animation::GenericBinding& binding,
                                          KorviEngine::Animation::BoundCurve& bound) const
{
    if (binding.isPPtrCurve)
        return -1;
    const int index = FindHashIndex(binding.attribute);
    if (index == -1)
        return -1;
    bound.SetCustomIndex(index);
    // The class ID comes from registration; the target object is not examined. -1 means the curve
    // was not bound.
    return m_ClassIDs[index];
}

float GenericPropertyBinding::GetFloatValue(const KorviEngine::Animation::BoundCurve& bound) const
{
    const int index = bound.GetCustomIndex();
    // An index outside the filled entries reads as zero here and makes SetFloatValue do nothing.
    if (index < 0 || index >= m_Count)
        return 0.0f;
    return m_Getters[index](bound.targetObject);
}

void GenericPropertyBinding::SetFloatValue(const KorviEngine::Animation::BoundCurve& bound, float value) const
{
    const int index = bound.GetCustomIndex();
    if (index >= 0 && index < m_Count)
        m_Setters[index](bound.targetObject, value);
}
