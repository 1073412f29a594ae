/*
 * Answers by set lookup whether an event name should refresh the application list; a name matches
 * only as a whole and in the same case.
 */
#include "core/session/ApplicationRefreshPolicy.h"

namespace tavik::ApplicationRefreshPolicy {

const QSet<QString> &relevantNotificationNames()
{
    static const QSet<QString> names{QString(applicationLaunched), QString(applicationTerminated),
                                     QString(applicationHidden), QString(applicationUnhidden)};
    return names;
}

bool shouldRefresh(const QString &notificationName)
{
    return relevantNotificationNames().contains(notificationName);
}

} // namespace tavik::ApplicationRefreshPolicy
