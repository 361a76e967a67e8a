/*
 * Turns each operation of the storage engine into a posted call whose result arrives through a
 * std::future. A public method copies its arguments into a lambda that takes the engine by
 * reference, and post joins that lambda with a reference to the proxy and a hold on the engine,
 * then passes it to the base's postCall. The engine pointer is reached only through guard, which a
 * call enters when it runs and which invalidateImpl detaches. Because post uses shared_from_this,
 * the proxy has to be owned by a std::shared_ptr before an operation is called.
 */
#include "agent/persistentstorage/PersistentStorageServiceImplProxy.h"

#include <regex>
#include <stdexcept>

namespace agent::persistentstorage {

using Engine = PersistentStorageServiceImpl;
using Uuid = boost::uuids::uuid;

namespace {
// The two texts belong to different stages: this one is given to postCall at posting, the next one
// to the guard when the call runs and asks for the engine.
const std::string invalidText = "PersistentStorageServiceImpl instance is invalid";
const std::string shutDownText = "PersistentStorageServiceImpl instance has been shut down";
}  // namespace

PersistentStorageServiceImplProxy::PersistentStorageServiceImplProxy(const Executor& executor,
                                                                     PersistentStorageServiceImpl* impl)
    : DirectCallProxyBase(executor), guard(impl) {}

// Callers name R and let Op be deduced. The operation must accept an Engine& and return something
// convertible to R; with R = void the return statement below is still valid, as long as the
// operation returns nothing.
template <typename R, typename Op>
std::future<R> PersistentStorageServiceImplProxy::post(Op op) {
    // The call owns a reference to the proxy, so a client dropping its last
    // one while the call waits leaves nothing dangling; how long it holds
    // the engine pointer is ImplGuard's rule. The hold is declared last: it
    // goes before the reference to the proxy that owns its lock.
    struct Call {
        std::shared_ptr<PersistentStorageServiceImplProxy> holder;
        Op op;
        vy::internal::ImplGuard<Engine>::Hold hold;
    };
    // Both lambdas below need the same state, one to run the operation and one to let go of the
    // hold, so it is shared instead of captured by value. shared_from_this throws
    // std::bad_weak_ptr when no shared_ptr owns the proxy.
    auto call = std::make_shared<Call>(Call{shared_from_this(), std::move(op), {}});
    // The engine is looked up inside the lambda, at the time it runs. A pointer captured at
    // posting could be outdated by a detach that happens while the call waits.
    return postCall<R>(
        invalidText, [call]() -> R { return call->op(call->hold.enter(call->holder->guard, shutDownText)); },
        [call] { call->hold.leave(); });
}

std::future<std::pair<bool, Uuid>> PersistentStorageServiceImplProxy::openStream(const std::string& folder,
                                                                                 const std::string& path,
                                                                                 std::ios_base::openmode openMode,
                                                                                 const Root& root,
                                                                                 OptionalId customRootId) {
    // Captures are by value throughout these methods, since the caller's strings and ids may be
    // gone when the lambda runs.
    return post<std::pair<bool, Uuid>>([folder, path, openMode, root, customRootId](Engine& engine) {
        // Starts as the nil uuid, so a refused open that leaves the id alone yields {false, nil}
        // and not indeterminate bytes.
        Uuid id{};
        bool opened = engine.openStream(folder, path, openMode, root, id, customRootId);
        return std::make_pair(opened, id);
    });
}

std::future<Uuid> PersistentStorageServiceImplProxy::reserveSharedStream(const std::string& folder,
                                                                         const std::string& path, const Root& root,
                                                                         OptionalId customRootId) {
    return post<Uuid>([folder, path, root, customRootId](Engine& engine) {
        return engine.reserveSharedStream(folder, path, root, customRootId);
    });
}

std::future<void> PersistentStorageServiceImplProxy::freeSharedStream(const Uuid& streamId) {
    return post<void>([streamId](Engine& engine) { engine.freeSharedStream(streamId); });
}

// The streamId passed in is the one reserveSharedStream returned. The id in the result is the one
// to use for read, write, seek and closeStream.
std::future<std::pair<bool, Uuid>> PersistentStorageServiceImplProxy::openSharedStream(
    const Uuid& streamId, std::ios_base::openmode openMode) {
    return post<std::pair<bool, Uuid>>([streamId, openMode](Engine& engine) {
        Uuid id{};
        bool opened = engine.openSharedStream(streamId, openMode, id);
        return std::make_pair(opened, id);
    });
}

std::future<std::pair<bool, bool>> PersistentStorageServiceImplProxy::getSharedStreamMode(const Uuid& streamId) {
    return post<std::pair<bool, bool>>([streamId](Engine& engine) { return engine.getSharedStreamMode(streamId); });
}

std::future<bool> PersistentStorageServiceImplProxy::closeStream(const Uuid& streamId) {
    return post<bool>([streamId](Engine& engine) { return engine.closeStream(streamId); });
}

// The position travels as std::streampos but the engine wants a plain offset, which may be
// negative when direction is cur or end. The conversion to std::streamoff drops any multibyte
// conversion state the streampos carries.
std::future<std::streampos> PersistentStorageServiceImplProxy::seek(const Uuid& streamId, std::streampos offset,
                                                                    std::ios_base::seekdir direction,
                                                                    std::ios_base::openmode openMode) {
    return post<std::streampos>([streamId, offset, direction, openMode](Engine& engine) {
        return engine.seek(streamId, std::streamoff(offset), direction, openMode);
    });
}

// The first member of the result is the engine's end-of-file flag, not a success flag. Data can
// come together with a true flag, so callers should use the bytes before acting on it.
std::future<std::pair<bool, PersistentStorageServiceImplProxy::Bytes>> PersistentStorageServiceImplProxy::read(
    const Uuid& streamId, std::uint64_t count) {
    return post<std::pair<bool, Bytes>>([streamId, count](Engine& engine) {
        Bytes data;
        bool eof = engine.read(streamId, count, data);
        // Moves the buffer into the pair, which spares a copy of everything that was read.
        return std::make_pair(eof, std::move(data));
    });
}

std::future<bool> PersistentStorageServiceImplProxy::write(const Uuid& streamId, const Bytes& bytes) {
    // The whole buffer is copied before this returns, so the caller may reuse or destroy its own
    // at once. The price is one more copy in memory for as long as the call waits.
    return post<bool>([streamId, bytes](Engine& engine) { return engine.write(streamId, bytes); });
}

std::future<void> PersistentStorageServiceImplProxy::flush(const Uuid& streamId) {
    return post<void>([streamId](Engine& engine) { engine.flush(streamId); });
}

// The filter is an ECMAScript regular expression, not a wildcard pattern: "a.b" also accepts "axb"
// unless the dot is escaped.
std::future<PersistentStorageServiceImplProxy::Entries> PersistentStorageServiceImplProxy::listFolderContents(
    const std::string& folder, const std::string& path, const Root& root, const std::string& filter,
    OptionalId customRootId) {
    // Compiled here: an invalid expression reaches the caller before anything is posted.
    std::regex expression(filter);
    // Captures the compiled expression, so the filter text is not parsed a second time when the
    // call runs.
    return post<Entries>([folder, path, root, expression, customRootId](Engine& engine) {
        return engine.listFolderContents(folder, path, root, expression, customRootId);
    });
}

std::future<void> PersistentStorageServiceImplProxy::removeFolder(const std::string& folder, const std::string& path,
                                                                  const Root& root, OptionalId customRootId) {
    return post<void>(
        [folder, path, root, customRootId](Engine& engine) { engine.removeFolder(folder, path, root, customRootId); });
}

std::future<void> PersistentStorageServiceImplProxy::removeFile(const std::string& folder, const std::string& path,
                                                                const Root& root, OptionalId customRootId) {
    return post<void>(
        [folder, path, root, customRootId](Engine& engine) { engine.removeFile(folder, path, root, customRootId); });
}

std::future<boost::posix_time::ptime> PersistentStorageServiceImplProxy::getLastModified(const std::string& folder,
                                                                                         const std::string& path,
                                                                                         const Root& root,
                                                                                         OptionalId customRootId) {
    return post<boost::posix_time::ptime>([folder, path, root, customRootId](Engine& engine) {
        return engine.getLastModified(folder, path, root, customRootId);
    });
}

std::future<void> PersistentStorageServiceImplProxy::setLastModified(const std::string& folder, const std::string& path,
                                                                     const Root& root,
                                                                     const boost::posix_time::ptime& time,
                                                                     OptionalId customRootId) {
    return post<void>([folder, path, root, time, customRootId](Engine& engine) {
        engine.setLastModified(folder, path, root, time, customRootId);
    });
}

// Takes the path by value and moves it into the lambda, so a caller passing a temporary pays for
// no copy. The resulting id is what removeCustomRootFolder takes.
std::future<Uuid> PersistentStorageServiceImplProxy::addCustomRootFolder(fl::filesystem::basic_path folderPath) {
    return post<Uuid>(
        [folderPath = std::move(folderPath)](Engine& engine) { return engine.addCustomRootFolder(folderPath); });
}

std::future<void> PersistentStorageServiceImplProxy::removeCustomRootFolder(const Uuid& customRootId) {
    return post<void>([customRootId](Engine& engine) { engine.removeCustomRootFolder(customRootId); });
}

void PersistentStorageServiceImplProxy::invalidate() { invalidateBase(); }

void PersistentStorageServiceImplProxy::wait() { waitBase(); }

// Acts on the guard that all calls pass through, so it also affects calls already posted that have
// not yet entered it, not just those posted later.
void PersistentStorageServiceImplProxy::invalidateImpl() { guard.detach(); }

}  // namespace agent::persistentstorage
