/*
 * Holds the state of the feedback form and sends it. Setters and paste calls change the fields and
 * announce it by signals; send then copies the fields into a task, and submit awaits the service
 * with those copies. Success empties the form, while failure leaves its content in place for
 * another try and shows an error notice. The image bytes and their thumbnails are two lists
 * matched by index, so they must change together.
 */
#include "app/feedback/FeedbackFormController.h"

#include "app/feedback/FeedbackService.h"
#include "core/util/LogCategories.h"
#include "core/util/LogText.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTextBoundaryFinder>

using namespace Qt::StringLiterals;

namespace tavik {

namespace {

// Empty when encoding fails, which pasteImage takes as having no image.
QByteArray encodedPNG(const QImage &image)
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    return image.save(&buffer, "PNG") ? data : QByteArray();
}

// Fitted into twice the strip's 100 × 72 frame, for sharp thumbnails on 2× screens, with the
// corners of radius 5 cut here (Qt Quick 6.4 has no rounded clip of its own).
QString thumbnailURL(const QImage &image)
{
    // Integer sizes: 1920 × 1080 becomes 200 × 112, while 5000 × 10 would become 200 × 0, hence
    // the minimum of one pixel below.
    const QSize size = image.size().scaled(200, 144, Qt::KeepAspectRatio);
    QImage thumbnail(size.expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, and those outside the clipped corners are never painted.
    thumbnail.fill(Qt::transparent);
    QPainter painter(&thumbnail);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    QPainterPath corners;
    // Radius 10 here is 5 on screen, as the picture is drawn at twice its size.
    corners.addRoundedRect(QRectF(thumbnail.rect()), 10, 10);
    painter.setClipPath(corners);
    painter.drawImage(QRectF(thumbnail.rect()), image);
    painter.end();
    return u"data:image/png;base64,"_s + QString::fromLatin1(encodedPNG(thumbnail).toBase64());
}

} // namespace

FeedbackFormController::FeedbackFormController(QObject *parent) : QObject(parent) {}

FeedbackFormController::~FeedbackFormController() = default;

void FeedbackFormController::setDescription(const QString &description)
{
    const QString cut = leadingCharacters(description, maximumCharacters);
    // Always announced, so that an editor holding the uncut text takes the cut one back.
    m_description = cut;
    Q_EMIT descriptionChanged();
}

QString FeedbackFormController::characterCountText() const
{
    return QString::number(characterCount(m_description)) + u'/' + QString::number(maximumCharacters);
}

void FeedbackFormController::setIncludeLogs(bool includeLogs)
{
    if (m_includeLogs == includeLogs)
        return;
    m_includeLogs = includeLogs;
    Q_EMIT includeLogsChanged();
}

// Images alone are not enough; the description needs some text besides white space.
bool FeedbackFormController::canSend() const
{
    return !m_description.trimmed().isEmpty();
}

bool FeedbackFormController::pasteFromClipboard()
{
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    return data && pasteImage(*data);
}

// True means that an image was found, even when a limit kept it out and only a notice was set.
bool FeedbackFormController::pasteImage(const QMimeData &data)
{
    QByteArray png;
    QImage image;
    // PNG bytes are taken as they are, without encoding them again; decoding proves them readable
    // and feeds the thumbnail. If that fails, any other image form on offer is encoded as PNG
    // instead.
    if (data.hasFormat(u"image/png"_s)) {
        png = data.data(u"image/png"_s);
        image = QImage::fromData(png, "PNG");
    }
    if (image.isNull() && data.hasImage()) {
        image = qvariant_cast<QImage>(data.imageData());
        png = encodedPNG(image);
    }
    if (image.isNull() || png.isEmpty())
        return false;

    // The notices spell out the limits as fixed text, so they must be changed along with
    // FeedbackLimits.
    if (m_pngs.size() >= FeedbackLimits::maximumImages) {
        setNotice(UserNotice{UserNotice::Level::info, u"最多附加 10 张图片"_s});
    } else if (png.size() > FeedbackLimits::maximumImageBytes) {
        setNotice(UserNotice{UserNotice::Level::info, u"图片超过 10 MB，未添加"_s});
    } else {
        m_pngs.append(png);
        m_thumbnails.append(thumbnailURL(image));
        Q_EMIT imagesChanged();
    }
    return true;
}

void FeedbackFormController::removeImage(int index)
{
    if (index < 0 || index >= m_pngs.size())
        return;
    m_pngs.removeAt(index);
    m_thumbnails.removeAt(index);
    Q_EMIT imagesChanged();
}

void FeedbackFormController::send()
{
    if (m_isSending || !canSend())
        return;
    // Set before the task starts, so that a second call stops at the check above.
    setSending(true);
    setNotice(std::nullopt);
    m_sendTask.start([this, description = m_description, images = m_pngs, includeLogs = m_includeLogs](CancelToken) {
        return submit(description, images, includeLogs);
    });
}

// The parameters are taken by value because they must live in the coroutine across its suspension.
QCoro::Task<void> FeedbackFormController::submit(QString description, QList<QByteArray> images, bool includeLogs)
{
    QPointer<FeedbackFormController> self(this);
    FeedbackSubmitter &service = m_service ? *m_service : FeedbackService::shared();
    std::optional<QString> failure;
    try {
        co_await service.submit(std::move(description), std::move(images), includeLogs);
    } catch (const std::exception &error) {
        // Only a local is set here, since the controller may be gone by now; the failure is logged
        // either way.
        failure = describeError(error);
        qCWarning(lcFeedback).noquote() << u"feedback send failed error=%1"_s.arg(describeErrorForLog(error));
    }
    // The form can be destroyed while the service works. Everything below touches members, so this
    // check must come first after the await.
    if (!self)
        co_return;
    if (failure) {
        setNotice(UserNotice{UserNotice::Level::error, u"反馈发送失败："_s + *failure});
    } else {
        m_description.clear();
        Q_EMIT descriptionChanged();
        m_pngs.clear();
        m_thumbnails.clear();
        Q_EMIT imagesChanged();
        setIncludeLogs(true);
        setNotice(UserNotice{UserNotice::Level::info, u"反馈已发送，谢谢"_s});
    }
    setSending(false);
}

void FeedbackFormController::setNotice(std::optional<UserNotice> notice)
{
    // Announced without comparing, so the same notice set twice signals twice.
    m_notice = std::move(notice);
    Q_EMIT noticeChanged();
}

void FeedbackFormController::setSending(bool sending)
{
    if (m_isSending == sending)
        return;
    m_isSending = sending;
    Q_EMIT isSendingChanged();
}

} // namespace tavik
