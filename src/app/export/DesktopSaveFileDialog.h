#pragma once

#include "app/export/SaveFileDialog.h"
#include "core/util/Error.h"

#include <QString>

namespace tavik {

class SaveFileDialogError : public Error {
public:
    enum class Case { dialogUnavailable, portalFailed };

    static SaveFileDialogError dialogUnavailable(const QString &reason);
    static SaveFileDialogError portalFailed(const QString &reason);

    Case kind() const { return m_kind; }

private:
    SaveFileDialogError(Case kind, QString description);
    Case m_kind;
};

// The desktop's save dialog: the xdg desktop portal's file chooser where the session bus offers
// one (the desktop's own dialog, also from a sandbox), else a save dialog window of the
// application's own, in Chinese.
class DesktopSaveFileDialog final : public SaveFileDialog {
public:
    static constexpr auto defaultPortalService = "org.freedesktop.portal.Desktop";

    // `portalService`: the portal's bus name; tests name one of their own.
    explicit DesktopSaveFileDialog(QString portalService = QString::fromLatin1(defaultPortalService));

    QCoro::Task<SaveDialogAnswer> run(SaveDialogRequest request) override;

    // The portal alone: nothing when the bus has no portal or it offers no file chooser. Throws
    // portalFailed when the chooser ends abnormally or the portal goes away meanwhile.
    QCoro::Task<std::optional<SaveDialogAnswer>> runPortal(SaveDialogRequest request);
    // The application's own dialog alone, application-modal over the focused window. Needs a
    // widget application; throws dialogUnavailable without one.
    static QCoro::Task<SaveDialogAnswer> runWindowDialog(SaveDialogRequest request);

private:
    QString m_portalService;
};

} // namespace tavik
