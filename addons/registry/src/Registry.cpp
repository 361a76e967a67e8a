#include "addons/Registry.h"

#include "FrameworkLookup.h"
#include "fl/i18n/MessageCatalog.h"
#include "foundation/log/function_trace_scope.h"
#include "foundation/usm/scoped_singletons.h"

namespace addons {
namespace {

foundation::log::diagnostic_logger& channel() {
    static foundation::log::diagnostic_logger c("addons::Registry");
    return c;
}
[[maybe_unused]] const auto& channelAtLoad = channel();

std::size_t registrySlot() {
    static const std::size_t id = foundation::usm::getNextID();
    return id;
}

}  // namespace

Registry& Registry::getInstance() {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    if (void* found = foundation::usm::find(registrySlot())) return *static_cast<Registry*>(found);
    // Made outside any lock; the store keeps one of concurrent instances
    // and frees the others, which ends their framework registration.
    auto created = foundation::usm::own(new Registry());
    return *static_cast<Registry*>(foundation::usm::findOrInsert(registrySlot(), std::move(created)));
}

Registry::Registry()
    : productsInitializer_(std::make_shared<registry::ProductsInitializer>()),
      supportPackagesInitializer_(std::make_shared<registry::SupportPackagesInitializer>()) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    fl::i18n::initialize();
    fl::i18n::MessageCatalog::MessageCatalogInit(fl::filesystem::get_install_path().string());
    registrationPoint_ =
        std::make_unique<registry::QvAddOnsRegistrationPoint>(productsInitializer_, supportPackagesInitializer_);
    registrationHandles_ = detail::getExtensionPointsFrameworkForUserEventMgr()->registerRegistrationPoint(
        {regfwkdatastructures::ResourceSpecification{"qv.addons", 2}}, registrationPoint_.get());
}

Registry::~Registry() {
    {
        FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
        // The framework lets go of the point before the point goes.
        registrationHandles_.clear();
    }
    registrationPoint_.reset();
}

void Registry::registerAddOns() {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    try {
        productsInitializer_->validateAndRegisterAsync();
        supportPackagesInitializer_->initializeAsynchronously();
    } catch (...) {
        FOUNDATION_DIAG_LOG(channel(), 0x10,
                            "Exception caught: " << foundation::log::detail::current_exception_chain_as_string());
    }
}

void Registry::shutdown() {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    productsInitializer_->shutdown();
    supportPackagesInitializer_->shutdown();
}

}  // namespace addons
