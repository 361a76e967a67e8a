#pragma once
// The desktop language's engine instances: the current one, its command
// distributor and sinks, request identifiers and the task references of
// requests posted to it.
//
//   auto engine = std::make_shared<qel::QEL>(boost::make_shared<cmddistributor::CmdDistributor>());
//   qel::Factory::setCurrentLocalQEL(engine);            // hosts and tests
//   auto q = qel::Factory::getCurrentLocalQEL(0);        // null while none is set

#include <boost/shared_ptr.hpp>
#include <memory>
#include <tuple>

#include "cmddistributor/CmdDistributor.h"
#include "hxutil/io/HXSink.h"
#include "qel/TaskReference.h"

namespace qel {

// One engine instance: its distributor (may be null) and its sinks.
class QEL {
public:
    explicit QEL(boost::shared_ptr<cmddistributor::CmdDistributor> distributor = nullptr)
        : distributor_(std::move(distributor)),
          out_(boost::make_shared<hxutil::io::HXSink>()),
          err_(boost::make_shared<hxutil::io::HXSink>()) {}
    const boost::shared_ptr<cmddistributor::CmdDistributor>& distributor() const { return distributor_; }
    const boost::shared_ptr<hxutil::io::HXSink>& outputSink() const { return out_; }
    const boost::shared_ptr<hxutil::io::HXSink>& errorSink() const { return err_; }

private:
    boost::shared_ptr<cmddistributor::CmdDistributor> distributor_;
    boost::shared_ptr<hxutil::io::HXSink> out_;
    boost::shared_ptr<hxutil::io::HXSink> err_;
};

class Factory {
public:
    // The engine of this process; null while none is set. The behaviour
    // value says what to do without an active context; every value gives
    // null then.
    static std::shared_ptr<QEL> getCurrentLocalQEL(int noActiveContextBehaviour);
    static void setCurrentLocalQEL(std::shared_ptr<QEL> engine);
};

namespace detail {

// A fresh request identifier, never 0, unique in the process.
cmddistributor::IIP::IDType createID();

struct DistributorAndSinks {
    boost::shared_ptr<cmddistributor::CmdDistributor> distributor;  // null when the engine has none
    boost::shared_ptr<hxutil::io::HXSink> outputSink;
    boost::shared_ptr<hxutil::io::HXSink> errorSink;
};

// The engine's distributor and sinks for requests with these options.
// Throws std::invalid_argument for a null engine.
DistributorAndSinks getCmdDistributorAndSinks(const std::shared_ptr<QEL>& engine,
                                              const cmddistributor::RunOptions& options);

// The reference of a request posted to a distributor: signalled when the
// engine has finished the request, reporting its execution status.
class CmdDistributorTaskReference : public TaskReference {
public:
    CmdDistributorTaskReference(boost::shared_ptr<cmddistributor::CmdDistributor> distributor,
                                cmddistributor::IIP::IDType id);
    ~CmdDistributorTaskReference() override { detach(); }

protected:
    int onSignal(bool flag) override;

private:
    boost::shared_ptr<cmddistributor::CmdDistributor> distributor_;
    cmddistributor::IIP::IDType id_;
};

// The reference of a request that could not be posted: never signalled.
class NullCmdDistributorTaskReference : public TaskReference {
protected:
    int onSignal(bool) override { return 0; }
};

}  // namespace detail
}  // namespace qel
