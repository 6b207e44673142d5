// Built as a libssl.so.3 that has none of the library's functions: put first
// on the library path, it stands for a system whose TLS library is unusable.
extern "C" {
int korvane_hollow_libssl = 0;
}
