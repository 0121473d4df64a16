// A stand-in library for the library search: one exported entry point.
extern "C" __attribute__((visibility("default"))) int StandInVersion() { return 16; }
