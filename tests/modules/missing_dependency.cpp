// A library that a test module links and that the loader is never shown where to find.
extern "C" __attribute__((visibility("default"))) int waveplayer_test_dependency() {
    return 1;
}
