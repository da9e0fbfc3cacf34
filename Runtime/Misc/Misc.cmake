# The player host's units of Runtime/Misc stand on the object model, so the
# foundation-only cross build leaves them out.
list(APPEND KORVI_NEEDS_OUTSIDE_LIBS
  Runtime/Misc/AsyncOperation.cpp Runtime/Misc/BuildSettings.cpp Runtime/Misc/CaptureScreenshot.cpp
  Runtime/Misc/GameObjectUtility.cpp Runtime/Misc/Player.cpp Runtime/Misc/PlayerLoop.cpp Runtime/Misc/PlayerSettings.cpp)
# The component rules, the run-on-load methods and the built-in resources stand on the object model too.
list(APPEND KORVI_NEEDS_OUTSIDE_LIBS
  Runtime/Misc/ComponentRequirements.cpp Runtime/Misc/RuntimeInitializeOnLoadManager.cpp Runtime/Misc/BuiltinResourceManager.cpp)
