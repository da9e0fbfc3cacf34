# The TV platform layer and the host entry points of libKorviPlayer.so.
korvi_add_area(NAME LYRPlayer DEPENDS Foundation TESTS Player)
