/*
 * Plays the answering side of a message exchange in tests. The subscription handler stores the
 * text of each incoming question and queues a token; a worker thread takes one token at a time and
 * publishes the scripted answer current at that moment. One mutex guards the questions, the
 * tokens, the answer and the stop flag, and the condition variable wakes the worker for a new
 * token or for the stop.
 */
#pragma once
// The client on the other side of the message service, played by a test: it
// hears each question on its topic and answers on a thread of its own with
// the scripted message, or never.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "connector/message_service/MessageService.h"

namespace notifications::test {

class ScriptedClient {
public:
    using JsonMessage = connector::message_service::JsonMessage;

    ScriptedClient(std::string questionTopic, std::string answerTopic) : answerTopic_(std::move(answerTopic)) {
        service_ = connector::message_service::createMessageService("client", {}).getValidState()->getResult();
        subscription_ = service_
                            ->subscribe(questionTopic,
                                        [this](const JsonMessage& m) {
                                            std::lock_guard<std::mutex> lock(mutex_);
                                            // An empty message is recorded as an empty string
                                            // without reading its data pointer.
                                            questions_.push_back(m.empty() ? "" : std::string(m.data(), m.size()));
                                            // Only the number of tokens matters, not their value:
                                            // three questions leave three tokens, and so up to
                                            // three answers.
                                            pending_.push_back(1);
                                            cv_.notify_all();
                                        })
                            .getValidState()
                            ->getResult();
        thread_ = std::thread([this] { run(); });
    }

    ~ScriptedClient() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        cv_.notify_all();
        thread_.join();
        subscription_.reset();
    }

    // The answer to every later question; nullopt: none.
    void answerWith(std::optional<JsonMessage> answer) {
        std::lock_guard<std::mutex> lock(mutex_);
        answer_ = std::move(answer);
    }
    void answerWith(const std::string& text) { answerWith(JsonMessage(text)); }

    std::vector<std::string> questions() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return questions_;
    }

private:
    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            // The predicate also covers a question that arrived before the thread started. Stop is
            // tested first, so tokens still queued at destruction go unanswered.
            cv_.wait(lock, [this] { return stop_ || !pending_.empty(); });
            if (stop_) return;
            pending_.pop_front();
            // With no answer set the token is already used up, so a later answerWith does not
            // answer this question.
            if (!answer_) continue;
            // Copied under the lock, because answerWith may replace the answer while the publish
            // runs unlocked and the handler needs the same mutex.
            const JsonMessage answer = *answer_;
            lock.unlock();
            service_->publish(answerTopic_, answer);
            lock.lock();
        }
    }

    std::string answerTopic_;
    std::shared_ptr<connector::message_service::MessageService> service_;
    std::shared_ptr<connector::message_service::Subscription> subscription_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<int> pending_;
    std::vector<std::string> questions_;
    std::optional<JsonMessage> answer_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace notifications::test
