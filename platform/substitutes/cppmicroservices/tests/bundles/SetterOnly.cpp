// A bundle with its setter but not the factories its manifest's component needs.
#include <cppmicroservices/BundleInitialization.h>

CPPMICROSERVICES_INITIALIZE_BUNDLE
