// A sanitized agent (the AddressSanitizer build of the tests) checks no leaks: to trace its
// own threads, LeakSanitizer makes the process dumpable at exit, which would open the
// agent's memory to the asking user's tracer in its last moments. Nothing of this is in
// a build without the sanitizer.

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SECURITY_AGENT_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define SECURITY_AGENT_SANITIZED 1
#endif

#if defined(SECURITY_AGENT_SANITIZED)
// The agent's environment is authd's fixed one, so no ASAN_OPTIONS overrides this.
extern "C" const char* __asan_default_options() {
    return "detect_leaks=0";
}
#endif
