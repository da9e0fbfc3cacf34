# The engine's own UDP transport: configuration, the wire protocol, the
# reactor with its queues and timers, connections and hosts.
korvi_add_area(NAME Networking DIRS Runtime/Networking/NetworkingV1 DEPENDS Foundation Network)
