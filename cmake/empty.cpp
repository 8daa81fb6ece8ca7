// The shared library is linked from the core archive; this unit only gives CMake a source.
