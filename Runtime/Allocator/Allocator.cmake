# The dynamic heap allocator stands on our TLSF heap.
list(APPEND KORVI_RUNTIME_LINK_LIBS KorviTLSF)
