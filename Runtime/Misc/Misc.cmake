# The player host's units of Runtime/Misc stand on the object model, so the
# foundation-only cross build leaves them out.
list(APPEND KORVI_NEEDS_OUTSIDE_LIBS
  Runtime/Misc/AsyncOperation.cpp Runtime/Misc/BuildSettings.cpp Runtime/Misc/CaptureScreenshot.cpp
  Runtime/Misc/GameObjectUtility.cpp Runtime/Misc/Player.cpp Runtime/Misc/PlayerLoop.cpp Runtime/Misc/PlayerSettings.cpp)
