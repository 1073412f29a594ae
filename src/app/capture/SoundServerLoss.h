#pragma once

#include <QString>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>

namespace tavik {

// A meeting's capture outlives a sound server that goes away (restarted by the user, or crashed):
// it reports the loss, keeps its chunks' numbering and timeline, and reports again once it records
// from the server that came back. A capture started without such a callback fails instead.
enum class SoundServerEvent { lost, restored };
using SoundServerCallback = std::function<void(SoundServerEvent)>;

namespace SoundServerLoss {

// The wait before each attempt to reach the server again: soon at first, as a restarted server is
// back within a second, then every few seconds for as long as the capture runs.
inline std::chrono::milliseconds retryDelay(int attempt)
{
    static constexpr std::array<std::chrono::milliseconds, 5> delays{
        std::chrono::milliseconds(250), std::chrono::milliseconds(500), std::chrono::milliseconds(1000),
        std::chrono::milliseconds(2000), std::chrono::milliseconds(4000)};
    return delays[std::size_t(std::clamp(attempt, 0, int(delays.size()) - 1))];
}

// What a capture made of the server that answered one attempt.
enum class Resumption {
    restored, // it records from that server again
    retry, // still waiting: the next attempt after the next delay
    ended, // the capture ended meanwhile
};

// The banner while a meeting's capture waits for the server, and once all of them record again.
inline QString lostText()
{
    return QStringLiteral(u"声音服务已断开，正在等待它恢复；已录下的内容都保留着");
}
inline QString restoredText()
{
    return QStringLiteral(u"声音服务已恢复，继续录音");
}

} // namespace SoundServerLoss

} // namespace tavik
