#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <deque>
#include <functional>
#include <mutex>
#include <regex>
#include <thread>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "EngineFixture.h"
#include "agent/persistentstorage/PersistentStorageServiceImplProxy.h"
#include "vy/testing/ManualExecutor.h"

namespace agent::persistentstorage::test {
namespace {

using Accessor = serviceinterface::DirectCallProxyAccessor<persistentstorageinterfaces::IPersistentStorageServiceProxy>;
const std::string invalidText = "PersistentStorageServiceImpl instance is invalid";
const std::string shutDownText = "PersistentStorageServiceImpl instance has been shut down";

using vy::testing::errorOf;
using vy::testing::ManualExecutor;

class ProxyTest : public EngineTest {
protected:
    template <typename T>
    T run(std::future<T> f) {
        manual.runAll();
        return f.get();
    }

    ManualExecutor manual;
    std::shared_ptr<PersistentStorageServiceImplProxy> proxy =
        std::make_shared<PersistentStorageServiceImplProxy>(manual.executor(), engine.get());
};

TEST_F(ProxyTest, OperationsReachTheEngineAndPackTheirResults) {
    auto [opened, id] = run(proxy->openStream(
        "docs", "a.bin", std::ios::out | std::ios::in | std::ios::binary | std::ios::trunc, StorageRoot::User, {}));
    ASSERT_TRUE(opened);
    EXPECT_TRUE(run(proxy->write(id, bytes("hello world"))));
    run(proxy->flush(id));
    EXPECT_EQ(run(proxy->seek(id, 6, std::ios::beg, std::ios::in)), std::streampos(6));
    auto [eof, data] = run(proxy->read(id, 100));
    EXPECT_TRUE(eof);
    EXPECT_EQ(text(data), "world");
    EXPECT_TRUE(run(proxy->closeStream(id)));
    EXPECT_FALSE(run(proxy->closeStream(id)));

    auto reservation = run(proxy->reserveSharedStream("docs", "a.bin", StorageRoot::User, {}));
    EXPECT_EQ(run(proxy->getSharedStreamMode(reservation)), std::make_pair(true, true));
    auto [sharedOpened, sharedId] = run(proxy->openSharedStream(reservation, std::ios::in));
    ASSERT_TRUE(sharedOpened);
    EXPECT_EQ(text(run(proxy->read(sharedId, 5)).second), "hello");
    run(proxy->freeSharedStream(reservation));
    EXPECT_EQ(run(proxy->getSharedStreamMode(reservation)), std::make_pair(false, false));

    auto entries = run(proxy->listFolderContents("docs", "", StorageRoot::User, "a\\..*", {}));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0], std::make_pair(std::string("a.bin"), false));

    const auto time = boost::posix_time::ptime(boost::gregorian::date(2020, 3, 4), boost::posix_time::hours(5));
    run(proxy->setLastModified("docs", "a.bin", StorageRoot::User, time, {}));
    EXPECT_EQ(run(proxy->getLastModified("docs", "a.bin", StorageRoot::User, {})), time);

    auto custom = run(proxy->addCustomRootFolder(u(dir / "factory")));
    EXPECT_FALSE(custom.is_nil());
    run(proxy->removeCustomRootFolder(custom));
    run(proxy->removeFile("docs", "a.bin", StorageRoot::User, {}));
    run(proxy->removeFolder("docs", "", StorageRoot::User, {}));
    EXPECT_TRUE(run(proxy->listFolderContents("", "", StorageRoot::User, ".*", {})).empty());
}

TEST_F(ProxyTest, EngineErrorsArriveThroughTheFuture) {
    auto removed = proxy->removeFile("docs", "missing", StorageRoot::User, {});
    auto climbed = proxy->openStream("docs", "../../x", std::ios::out, StorageRoot::User, {});
    manual.runAll();
    EXPECT_THROW(removed.get(), persistentstorageinterfaces::FileNotFound);
    EXPECT_NE(errorOf(climbed).find("access violation"), std::string::npos);
    proxy->wait();
}

TEST_F(ProxyTest, AfterInvalidateEveryOperationThrowsAndPostsNothing) {
    proxy->invalidate();
    const boost::uuids::uuid id{};
    const std::vector<std::function<void()>> calls = {
        [&] { proxy->openStream("f", "p", std::ios::in, StorageRoot::User, {}); },
        [&] { proxy->reserveSharedStream("f", "p", StorageRoot::User, {}); },
        [&] { proxy->freeSharedStream(id); },
        [&] { proxy->openSharedStream(id, std::ios::in); },
        [&] { proxy->getSharedStreamMode(id); },
        [&] { proxy->closeStream(id); },
        [&] { proxy->seek(id, 0, std::ios::beg, std::ios::in); },
        [&] { proxy->read(id, 1); },
        [&] { proxy->write(id, {}); },
        [&] { proxy->flush(id); },
        [&] { proxy->listFolderContents("f", "", StorageRoot::User, ".*", {}); },
        [&] { proxy->removeFolder("f", "", StorageRoot::User, {}); },
        [&] { proxy->removeFile("f", "p", StorageRoot::User, {}); },
        [&] { proxy->getLastModified("f", "p", StorageRoot::User, {}); },
        [&] { proxy->setLastModified("f", "p", StorageRoot::User, {}, {}); },
        [&] { proxy->addCustomRootFolder(u(factory)); },
        [&] { proxy->removeCustomRootFolder(id); },
    };
    for (std::size_t i = 0; i < calls.size(); ++i) {
        try {
            calls[i]();
            ADD_FAILURE() << "call " << i << " did not throw";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), invalidText) << "call " << i;
        }
    }
    EXPECT_EQ(manual.pending(), 0u);
    proxy->wait();  // the refused calls are not counted
}

