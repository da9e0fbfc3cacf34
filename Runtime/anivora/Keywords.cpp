/*
 * Pairs the text of each keyword with its crc32 and gives out the identifier by enum value. The
 * table is filled once, on first use, from a list whose order has to match eString; CRCKey then
 * only indexes it, so no name is hashed again on later calls.
 */
#include "Runtime/anivora/Keywords.h"
#include "Runtime/anivora/Crc32.h"

namespace anivora
{
namespace
{
    // Entry i is the text of enum value i, so a name added or moved here needs the same change in
    // eString. A longer list does not compile, but a shorter one does and leaves null names at the
    // end.
    const char* const kKeywordNames[eLastString] = {
        "T",
        "Q",
        "S",
        "A",
        "B",
        "C",
        "D",
        "E",
        "X",
        "Y",
        "Z",
        "W",
        "Result",
        "Min",
        "Max",
        "Value",
        "MinMin",
        "MinMax",
        "MaxMin",
        "MaxMax",
        "In",
        "Out",
        "RangeA",
        "RangeB",
        "RangeC",
        "RangeD",
        "RangeE",
        "WeightA",
        "WeightB",
        "WeightC",
        "WeightD",
        "WeightE",
        "OutA",
        "OutB",
        "OutC",
        "OutD",
        "OutE",
        "Num",
        "Den",
        "Rem",
        "DampTime",
        "DeltaTime",
        "PreviousValue",
        "GravityWeight",
        "SrcRefX",
        "DstRefX",
        "SrcPivotX",
        "DstPivotX",
        "RefWeight",
        "PivotWeight",
        "XI",
        "XO",
        "Condition",
        "StateTime",
        "StateSpeed",
        "StateExitTime",
        "DoTransition",
        "NextStateStartTime",
        "TransitionDuration",
        "TransitionOffset",
        "TransitionStartTime",
        "StateMachineWeight",
        "TransitionTime",
        "BlendWeight",
        "StateWeight",
        "StabilizeFeet",
        "RootX",
        "LeftFoot.WeightT",
        "LeftFoot.WeightR",
        "RightFoot.WeightT",
        "RightFoot.WeightR",
        "ComputeSource",
        "LookAt",
        "LeftFootX",
        "RightFootX",
        "LeftFootSpeedT",
        "LeftFootSpeedQ",
        "RightFootSpeedT",
        "RightFootSpeedQ",
        "LeftFootStableT",
        "LeftFootStableQ",
        "RightFootStableT",
        "RightFootStableQ",
        "RootSpeedT",
        "RootSpeedQ",
        "RootStableT",
        "RootStableQ",
        "LeftFootProjX",
        "RightFootProjX",
        "PlantFeet",
        "LeftFootSafeX",
        "RightFootSafeX",
        "PositionX",
        "PositionY",
        "PositionZ",
        "QuaternionX",
        "QuaternionY",
        "QuaternionZ",
        "QuaternionW",
        "ScaleX",
        "ScaleY",
        "ScaleZ",
        "DynamicCurve"};

    struct KeywordTable
    {
        KeywordEntry entries[eLastString];
        KeywordTable()
        {
            for (int i = 0; i < eLastString; i++)
                entries[i] = KeywordEntry{crc32(kKeywordNames[i]), kKeywordNames[i]};
        }
    };
}

    const KeywordEntry* ReserveKeywordTable()
    {
        // Built on the first call, under the language's guard for local statics, so the returned
        // pointer stays valid until program exit.
        static const KeywordTable table;
        return table.entries;
    }

    uint32_t CRCKey(eString name)
    {
        // eLastString itself is refused too, since it is one past the last entry; such values give
        // 0.
        if (name < 0 || name >= eLastString)
            return 0;
        return ReserveKeywordTable()[name].m_ID;
    }
}
