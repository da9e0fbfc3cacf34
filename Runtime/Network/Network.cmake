# Pings, the player connection's settings and the address services of the
# legacy multiplayer layer (Multiplayer.cmake holds the layer itself).
korvi_add_area(NAME Network DEPENDS Foundation KorviRakNet)
