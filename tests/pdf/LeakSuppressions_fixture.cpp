// fontconfig keeps its parsed configuration for the life of the process, which the
// leak checker of sanitizer builds reports; poppler reaches it when the limits test renders.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
