# Sockets and socket streams, the address services and pings, and the tools
# link (PlayerCommunicator: the general connection and the player
# connection). Multiplayer.cmake holds the legacy multiplayer layer.
korvi_add_area(NAME Network DIRS Runtime/Network Runtime/Network/PlayerCommunicator DEPENDS Foundation KorviRakNet)
