/*
 * Macros that generate a bundle library's C-linkage entry points, together with the storage behind
 * its context accessor. The setter and the accessor meet in one static slot, so a context stored
 * through the exported function is what code elsewhere in the library reads. The activator macro
 * adds a create and destroy pair that works independently of that slot.
 */
#pragma once
// The entry points a bundle library exports for the framework, named after
// the bundle's symbolic name, which vy_add_bundle passes in US_BUNDLE_NAME.
//
//     CPPMICROSERVICES_INITIALIZE_BUNDLE                  // once per bundle library
//     CPPMICROSERVICES_EXPORT_BUNDLE_ACTIVATOR(MyActivator)  // only with "bundle.activator": true
//
// The framework hands the bundle its context through
// _us_set_bundle_context_instance_<name> when the bundle starts and clears it
// when it stops; cppmicroservices_bundle_context() reads it inside the library.

#include "cppmicroservices/BundleActivator.h"
#include "cppmicroservices/Framework.h"

#define VY_US_CONCAT_IMPL(a, b) a##b
// The extra step lets US_BUNDLE_NAME expand before pasting, because operands of ## are not
// expanded. With the name set to demo this yields _us_create_activator_demo, not
// _us_create_activator_US_BUNDLE_NAME.
#define VY_US_CONCAT(a, b) VY_US_CONCAT_IMPL(a, b)

// Hidden visibility gives each library its own slot although the function names are the same
// everywhere. The slot is built on first use, so it does not depend on static initialisation
// order. A null pointer resets it to an invalid context.
#define CPPMICROSERVICES_INITIALIZE_BUNDLE                                                                     \
    __attribute__((visibility("hidden")))::cppmicroservices::BundleContext& cppmicroservices_bundle_context_slot() {                            \
        static ::cppmicroservices::BundleContext context;                                                     \
        return context;                                                                                       \
    }                                                                                                         \
    __attribute__((visibility("hidden")))::cppmicroservices::BundleContext cppmicroservices_bundle_context() {                            \
        return cppmicroservices_bundle_context_slot();                                                        \
    }                                                                                                         \
    extern "C" __attribute__((visibility("default"))) void VY_US_CONCAT(_us_set_bundle_context_instance_,     \
                                                                        US_BUNDLE_NAME)(                      \
        ::cppmicroservices::BundleContext * context) {                                                        \
        cppmicroservices_bundle_context_slot() = context ? *context : ::cppmicroservices::BundleContext();    \
    }

// Type must derive from BundleActivator and be default-constructible. Creation and deletion both
// happen inside the library, so they use matching allocation code, and the virtual destructor
// makes deletion through the base pointer correct.
#define CPPMICROSERVICES_EXPORT_BUNDLE_ACTIVATOR(Type)                                                         \
    extern "C" __attribute__((visibility("default")))::cppmicroservices::BundleActivator* VY_US_CONCAT(       \
        _us_create_activator_, US_BUNDLE_NAME)() {                                                            \
        return new Type();                                                                                    \
    }                                                                                                         \
    extern "C" __attribute__((visibility("default"))) void VY_US_CONCAT(_us_destroy_activator_,               \
                                                                        US_BUNDLE_NAME)(                      \
        ::cppmicroservices::BundleActivator * activator) {                                                    \
        delete activator;                                                                                     \
    }

// Returns a copy, so a context a caller has kept is not replaced when the slot changes. Calling it
// in a library that never expands the initialise macro fails at link time.
__attribute__((visibility("hidden")))::cppmicroservices::BundleContext cppmicroservices_bundle_context();
