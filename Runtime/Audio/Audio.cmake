# The audio module: the audio manager with the kit's life cycle, and script
# components' custom filters, on our stand-in for the audio kit (External/FMOD).
korvi_add_area(NAME Audio DIRS Runtime/Audio DEPENDS Foundation Objects Geometry KorviFMOD TESTS Audio)
