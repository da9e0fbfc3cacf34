# The host message bridge, the preferences store and the digests link the
# platform's crypto library (Debian libssl-dev) and TinyXML (libtinyxml-dev).
if(NOT KORVI_CORE_ONLY)
  find_package(OpenSSL REQUIRED)
  find_library(KORVI_TINYXML_LIBRARY tinyxml REQUIRED)
  list(APPEND KORVI_RUNTIME_LINK_LIBS OpenSSL::SSL OpenSSL::Crypto ${KORVI_TINYXML_LIBRARY})
endif()
