# The HTTP client (libcurl's easy interface, Debian libcurl4-openssl-dev),
# the web stream that feeds downloaded archives to the bundle loader, and
# cached bundle downloads. HTTPS peers are checked by code trust's
# certificate hook. A target without libcurl (the armhf cross build) leaves
# this area out; nothing below the player depends on it.
set(korvi_www_units Runtime/Misc/WWWCached PlatformDependent/WebSupport/KorviWebStream)
find_package(CURL)
if(NOT CURL_FOUND)
  korvi_add_area(NAME WWW UNITS ${korvi_www_units} UNAVAILABLE "no libcurl for the target")
  # The script API's download calls then answer as disposed downloads.
  add_compile_definitions(KORVI_WITHOUT_WWW=1)
  return()
endif()
korvi_add_area(NAME WWW UNITS ${korvi_www_units}
  DEPENDS Foundation Objects WebSupport AssetBundles Audio
  LIBS CURL::libcurl
  TESTS WWW TEST_DEPENDS KorviAudioTestCodecs)
# The script API's download calls (Runtime/Export/WWWScriptBindings) use it.
set_property(GLOBAL APPEND PROPERTY KORVI_AREA_Engine_DEPENDS WWW)
