#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tavik {

// Thins a capture's level callbacks to what a meter shows: at most one level per interval, the
// loudest since the last one, so that a fast capture does not wake the main thread for every
// buffer. offer() runs on the capture thread; take() on the main thread.
class LevelMeterFeed {
public:
    static constexpr std::chrono::milliseconds defaultInterval{50};

    explicit LevelMeterFeed(std::chrono::milliseconds interval = defaultInterval) : m_interval(interval) {}

    // True when the caller should hand a take() to the main thread now.
    bool offer(float level, std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
    // The loudest level offered since the last take; none when nothing was offered.
    std::optional<float> take();

private:
    std::mutex m_lock;
    const std::chrono::milliseconds m_interval;
    std::optional<float> m_peak;
    std::optional<std::chrono::steady_clock::time_point> m_lastHandOff;
    bool m_handOffPending = false;
};

// Runs `work` on the model's thread if the model still exists; callable from any thread.
template<typename Model, typename Work>
void onMainThread(const QPointer<Model> &model, Work work)
{
    QMetaObject::invokeMethod(
        model.data() ? static_cast<QObject *>(model.data()) : QCoreApplication::instance(),
        [model, work = std::move(work)]() mutable {
            if (model)
                work(*model);
        },
        Qt::QueuedConnection);
}

// The run of equal levels that a capture thread is handing over.
struct SteadyLevel {
    std::mutex lock;
    std::optional<float> level;
    qint64 handOffs = 0;
};

// A level callback that wakes the main thread only as often as a meter needs, with the loudest
// level since the last hand-off; `append` runs there if the model still exists.
template<typename Model, typename Append>
std::function<void(float)> meterFeed(const QPointer<Model> &model, Append append)
{
    auto feed = std::make_shared<LevelMeterFeed>();
    auto steady = std::make_shared<SteadyLevel>();
    return [model, feed, steady, append](float level) {
        {
            // Once every level the meter shows is this one (each hand-off after the first of a
            // run carries only the run's level), handing it over again changes nothing: a silent
            // input wakes nobody.
            const std::lock_guard lock(steady->lock);
            if (steady->level != level) {
                steady->level = level;
                steady->handOffs = 0;
            } else if (steady->handOffs > Model::levelHistoryCapacity) {
                return;
            }
        }
        if (!feed->offer(level))
            return;
        {
            const std::lock_guard lock(steady->lock);
            ++steady->handOffs;
        }
        onMainThread(model, [feed, append](Model &target) {
            if (const std::optional<float> peak = feed->take())
                append(target, *peak);
        });
    };
}

} // namespace tavik
