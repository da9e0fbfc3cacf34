# The engine's own UDP transport: configuration, the wire protocol, the
# reactor with its queues and timers, connections and hosts, the library
# that scripts start (a module, with its player-loop slot).
korvi_add_area(NAME Networking DIRS Runtime/Networking/NetworkingV1 DEPENDS Foundation Objects Network)
