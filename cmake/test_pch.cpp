// The translation unit that builds the tests' shared precompiled header
// (cmake/Testing.cmake); it has no code of its own.
