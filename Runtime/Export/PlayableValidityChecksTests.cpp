// The order and the texts of the playable checks: a handle never made (even
// with a null node) asks for the Create method, a null node comes next, a
// destroyed playable last; a null argument may be allowed.
#include <gtest/gtest.h>
#include <string>
#include "Runtime/Export/PlayableValidityChecks.h"

// Sends each kind of handle through both check functions, which return a result instead of
// raising, and compares failure and text. The raising versions come last and get only handles that
// pass, since a failure there would raise out of the test.
TEST(PlayableChecks, OrderAndTexts)
{
    HNode node{};
    node.version = 3;
    // The node is at version 3, so a handle holding 3 is live and one holding 2 is stale. Version
    // 0 means never made, with or without a node; null differs from neverMade only in its version.
    const HPlayable neverMade{nullptr, 0}, neverMadeWithNode{&node, 0}, null{nullptr, 3}, deleted{&node, 2}, live{&node, 3};
    struct Case
    {
        HPlayable handle;
        PlayableCheckFailure playable;
        const char* playableText;
        PlayableCheckFailure parameter;
        const char* parameterText;
    } cases[] = {
        {neverMade, kPlayableCheckInvalidOperation,
         "This playable is invalid. To create a valid playable, please use the Create method for your playable type", kPlayableCheckArgument,
         "The playable passed as an argument is invalid. To create a valid playable, please use the appropriate Create method"},
        {neverMadeWithNode, kPlayableCheckInvalidOperation,
         "This playable is invalid. To create a valid playable, please use the Create method for your playable type", kPlayableCheckArgument,
         "The playable passed as an argument is invalid. To create a valid playable, please use the appropriate Create method"},
        {null, kPlayableCheckNullReference,
         "This playable is null. Call IsValid() on playables to verify that they are valid before calling methods on them.",
         kPlayableCheckArgumentNull,
         "The playable passed as an argument is null. Call IsValid() on playables to verify that they are valid before you use them."},
        {deleted, kPlayableCheckInvalidOperation, "This playable is invalid. It may have been deleted.", kPlayableCheckInvalidOperation,
         "The playable passed as an argument is invalid. It may have been deleted."},
        {live, kPlayableCheckPassed, nullptr, kPlayableCheckPassed, nullptr},
    };
    for (const Case& c : cases)
    {
        const PlayableCheckResult playable = CheckPlayableValidity(c.handle);
        // Null is not allowed here, so the null row has a failure to compare; the allowed case
        // follows the loop.
        const PlayableCheckResult parameter = CheckParameterValidity(c.handle, false);
        EXPECT_EQ(c.playable, playable.failure);
        // A passing check carries no message, and a std::string must not be built from a null
        // pointer, so both sides turn null into empty text.
        EXPECT_EQ(std::string(c.playableText ? c.playableText : ""), std::string(playable.message ? playable.message : ""));
        EXPECT_EQ(c.parameter, parameter.failure);
        EXPECT_EQ(std::string(c.parameterText ? c.parameterText : ""), std::string(parameter.message ? parameter.message : ""));
    }
    EXPECT_EQ(kPlayableCheckPassed, CheckParameterValidity(null, true).failure) << "an allowed null argument passes";
    // neverMade has a null node too, but its version 0 is caught before allowNull matters.
    EXPECT_EQ(kPlayableCheckArgument, CheckParameterValidity(neverMade, true).failure) << "a handle never made does not";
    EXPECT_TRUE(PlayableValidityChecks(live));
    EXPECT_TRUE(ParameterValidityChecks(null, true));
}