TEST_F(ProxyTest, TasksRunAfterInvalidationOrDetachmentFailWithTheirTexts) {
    auto invalidated = proxy->closeStream({});
    proxy->invalidate();
    manual.runAll();
    EXPECT_EQ(errorOf(invalidated), invalidText);
    proxy->wait();

    auto other = std::make_shared<PersistentStorageServiceImplProxy>(manual.executor(), engine.get());
    auto detached = other->flush({});
    other->invalidateImpl();
    manual.runAll();
    EXPECT_EQ(errorOf(detached), shutDownText);
    other->wait();
}

TEST_F(ProxyTest, InvalidFilterThrowsAtTheCallAndLeavesNothingPending) {
    EXPECT_THROW(proxy->listFolderContents("docs", "", StorageRoot::User, "(", {}), std::regex_error);
    EXPECT_EQ(manual.pending(), 0u);
    proxy->wait();
}

TEST_F(ProxyTest, RefusingExecutorPassesItsErrorAndLeavesNothingPending) {
    auto refusing = std::make_shared<PersistentStorageServiceImplProxy>(
        [](std::function<void()>) { throw std::runtime_error("pool stopped"); }, engine.get());
    EXPECT_THROW(refusing->flush({}), std::runtime_error);
    refusing->wait();
}

TEST_F(ProxyTest, WaitReturnsOnceTasksHaveDrained) {
    std::vector<std::future<bool>> futures;
    for (int i = 0; i < 3; ++i) futures.push_back(proxy->closeStream({}));
    std::atomic<bool> waited{false};
    std::thread waiter([&] {
        proxy->wait();
        waited = true;
    });
    EXPECT_FALSE(waited.load());
    manual.runAll();
    waiter.join();
    EXPECT_TRUE(waited.load());
    for (auto& f : futures) EXPECT_FALSE(f.get());
}

TEST_F(ProxyTest, InvalidateImplWaitsForTheRunningCall) {
    // Opening a pipe for reading stays inside the engine until a writer
    // comes. invalidateImpl may win the race to the engine pointer, in which
    // case the call never enters and the attempt is repeated.
    std::filesystem::create_directories(user + "/docs");
    const std::string pipe = user + "/docs/pipe";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    bool waited = false;
    for (int attempt = 0; attempt < 20 && !waited; ++attempt) {
        std::thread worker;
        auto threaded = std::make_shared<PersistentStorageServiceImplProxy>(
            [&](std::function<void()> task) { worker = std::thread(std::move(task)); }, engine.get());
        auto opened = threaded->openStream("docs", "pipe", std::ios::in, StorageRoot::User, {});
        auto detached = std::async(std::launch::async, [&] { threaded->invalidateImpl(); });
        waited = detached.wait_for(std::chrono::milliseconds(100)) == std::future_status::timeout;
        // A writer that does not wait: it opens only while the call is inside.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (opened.wait_for(std::chrono::seconds(0)) != std::future_status::ready &&
               std::chrono::steady_clock::now() < deadline) {
            int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                ::close(fd);
                break;
            }
            std::this_thread::yield();
        }
        detached.get();
        worker.join();
        try {
            auto result = opened.get();
            if (result.first) engine->closeStream(result.second);
        } catch (const std::runtime_error& e) {
            EXPECT_FALSE(waited) << e.what();
        }
        threaded->wait();
    }
    EXPECT_TRUE(waited);
}

TEST_F(ProxyTest, WithdrawnProxyThrowsForItsHolderAndTheAccessorIsEmpty) {
    Accessor accessor;
    accessor.publish(proxy);
    auto held = accessor.get();
    ASSERT_TRUE(held);
    accessor.withdraw();
    EXPECT_FALSE(accessor.get());
    try {
        held->flush({});
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(), invalidText);
    }
}

TEST_F(ProxyTest, SixteenThreadsGetEachAnswerOnce) {
    std::mutex queueMutex;
    std::vector<std::thread> workers;
    auto threaded = std::make_shared<PersistentStorageServiceImplProxy>(
        [&](std::function<void()> task) {
            std::lock_guard<std::mutex> lock(queueMutex);
            workers.emplace_back([&, task = std::move(task)] { task(); });
        },
        engine.get());
    std::vector<std::thread> clients;
    std::atomic<int> answers{0};
    for (int c = 0; c < 16; ++c)
        clients.emplace_back([&, c] {
            const std::string name = "f" + std::to_string(c % 4);
            auto [opened, id] =
                threaded->openStream("load", name, std::ios::out | std::ios::app, StorageRoot::User, {}).get();
            if (!opened) return;
            for (int i = 0; i < 20; ++i)
                if (threaded->write(id, bytes("x")).get()) ++answers;
            threaded->closeStream(id).get();
        });
    for (auto& t : clients) t.join();
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        for (auto& w : workers) w.join();
    }
    threaded->wait();
    EXPECT_EQ(answers.load(), 16 * 20);
    std::size_t total = 0;
    for (auto& e : engine->listFolderContents("load", "", StorageRoot::User, std::regex(".*"), {})) {
        auto id = open("load", e.first, std::ios::in);
        total += readAll(id).size();
        engine->closeStream(id);
    }
    EXPECT_EQ(total, 16u * 20u);
}

}  // namespace
}  // namespace agent::persistentstorage::test
