#pragma once

#include "core/async/StoredTask.h"
#include "core/session/UserNotice.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QtQml/qqmlregistration.h>
#include <QVariant>

#include <optional>

class QMimeData;

namespace tavik {

class FeedbackSubmitter;

// The feedback form's state and actions: the description (at most 100 characters), the log
// toggle, the pasted images as PNGs with their thumbnails, sending and its notice. Made by the form
// in the settings window, so it lives as long as that window. Main thread.
class FeedbackFormController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString description READ description WRITE setDescription NOTIFY descriptionChanged)
    Q_PROPERTY(bool includeLogs READ includeLogs WRITE setIncludeLogs NOTIFY includeLogsChanged)
    // data: URLs of small PNG thumbnails, one per image, in the order the images came.
    Q_PROPERTY(QStringList thumbnails READ thumbnails NOTIFY imagesChanged)
    Q_PROPERTY(bool isSending READ isSending NOTIFY isSendingChanged)
    // Nothing, or a userNotice.
    Q_PROPERTY(QVariant notice READ noticeVariant NOTIFY noticeChanged)
    Q_PROPERTY(bool canSend READ canSend NOTIFY descriptionChanged)
    // What was typed against the limit, in characters: "12/100".
    Q_PROPERTY(QString characterCountText READ characterCountText NOTIFY descriptionChanged)

public:
    static constexpr int maximumCharacters = 100;

    explicit FeedbackFormController(QObject *parent = nullptr);
    ~FeedbackFormController() override;

    // Where send() goes; the process's FeedbackService unless a test gives another.
    void setService(FeedbackSubmitter *service) { m_service = service; }

    QString description() const { return m_description; }
    // Cut to the first 100 characters (grapheme clusters).
    void setDescription(const QString &description);
    QString characterCountText() const;
    bool includeLogs() const { return m_includeLogs; }
    void setIncludeLogs(bool includeLogs);
    QStringList thumbnails() const { return m_thumbnails; }
    const QList<QByteArray> &imagePNGs() const { return m_pngs; }
    bool isSending() const { return m_isSending; }
    const std::optional<UserNotice> &notice() const { return m_notice; }
    QVariant noticeVariant() const { return UserNotice::toVariant(m_notice); }
    // Something visible is written; images alone are not enough.
    bool canSend() const;

    // The paste command of the focused editor: true when the clipboard held an image, which is
    // then added (or refused with a notice) and the text is left alone; false lets the editor paste.
    Q_INVOKABLE bool pasteFromClipboard();
    bool pasteImage(const QMimeData &data);
    Q_INVOKABLE void removeImage(int index);
    Q_INVOKABLE void send();

Q_SIGNALS:
    void descriptionChanged();
    void includeLogsChanged();
    void imagesChanged();
    void isSendingChanged();
    void noticeChanged();

private:
    void setNotice(std::optional<UserNotice> notice);
    void setSending(bool sending);
    QCoro::Task<void> submit(QString description, QList<QByteArray> images, bool includeLogs);

    FeedbackSubmitter *m_service = nullptr;
    QString m_description;
    bool m_includeLogs = true;
    QList<QByteArray> m_pngs;
    QStringList m_thumbnails;
    bool m_isSending = false;
    std::optional<UserNotice> m_notice;
    StoredTask m_sendTask;
};

} // namespace tavik
