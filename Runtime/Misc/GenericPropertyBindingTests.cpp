// The table-driven animation binding: lookup by the CRC-32 of the name, the
// first of two equal hashes winning, the get and set round trip through a
// bound curve, object-reference curves refused, and the table limit.
#include <gtest/gtest.h>
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Misc/GenericPropertyBinding.h"
#include "Runtime/Utilities/CRC.h"
#include "Testing/LogCapture.h"

namespace
{
    // Shared by GetValue and SetValue, so a value written through the binding can be read back
    // whatever the target is.
    float s_Value = 0.0f;
    float GetValue(Object*) { return s_Value; }
    void SetValue(Object*, float value) { s_Value = value; }
    // Returns a value the test never writes, so a lookup that reached the wrong entry would show
    // up in the round trip.
    float GetOther(Object*) { return -1.0f; }
    void SetOther(Object*, float) {}
}

TEST(GenericPropertyBinding, LookupByNameHashAndBoundValues)
{
    GenericPropertyBinding binding;
    const uint32_t hash = binding.Register("m_ReceiveShadows", 25, GetValue, SetValue);
    // 16 is the length of the name without its terminator, matching the strlen in Register.
    EXPECT_EQ(CRCDone(CRCFeed(CRCBegin(), "m_ReceiveShadows", 16)), hash);
    EXPECT_EQ(0x414FA339u, binding.Register("The quick brown fox jumps over the lazy dog", 99, GetOther, SetOther)) << "the standard CRC-32";
    // The same name again: the first entry keeps every lookup.
    binding.Register("m_ReceiveShadows", 77, GetOther, SetOther);
    EXPECT_EQ(0, binding.FindHashIndex(hash));
    // Neither registered hash equals this one, so the search runs off the end.
    EXPECT_EQ(-1, binding.FindHashIndex(hash + 1));

    KorviEngine::Animation::GenericBinding generic;
    EXPECT_FALSE(binding.GenerateBinding("m_CastShadows", false, generic));
    EXPECT_FALSE(binding.GenerateBinding("m_ReceiveShadows", true, generic)) << "no object-reference curves";
    ASSERT_TRUE(binding.GenerateBinding("m_ReceiveShadows", false, generic));
    EXPECT_EQ(hash, generic.attribute);

    KorviEngine::Animation::BoundCurve bound;
    Object* target = Object::Produce(GameObject::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault);
    ASSERT_NE(nullptr, target);
    // 25 and not 77: the bind found index 0, not the duplicate at index 2.
    EXPECT_EQ(25, binding.BindValue(*target, generic, bound));
    binding.SetFloatValue(bound, 0.75f);
    EXPECT_FLOAT_EQ(0.75f, binding.GetFloatValue(bound));
    // The attribute hash is unchanged and still registered, so the flag alone causes the refusal.
    generic.isPPtrCurve = true;
    EXPECT_EQ(-1, binding.BindValue(*target, generic, bound));
    EXPECT_EQ(0, binding.GetPPtrValue(bound));
    DestroySingleObject(target);
}

TEST(GenericPropertyBinding, TheTableHoldsSixteenProperties)
{
    GenericPropertyBinding binding;
    // Fills p0 to p15; each hash must be nonzero because 0 is also the result for a full table.
    for (int i = 0; i < GenericPropertyBinding::kMaxProperties; i++)
        EXPECT_NE(0u, binding.Register(("p" + std::to_string(i)).c_str(), 1, GetValue, SetValue));
    LogCapture log;
    // The seventeenth entry is refused before anything is stored, so the count stays at 16.
    EXPECT_EQ(0u, binding.Register("one too many", 1, GetValue, SetValue));
    EXPECT_EQ(GenericPropertyBinding::kMaxProperties, binding.GetCount());
}
