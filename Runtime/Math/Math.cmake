# Vectors, matrices, quaternions and their SIMD kernels: plain arithmetic that
# stands on nothing else of the engine.
korvi_add_area(NAME Math)
