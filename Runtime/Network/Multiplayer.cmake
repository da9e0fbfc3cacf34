# The legacy multiplayer layer: its manager, network views and their
# identifiers, the bit-stream packer, the master-server interface and the
# connection tester. They stand on game objects and behaviours, above the
# pings, the player connection and the address services of the Network
# area, and over our layer of the transport kit (External/RakNet).
korvi_add_area(NAME Multiplayer DIRS
  UNITS Runtime/Network/NetworkManager Runtime/Network/NetworkView Runtime/Network/NetworkViewID
        Runtime/Network/NetworkViewIDAllocator Runtime/Network/BitstreamPacker Runtime/Network/MasterServerInterface
        Runtime/Network/ConnectionTester
  DEPENDS Foundation Objects Input Network Dynamics KorviRakNet TEST_DEPENDS KorviBuildWriter)
