// Which notice the banner shows, the dismissal of transient notices, and failed operations.
#include "app/model/AppModel.h"
#include "app/model/AppModelError.h"

#include "app/capture/CapturePermissionTexts.h"
#include "app/capture/SystemAudioCaptureError.h"
#include "core/util/Clock.h"
#include "core/util/LogCategories.h"
#include "core/util/LogText.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace tavik {

void AppModel::setOperationNotice(std::optional<UserNotice> notice)
{
    m_operationNotice = std::move(notice);
    scheduleOperationNoticeDismissal();
    refreshVisibleNotice();
}

void AppModel::showPersistentError(const QString &message)
{
    setOperationNotice(UserNotice{UserNotice::Level::error, message, UserNotice::Presentation::persistent});
}

std::optional<UserNotice> AppModel::missingPermissionNotice() const
{
    if (m_captures->screenCapturePermissionRequired())
        return UserNotice{UserNotice::Level::error, CapturePermissionTexts::applicationAudioDenied(),
                          UserNotice::Presentation::persistent};
    if (m_captures->microphonePermissionRequired())
        return UserNotice{UserNotice::Level::error, CapturePermissionTexts::microphoneDenied(),
                          UserNotice::Presentation::persistent};
    return std::nullopt;
}

void AppModel::refreshVisibleNotice()
{
    if (auto permission = missingPermissionNotice())
        m_notice = std::move(permission);
    else if (m_operationNotice && m_operationNotice->level == UserNotice::Level::error)
        m_notice = m_operationNotice;
    else if (m_captures->applicationNotice())
        m_notice = m_captures->applicationNotice();
    else
        m_notice = m_operationNotice;
    Q_EMIT noticeChanged();
}

void AppModel::scheduleOperationNoticeDismissal()
{
    m_operationNoticeDismissTask.cancel();
    if (!m_operationNotice || m_operationNotice->presentation == UserNotice::Presentation::persistent)
        return;

    QPointer<AppModel> weakSelf(this);
    Clock *clock = &m_clock;
    m_operationNoticeDismissTask.start([weakSelf, clock, shown = *m_operationNotice](CancelToken token)
                                           -> QCoro::Task<void> {
        try {
            co_await clock->sleep(transientNoticeLifetime, token);
        } catch (const CancelledError &) {
            co_return;
        } catch (const std::exception &error) {
            qCCritical(lcApp).noquote() << u"transient notice wait failed error=%1"_s.arg(QString::fromUtf8(error.what()));
            co_return;
        }
        AppModel *self = weakSelf.data();
        if (!self || self->m_operationNotice != shown)
            co_return;
        qCInfo(lcApp).noquote()
            << u"transient live notice dismissed meeting=%1 message=%2"_s.arg(self->m_meetingID, shown.message);
        self->setOperationNotice(std::nullopt);
    });
}

void AppModel::markScreenCapturePermissionRequired(const std::exception &error)
{
    if (const auto *captureError = dynamic_cast<const SystemAudioCaptureError *>(&error)) {
        if (captureError->kind() == SystemAudioCaptureError::Case::screenCapturePermissionDenied)
            m_captures->storeScreenCapturePermissionRequired(true);
        return;
    }
    const auto *modelError = dynamic_cast<const AppModelError *>(&error);
    if (!modelError)
        return;
    if (modelError->kind() == AppModelError::Case::screenCapturePermissionDenied)
        m_captures->storeScreenCapturePermissionRequired(true);
    else if (modelError->kind() == AppModelError::Case::microphonePermissionDenied)
        m_captures->storeMicrophonePermissionRequired(true);
}

void AppModel::report(const std::exception &error, const QString &context)
{
    markScreenCapturePermissionRequired(error);
    const QString description = describeError(error);
    qCCritical(lcApp).noquote() << u"operation failed context=%1 phase=%2 meeting=%3 error=%4"_s.arg(
        context, phaseRawValue(), m_meetingID, description);
    setOperationNotice(UserNotice{UserNotice::Level::error, context + u"："_s + description,
                                  UserNotice::Presentation::persistent});
}

} // namespace tavik
