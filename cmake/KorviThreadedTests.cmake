# The test programs of the areas that run code on more than one thread: the
# ThreadSanitizer stage (scripts/test.d/tsan.sh) builds and runs these, and
# only these. Every test program counts the threads it starts
# (Testing/TestThreadCount.cpp): one that starts a thread without being
# listed here fails in the sanitizer and armhf stages, naming the first test
# that started one, so a new threaded area cannot miss the thread checker.
# (KORVI_TEST_THREAD_REPORT=1 makes every program print its count.)
set(KORVI_THREADED_TEST_PROGRAMS
  # threads, jobs, the memory manager, file reads and logging
  KorviCoreTests KorviMathTests
  # the object model's loading thread, preload and scene loading, bundles
  KorviBaseClassesTests KorviAssetBundlesTests KorviPreloadTests
  # the managed runtime's threads
  KorviMonoTests
  # the threaded device and its render thread, and what draws through it
  KorviGfxDeviceTests KorviGLESTests KorviGraphicsTests KorviMeshTests KorviShadersTests
  # audio mixing and its kit's mixer, stream and loader threads
  KorviAudioTests KorviFMODTests
  # physics steps and cooking
  KorviDynamicsTests KorviPhysXTests
  # the terrain's height fields and colliders step the same physics
  KorviTerrainTests
  # downloads, networking, the host bridge and the gamepad client
  KorviWWWTests KorviNetworkTests KorviMultiplayerTests KorviRakNetTests KorviWebSupportTests
  KorviPimClientGamepadTests
  # the player host, its loop and the VR device
  KorviPlayerTests KorviMiscTests KorviVRTests
  # the profiler's per-thread recorders and the memory profiler's roots
  KorviProfilerTests
  # modules whose tests load stored forms through the loading thread or run
  # the player: the director, particles, 2D physics, terrains and fonts
  KorviDirectorTests KorviParticleSystemTests KorviPhysics2DTests KorviTerrainTests KorviTextRenderingTests
  # the legacy particles, on the engine started as the player starts it
  KorviParticlesLegacyTests
  # the navigation module, on the engine started as the player starts it
  KorviAITests
  # the transport's reactor thread and its queues
  KorviNetworkingTests
  # the analytics code's web requests
  KorviCloudWebServicesTests
  # the canvas UI, whose stored-form tests start the engine's classes
  KorviUITests
  # the animation bindings and clips, with script fields and events on the
  # managed runtime and the engine started as the player starts it
  KorviAnimationTests
  # the developer console's logging threads
  KorviIMGUITests)
