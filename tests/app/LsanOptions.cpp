// LeakSanitizer reads its options from this hook when the program starts, so the window tests
// use the suppression file for Qt's process-lifetime allocations however they are started
// (ctest, by hand, or from a debugger). Without the sanitizer nothing calls it.
extern "C" const char* __lsan_default_options() {
    return "suppressions=" VANTRELL_LSAN_SUPPRESSIONS ":print_suppressions=0";
}
