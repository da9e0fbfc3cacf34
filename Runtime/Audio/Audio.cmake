# The audio module: the audio manager with the kit's life cycle, and script
# components' custom filters, on our stand-in for the audio kit (External/FMOD).
# The clip tests encode their Ogg and MP3 resources at test time, with
# vorbisenc and LAME when the machine has them.
add_library(KorviAudioTestCodecs INTERFACE)
if(KORVI_BUILD_TESTS)
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND)
    pkg_check_modules(KORVI_AUDIO_TEST_VORBISENC QUIET IMPORTED_TARGET vorbisenc vorbis ogg)
  endif()
  find_library(KORVI_AUDIO_TEST_LAME mp3lame)
  if(KORVI_AUDIO_TEST_VORBISENC_FOUND)
    target_compile_definitions(KorviAudioTestCodecs INTERFACE KORVI_AUDIO_TEST_VORBIS=1)
    target_link_libraries(KorviAudioTestCodecs INTERFACE PkgConfig::KORVI_AUDIO_TEST_VORBISENC)
  endif()
  if(KORVI_AUDIO_TEST_LAME)
    target_compile_definitions(KorviAudioTestCodecs INTERFACE KORVI_AUDIO_TEST_MP3=1)
    target_link_libraries(KorviAudioTestCodecs INTERFACE ${KORVI_AUDIO_TEST_LAME})
  endif()
endif()
korvi_add_area(NAME Audio DIRS Runtime/Audio DEPENDS Foundation Objects Geometry Graphics KorviFMOD TESTS Audio TEST_DEPENDS KorviAudioTestCodecs KorviBuildWriter)
