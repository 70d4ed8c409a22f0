// fontconfig keeps its parsed configuration for the life of the process, which the
// leak checker of sanitizer builds reports; poppler and the PDF/A conversion reach it.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
