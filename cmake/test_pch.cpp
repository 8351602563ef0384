// The program that builds the tests' shared precompiled header
// (cmake/Testing.cmake): an executable, so that it is compiled with the test
// executables' options; it is never run.
int main() { return 0; }
