#pragma once

#include "app/capture/SoundServerLoss.h"
#include "core/async/CancelToken.h"
#include "core/async/Concurrent.h"
#include "core/util/Clock.h"
#include "core/util/LogText.h"
#include "platform/pulse/PulseError.h"

#include <QCoro/QCoroTask>
#include <QLoggingCategory>

#include <optional>
#include <type_traits>
#include <utility>

namespace tavik::SoundServerLoss {

// A meeting capture's way back to its sound server, on the owner's thread: attempt after attempt,
// with the delays above, until the capture records again (then `onSoundServer` hears `restored`),
// it ended, or `token` is cancelled. Each attempt asks `prepare()` first (false: the capture
// ended), runs `connect()` on a pool thread, which never touches the capture and throws
// PulseError while the server is away, and hands what it made to `resume(made, attempt)` on the
// owner's thread. `subject` begins the log lines ("microphone"). The capture that runs this keeps
// itself alive while the token holds: its stop and its destructor cancel the token.
template<typename Prepare, typename Connect, typename Resume>
QCoro::Task<void> reconnect(Clock &clock, CancelToken token, QMessageLogger::CategoryFunction category, QString subject,
                            Prepare prepare, Connect connect, Resume resume, SoundServerCallback onSoundServer)
{
    using Made = std::invoke_result_t<Connect &>;
    for (int attempt = 0;; ++attempt) {
        co_await clock.sleep(retryDelay(attempt), token);
        if (!prepare())
            co_return;
        std::optional<Made> made;
        QString failure;
        try {
            auto connecting = runConcurrently(connect);
            made.emplace(co_await connecting);
        } catch (const PulseError &error) {
            failure = describeErrorForLog(error);
        }
        token.throwIfCancelled();
        if (!made) {
            qCDebug(category).noquote() << QStringLiteral("%1 sound server still away attempt=%2 error=%3")
                                               .arg(subject)
                                               .arg(attempt)
                                               .arg(failure);
            continue;
        }
        switch (resume(std::move(*made), attempt)) {
        case Resumption::retry:
            continue;
        case Resumption::ended:
            co_return;
        case Resumption::restored:
            if (onSoundServer)
                onSoundServer(SoundServerEvent::restored);
            co_return;
        }
    }
}

} // namespace tavik::SoundServerLoss
