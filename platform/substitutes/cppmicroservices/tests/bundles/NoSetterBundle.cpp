// A library with a manifest but without the bundle-context setter.
extern "C" int vy_test_no_setter() { return 1; }
