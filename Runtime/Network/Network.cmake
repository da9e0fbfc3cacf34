# The player connection's settings.
korvi_add_area(NAME Network DEPENDS Foundation)
