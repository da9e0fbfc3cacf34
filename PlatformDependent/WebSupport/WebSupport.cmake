# The web-support digests use OpenSSL's libcrypto (Debian libssl-dev).
find_library(KORVI_CRYPTO_LIBRARY crypto REQUIRED)
list(APPEND KORVI_RUNTIME_LINK_LIBS ${KORVI_CRYPTO_LIBRARY})
