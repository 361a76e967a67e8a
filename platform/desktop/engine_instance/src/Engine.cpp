/*
 * Keeps the process's current engine and its current engine identifier, each behind its own mutex,
 * and ties task references to requests in a distributor. A reference registers a callback for its
 * request id; when the request finishes, the callback signals the shared state, and onSignal reads
 * the execution status back from the distributor.
 */
#include <atomic>
#include <mutex>
#include <stdexcept>

#include "hxutil/contextmgr/ContextRegistry.h"
#include "qel/Engine.h"

namespace qel {
namespace {

std::mutex& engineMutex() {
    static std::mutex m;
    return m;
}
std::shared_ptr<QEL>& currentEngine() {
    static std::shared_ptr<QEL> engine;
    return engine;
}

}  // namespace

std::shared_ptr<QEL> Factory::getCurrentLocalQEL(int) {
    std::lock_guard<std::mutex> lock(engineMutex());
    // Returns a shared copy, so the caller's engine stays alive even if another one is set
    // meanwhile.
    return currentEngine();
}

void Factory::setCurrentLocalQEL(std::shared_ptr<QEL> engine) {
    std::lock_guard<std::mutex> lock(engineMutex());
    currentEngine() = std::move(engine);
}

namespace detail {

cmddistributor::IIP::IDType createID() {
    static std::atomic<cmddistributor::IIP::IDType> next{1};
    // The atomic increment gives concurrent callers different numbers: 1, then 2, then 3.
    return next++;
}

DistributorAndSinks getCmdDistributorAndSinks(const std::shared_ptr<QEL>& engine, const cmddistributor::RunOptions&) {
    if (!engine) throw std::invalid_argument("getCmdDistributorAndSinks: no engine");
    return {engine->distributor(), engine->outputSink(), engine->errorSink()};
}

CmdDistributorTaskReference::CmdDistributorTaskReference(boost::shared_ptr<cmddistributor::CmdDistributor> distributor,
                                                         cmddistributor::IIP::IDType id)
    : distributor_(std::move(distributor)), id_(id) {
    // Tests the member, since the parameter is empty after the move.
    if (!distributor_) throw std::invalid_argument("CmdDistributorTaskReference: no distributor");
    // Weak, so the callback kept by the distributor does not keep the state alive; once the state
    // is gone it does nothing.
    std::weak_ptr<TaskSharedState> state = sharedState();
    distributor_->whenFinished(id_, [state] {
        if (auto s = state.lock()) s->signal();
    });
}

int CmdDistributorTaskReference::onSignal(bool) { return distributor_->executionStatus(id_); }

}  // namespace detail
}  // namespace qel

namespace hxutil::contextmgr {
namespace {
std::mutex& idMutex() {
    static std::mutex m;
    return m;
}
boost::optional<QelID>& currentId() {
    static boost::optional<QelID> id;
    return id;
}
}  // namespace

boost::optional<QelID> ContextRegistry::getQelID() {
    // One value serves the whole process, whichever thread asks.
    std::lock_guard<std::mutex> lock(idMutex());
    return currentId();
}

void ContextRegistry::setQelID(boost::optional<QelID> id) {
    std::lock_guard<std::mutex> lock(idMutex());
    currentId() = id;
}

}  // namespace hxutil::contextmgr
