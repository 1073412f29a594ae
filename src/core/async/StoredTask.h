#pragma once

#include "core/async/CancelToken.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

namespace tavik {

// The one background task of a purpose (a health loop, an upload worker, …), owned on the main
// thread. The body receives a token that cancel() trips; a body that ends by CancelledError ends
// quietly, any other escaping error is logged. Destroying the handle cancels the task.
class StoredTask {
public:
    using Body = std::function<QCoro::Task<void>(CancelToken)>;

    StoredTask() = default;
    StoredTask(const StoredTask &) = delete;
    StoredTask &operator=(const StoredTask &) = delete;
    ~StoredTask();

    // Starts `body` at once (up to its first suspension). A task still running is cancelled but
    // not awaited; use replace() where the old one must be over first.
    void start(Body body);
    void cancel();
    bool isRunning() const;

    // Completes when the current task, if any, has ended.
    QCoro::Task<void> wait() const;
    QCoro::Task<void> cancelAndWait();
    // Cancels and awaits the current task, then starts `body`.
    QCoro::Task<void> replace(Body body);
    // Cancels the current task and starts `body` once it has ended, without waiting here: for
    // work on a resource the previous task may still be using (a capture it is stopping). Each
    // successor waits for its predecessor, so wait() covers the whole chain. `body` does not run
    // when its own task is cancelled while it waits.
    void startAfterPrevious(Body body);

private:
    struct Run {
        CancelSource source;
        QCoro::Task<void> task;
    };
    static QCoro::Task<void> runBody(Body body, CancelToken token);

    std::shared_ptr<Run> m_run;
};

} // namespace tavik
