#pragma once

#include "core/session/UserNotice.h"

#include <QObject>
#include <QString>
#include <QtQml/qqml.h>

namespace tavik {

// The notices a view makes of its own state (a locked tab, a plaintext route, a review error),
// as the same userNotice value the model publishes: the views write no notice literals.
class NoticeRules : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit NoticeRules(QObject *parent = nullptr);

    // Persistent notices of one level.
    Q_INVOKABLE tavik::UserNotice error(const QString &message) const;
    Q_INVOKABLE tavik::UserNotice warning(const QString &message) const;
};

// Makes the notice known to the views as the value type `userNotice`, without making the core
// type depend on QML.
struct UserNoticeForeign {
    Q_GADGET
    QML_FOREIGN(tavik::UserNotice)
    QML_VALUE_TYPE(userNotice)
};

} // namespace tavik
