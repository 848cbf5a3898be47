// A glue library without the loader symbol, and the empty client library.
extern "C" __attribute__((visibility("default"))) int fake_switch_library_marker;
int fake_switch_library_marker;
