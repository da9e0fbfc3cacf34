# The dynamic heap allocator stands on our TLSF heap.
korvi_add_area(NAME Foundation DEPENDS KorviTLSF)
