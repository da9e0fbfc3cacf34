// Engine-wide preferences: booleans stored as "yes" and "no" in the
// player-preferences store.
#include <gtest/gtest.h>
#include "Runtime/Utilities/GlobalPreferences.h"

TEST(GlobalPreferences, BoolValuesAreYesAndNo)
{
    // This key must stay unset in the store, so that the default decides.
    EXPECT_EQ("", GetGlobalPreference("korvi.test.unset"));
    EXPECT_TRUE(GetGlobalBoolPreference("korvi.test.unset", true));
    SetGlobalBoolPreference("korvi.test.flag", false);
    EXPECT_EQ("no", GetGlobalPreference("korvi.test.flag"));
    // The default is the opposite of the stored value, so passing proves the text was read.
    EXPECT_FALSE(GetGlobalBoolPreference("korvi.test.flag", true));
    SetGlobalBoolPreference("korvi.test.flag", true);
    EXPECT_TRUE(GetGlobalBoolPreference("korvi.test.flag", false));
    // Neither word matches, so the earlier true is gone.
    SetGlobalPreference("korvi.test.flag", "maybe");
    EXPECT_FALSE(GetGlobalBoolPreference("korvi.test.flag", false));
}
