// Benchmark programs in a sanitizer build (the test command runs each once,
// briefly): memory errors and undefined behaviour still stop them, but their
// fixtures live for the whole process on purpose (built once, never freed),
// so the leak check is the tests' alone.
#ifdef BM2_SANITIZE
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
#endif
