# Units of Runtime/Utilities that stand on the scripting layer or the object
# model, which the foundation-only cross build does not compile. (The async
# operation base they use is listed by its own area as well.)
list(APPEND KORVI_NEEDS_OUTSIDE_LIBS
  # The preferences store under the global preferences reads XML with TinyXML.
  Runtime/Utilities/GlobalPreferences.cpp
  Runtime/Utilities/UTF16String.cpp Runtime/Utilities/UserAuthorizationManager.cpp Runtime/Misc/AsyncOperation.cpp)
