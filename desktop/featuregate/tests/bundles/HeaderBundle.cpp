// Bundle-context setters for the symbolic names "fgbundle_0" to
// "fgbundle_255": copies of this library with a manifest appended are
// bundles that declare whatever feature controls a test needs.
#include <boost/preprocessor/cat.hpp>
#include <boost/preprocessor/repetition/repeat.hpp>

#include <cppmicroservices/Framework.h>

#define VY_FG_SETTER(z, n, unused)                                                                      \
    extern "C" __attribute__((visibility("default"))) void BOOST_PP_CAT(_us_set_bundle_context_instance_fgbundle_, \
                                                                        n)(cppmicroservices::BundleContext*) {}

BOOST_PP_REPEAT(256, VY_FG_SETTER, ~)
