# Making and destroying game objects stands on the object model, which the
# foundation-only cross build does not compile.
list(APPEND KORVI_NEEDS_OUTSIDE_LIBS Runtime/Misc/GameObjectUtility.cpp)
