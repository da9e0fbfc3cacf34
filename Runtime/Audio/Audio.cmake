# The audio module: script components' custom filters so far, on our
# stand-in for the audio kit (External/FMOD).
korvi_add_area(NAME Audio DIRS Runtime/Audio DEPENDS Foundation Objects KorviFMOD TESTS OFF)
