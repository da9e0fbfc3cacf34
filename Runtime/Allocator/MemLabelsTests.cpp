/*
 * Checks the text GetMemcatName gives for a sample of labels and pins two identifiers to fixed
 * numbers.
 */
#include <gtest/gtest.h>
#include "Runtime/Allocator/MemLabels.h"

TEST(MemLabels, NamesFollowIdentifiers)
{
    // Identifiers 128 and 639 must both come back as "Custom".
    struct { MemLabelId label; const char* name; } cases[] = {
        {kMemTempAlloc, "TempAlloc"}, {kMemDefault, "Default"}, {kMemNewDelete, "NewDelete"},
        {kMemBaseObject, "BaseObject"}, {kMemMemoryProfiler, "MemoryProfiler"},
        {kMemTypeTree, "TypeTree"}, {kMemAssetReference, "AssetReference"},
        {MemLabelId(static_cast<MemLabelIdentifier>(128)), "Custom"},
        {MemLabelId(static_cast<MemLabelIdentifier>(639)), "Custom"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(GetMemcatName(c.label), c.name) << c.label.identifier;
    // Renumbering these identifiers fails here even if their names still match.
    EXPECT_EQ(kMemTypeTree.identifier, 75);
    EXPECT_EQ(kMemUtility.identifier, 70);
}
