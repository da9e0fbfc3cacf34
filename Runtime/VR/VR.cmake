# The VR module: device registry and selection, the device, its eye
# textures, tracking input and splash. Plug-ins reach it through the VR
# interface of External/KorviVR.
korvi_add_area(NAME VR DIRS Runtime/VR
  DEPENDS Foundation Objects Geometry Graphics Input KorviVRPlugin
  TESTS VR)

# The tests load the test plug-in as the player loads a plug-in.
function(korvi_vr_tests_wire)
  if(TARGET KorviVRTests AND TARGET KorviVRTestDevice)
    add_dependencies(KorviVRTests KorviVRTestDevice)
    target_compile_definitions(KorviVRTests PRIVATE KORVI_VR_TEST_DEVICE_PATH="$<TARGET_FILE:KorviVRTestDevice>")
  endif()
endfunction()
cmake_language(DEFER CALL korvi_vr_tests_wire)
# The player's pause and first scene with a device: tests of the host above.
korvi_test_needs_area(PlayerHost Runtime/VR/VRPlayerLoopTests.cpp)
