// A network view's stored form through files of the build writer, in both
// byte orders, streamed and through the safe reader: its synchronisation,
// observed component and view ID (without the level prefix, which the
// loading scene gives), and a stored kind this layer does not know.
#include <gtest/gtest.h>
#include "Runtime/Graphics/ObjectStoredFormTestSupport.h"
#include "Runtime/Network/NetworkTestSupport.h"
#include "Runtime/Network/NetworkView.h"

namespace
{
    using MultiplayerViewStoredFormTest = ObjectStoredFormTest;
}

TEST_F(MultiplayerViewStoredFormTest, TheSynchronisationAndViewIDRoundTripWithoutThePrefix)
{
    NetworkView& source = Make<NetworkView>();
    source.SetStateSynchronization(NetworkView::kUnreliableBruteForce);
    source.SetViewID(NetworkTest::SceneID(5, 3));
    for (bool trees : {false, true})
        for (bool bigEndian : {false, true})
        {
            SCOPED_TRACE(testing::Message() << (trees ? "safe" : "streamed") << (bigEndian ? " big" : " little"));
            NetworkView& read = RoundTrip(source, trees, bigEndian);
            EXPECT_EQ(NetworkView::kUnreliableBruteForce, read.GetStateSynchronization());
            EXPECT_TRUE(read.GetViewID().IsSceneID());
            EXPECT_EQ(5u, read.GetViewID().GetIDValue());
            EXPECT_EQ(0u, read.GetViewID().GetLevelPrefix());
        }
}

TEST_F(MultiplayerViewStoredFormTest, AnUnknownStoredKindSynchronisesAsANewViewDoes)
{
    NetworkView& source = Make<NetworkView>();
    for (int kind : {3, -1, 1000})
    {
        source.SetStateSynchronization(kind);
        NetworkView& read = RoundTrip(source, true, false);
        read.AwakeFromLoad(kDidLoadFromDisk);
        EXPECT_EQ(NetworkView::kReliableDeltaCompressed, read.GetStateSynchronization()) << kind;
    }
}
