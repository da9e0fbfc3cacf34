#pragma once
// The inputs of a procedural graph as a material stores them: a value of up
// to four floats or a texture, the graph's own type (which fixes how many
// numeric components the input has), its range, enum items and flags.
#include <cstdint>
#include <set>
#include <vector>
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Containers/KorviStr.h"
#include "Runtime/Graphics/Texture2D.h"

struct SubstanceValue
{
    DECLARE_SERIALIZE(SubstanceValue)
public:
    float scalar[4] = { 0, 0, 0, 0 };
    PPtr<Texture2D> texture;
};

struct SubstanceEnumItem
{
    DECLARE_SERIALIZE(SubstanceEnumItem)
public:
    int32_t value = 0;
    KorviStr text;
};

// The graph's input types that matter here; the others are stored unchanged.
enum
{
    kSubstanceInputTypeBoolean = 0,  // SubstanceInput::type: the value is scalar[0]
    kSubstanceInputTypeTexture = 8,  // SubstanceInput::type: the value is texture
    kSubstanceInternalTypeImage = 5  // SubstanceInput::internalType
};

struct SubstanceInput
{
    DECLARE_SERIALIZE(SubstanceInput)
public:
    enum { kCachedFlag = 4, kOutputsDirtyFlag = 8 };

    KorviStr name;
    KorviStr label;
    KorviStr group;
    KorviStr visibleIf;
    int32_t type = 1;
    SubstanceValue value;
    int32_t internalType = 0;
    uint32_t internalIndex = 0;
    uint32_t internalIdentifier = 0;
    std::vector<KorviStr> componentLabels;
    float minimum = -3.4028235e38f;
    float maximum = 3.4028235e38f;
    float step = 0.0f;
    std::vector<SubstanceEnumItem> enumValues;
    uint32_t flags = kOutputsDirtyFlag;
    std::set<uint32_t> alteredTexturesUID;
};

// Numeric components of an input of this internal type (0 for images,
// strings and types outside the table).
int GetSubstanceInputComponentCount(int internalType);
// Internal types whose components are integers.
bool IsSubstanceInputIntegerType(int internalType);
