// Built into kravo-drivers only under the sanitizers (KRAVO_SANITIZE). Root's
// unprivileged child runs with RLIMIT_NPROC 0, and on Linux threads count
// against it, so LeakSanitizer cannot start the thread it checks with at exit
// and ends the child with status 1. Leaks are still looked for in every
// test program; only kravo-drivers itself leaves them out.
// NOLINTBEGIN: the sanitizer runtime's own hook must have its reserved name.
extern "C" const char* __lsan_default_options();
extern "C" const char* __lsan_default_options() { return "detect_leaks=0"; }
// NOLINTEND
