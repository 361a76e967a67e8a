#pragma once
// The installer's answer to "can the support packages of the previous
// release be upgraded now?" (libpkg_upgrade_trigger). Tests set the answer.

namespace install::spkg_upgrade {

class TriggerSpkgUpgrade {
public:
    TriggerSpkgUpgrade() = default;
    virtual ~TriggerSpkgUpgrade() = default;
    // True when an upgrade is ready; false until one is made ready. Throws
    // std::runtime_error while a test has made the query fail.
    virtual bool isReadytoTrigger() const;
};

namespace testing {
void setReadyToTrigger(bool ready);
void setQueryFails(bool fails);
}  // namespace testing

}  // namespace install::spkg_upgrade
