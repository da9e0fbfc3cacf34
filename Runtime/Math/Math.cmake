# Transfer functions of the math types are header templates with no unit of
# their own; their tests (MathTransferTests.cpp) drive the transferers of
# Runtime/Serialize, which the foundation-only build does not compile.
list(APPEND KORVI_NEEDS_OUTSIDE_LIBS Runtime/Math/MathTransfer.cpp)
