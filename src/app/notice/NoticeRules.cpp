/*
 * Builds persistent error and warning notices from a message; nothing is stored or shown here, the
 * caller gets the value.
 */
#include "app/notice/NoticeRules.h"

namespace tavik {

NoticeRules::NoticeRules(QObject *parent) : QObject(parent) {}

UserNotice NoticeRules::error(const QString &message) const
{
    return UserNotice::persistentError(message);
}

UserNotice NoticeRules::warning(const QString &message) const
{
    return UserNotice{UserNotice::Level::warning, message, UserNotice::Presentation::persistent};
}

} // namespace tavik
