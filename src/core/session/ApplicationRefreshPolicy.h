#pragma once

#include <QSet>
#include <QString>

// Which application-change events make the list of capturable applications refresh. The capture
// layer raises these names when it sees applications come and go at the sound server; anything
// else it reports (level changes, device changes) leaves the list alone.
namespace tavik::ApplicationRefreshPolicy {

// An application started playing: its first playback stream appeared.
inline constexpr QLatin1StringView applicationLaunched{"application-launched"};
// An application went away: its last playback stream closed or its client disconnected.
inline constexpr QLatin1StringView applicationTerminated{"application-terminated"};
// An application's streams were paused (corked) or resumed, which changes what can be heard.
inline constexpr QLatin1StringView applicationHidden{"application-hidden"};
inline constexpr QLatin1StringView applicationUnhidden{"application-unhidden"};

const QSet<QString> &relevantNotificationNames();
// True exactly for the four names above.
bool shouldRefresh(const QString &notificationName);

} // namespace tavik::ApplicationRefreshPolicy
