// The capture permissions as the start screen holds them: the flags the views read, the checks
// before a capture, the notices a denial raises and withdraws, and the system settings' pages.
#include "app/setup/SetupCaptures.h"

#include "app/capture/CapturePermissions.h"
#include "app/capture/CapturePermissionTexts.h"
#include "app/capture/SystemAudioCaptureError.h"
#include "app/notice/NoticeBoard.h"
#include "app/setup/SetupCapturesError.h"
#include "core/util/LogCategories.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace tavik {

// The flag is written before the signal, so a slot that reads it back gets the new value. Signal
// and publication follow even when the value is unchanged.
void SetupCaptures::storeMicrophonePermissionRequired(bool required)
{
    m_microphonePermissionRequired = required;
    Q_EMIT microphonePermissionRequiredChanged();
    publishCaptureNotices();
}

void SetupCaptures::storeScreenCapturePermissionRequired(bool required)
{
    m_screenCapturePermissionRequired = required;
    Q_EMIT screenCapturePermissionRequiredChanged();
    publishCaptureNotices();
}

// Each of the two stores publishes, so the board is told twice: first with the flag and the
// previous application notice, then with the denial in its place.
void SetupCaptures::showApplicationAudioDenied()
{
    storeScreenCapturePermissionRequired(true);
    storeApplicationNotice(UserNotice{UserNotice::Level::error, CapturePermissionTexts::applicationAudioDenied(),
                                      UserNotice::Presentation::persistent});
}

void SetupCaptures::storeApplicationNotice(std::optional<UserNotice> notice)
{
    m_applicationNotice = std::move(notice);
    publishCaptureNotices();
}

void SetupCaptures::clearApplicationNotice()
{
    storeApplicationNotice(std::nullopt);
}

// Hands over all three values at once, so whoever changes one of them must publish afterwards or
// the banner keeps the old state.
void SetupCaptures::publishCaptureNotices()
{
    m_notices.showCaptureNotices(CaptureNotices{.microphonePermissionRequired = m_microphonePermissionRequired,
                                                .screenCapturePermissionRequired = m_screenCapturePermissionRequired,
                                                .applicationNotice = m_applicationNotice});
}

// Works by exception: a normal return means access was granted and any earlier denial has been
// cleared. The flag is raised before the throw, so it is set even if the caller swallows the
// error.
void SetupCaptures::requireScreenCaptureAccess()
{
    if (!m_application->requestScreenCaptureAccess()) {
        storeScreenCapturePermissionRequired(true);
        throw SetupCapturesError::screenCapturePermissionDenied();
    }
    clearScreenCapturePermissionNotice();
}

QCoro::Task<void> SetupCaptures::requireMicrophoneAccess()
{
    // The object may be destroyed while the access question is open. After the await no member may
    // be touched until the pointer has been checked; the cancellation then keeps the caller from
    // going on as if access had been granted.
    QPointer<SetupCaptures> self(this);
    auto asking = m_microphone->requestAccess();
    const bool granted = co_await asking;
    if (!self)
        throw CancelledError();
    if (!granted) {
        self->storeMicrophonePermissionRequired(true);
        throw SetupCapturesError::microphonePermissionDenied();
    }
    self->clearMicrophonePermissionNotice();
}

// Goes by the error's dynamic type and kind, not its text. An application capture error with any
// other kind gives none, as do the two setup errors about the application selection.
UserNoticeKey SetupCaptures::permissionNoticeKey(const std::exception &error)
{
    if (const auto *captureError = dynamic_cast<const SystemAudioCaptureError *>(&error)) {
        return captureError->kind() == SystemAudioCaptureError::Case::screenCapturePermissionDenied
            ? UserNoticeKey::applicationAudioDenied
            : UserNoticeKey::none;
    }
    if (const auto *setupError = dynamic_cast<const SetupCapturesError *>(&error)) {
        if (setupError->kind() == SetupCapturesError::Case::screenCapturePermissionDenied)
            return UserNoticeKey::applicationAudioDenied;
        if (setupError->kind() == SetupCapturesError::Case::microphonePermissionDenied)
            return UserNoticeKey::microphoneDenied;
    }
    return UserNoticeKey::none;
}

void SetupCaptures::notePermissionFailure(const std::exception &error)
{
    switch (permissionNoticeKey(error)) {
    case UserNoticeKey::applicationAudioDenied:
        storeScreenCapturePermissionRequired(true);
        break;
    case UserNoticeKey::microphoneDenied:
        storeMicrophonePermissionRequired(true);
        break;
    // permissionNoticeKey returns neither of the last two keys; with them and none, no flag
    // changes. A failure without a permission behind it therefore leaves earlier flags standing.
    case UserNoticeKey::none:
    case UserNoticeKey::soundServerLost:
    case UserNoticeKey::speakerRenamed:
        break;
    }
}

// A denial can show in two ways, through the published flag and as a notice raised under its key,
// so both are taken back.
void SetupCaptures::clearMicrophonePermissionNotice()
{
    storeMicrophonePermissionRequired(false);
    m_notices.withdraw(UserNoticeKey::microphoneDenied);
}

void SetupCaptures::clearScreenCapturePermissionNotice()
{
    storeScreenCapturePermissionRequired(false);
    // The application notice can also say something else, for example that the application left,
    // and that must survive a granted permission. The text is the only mark of a denial, so this
    // has to be the same text that showApplicationAudioDenied stores.
    if (m_applicationNotice && m_applicationNotice->message == CapturePermissionTexts::applicationAudioDenied())
        clearApplicationNotice();
    m_notices.withdraw(UserNoticeKey::applicationAudioDenied);
}

void SetupCaptures::openMicrophoneSettings()
{
    qCInfo(lcApp).noquote() << u"opening microphone privacy settings"_s;
    // Opening the page changes no flag; a granted permission is noticed at the next access check.
    // Only a page that cannot be opened raises a notice.
    if (!m_permissions.openMicrophoneSettings())
        m_notices.raise(UserNotice::persistentError(CapturePermissionTexts::microphoneSettingsUnavailable()));
}

void SetupCaptures::openScreenCaptureSettings()
{
    qCInfo(lcApp).noquote() << u"opening screen capture privacy settings"_s;
    if (!m_permissions.openScreenCaptureSettings())
        m_notices.raise(UserNotice::persistentError(CapturePermissionTexts::applicationAudioSettingsUnavailable()));
}

} // namespace tavik
