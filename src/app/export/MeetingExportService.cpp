/*
 * Chooses the destination of a meeting's Markdown export, writes the text there and derives the
 * path for the MP3 beside it. The three functions share no state: the path returned by the first
 * is meant as input for the other two. Failures of the dialog's answer or of writing become
 * MeetingExportError.
 */
#include "app/export/MeetingExportService.h"

#include "app/recording/MeetingAudioRecorder.h"
#include "platform/files/FileSystem.h"

#include <QFileInfo>
#include <QMimeDatabase>

using namespace Qt::StringLiterals;

namespace tavik {

MeetingExportError::MeetingExportError(Case kind, QString description) : Error(std::move(description)), m_kind(kind) {}

MeetingExportError MeetingExportError::missingDestination()
{
    return MeetingExportError(Case::missingDestination, u"导出面板没有返回目标路径"_s);
}

MeetingExportError MeetingExportError::unsupportedMarkdownType()
{
    return MeetingExportError(Case::unsupportedMarkdownType, u"系统无法识别 Markdown 文件类型"_s);
}

MeetingExportError MeetingExportError::writeFailed(const QString &path, const QString &reason)
{
    // Path and reason both go into the description, which operator== compares, so two write
    // failures are equal only if both match.
    return MeetingExportError(Case::writeFailed, u"无法写入 "_s + path + u"："_s + reason);
}

namespace MeetingExportService {

QCoro::Task<std::optional<QString>> chooseMarkdownDestination(SaveFileDialog &dialog, QString meetingID)
{
    // The identifier becomes part of a file name the user may accept unchanged.
    if (!MeetingAudioRecorder::isValidMeetingID(meetingID))
        throw MeetingAudioRecorderError::invalidMeetingID(meetingID);
    const QMimeType markdown = QMimeDatabase().mimeTypeForName(u"text/markdown"_s);
    if (!markdown.isValid())
        throw MeetingExportError::unsupportedMarkdownType();

    SaveDialogRequest request;
    request.proposedFileName = u"tavik-"_s + meetingID + u".md"_s;
    request.mimeType = markdown.name();
    // The system's description of the type may be in another language than the dialog's.
    request.nameFilters = QStringList{u"Markdown 文档 ("_s + markdown.globPatterns().join(u' ') + u')'};
    // The dialog is held by reference across this wait, so the caller must keep it alive until the
    // task is done.
    auto answering = dialog.run(std::move(request));
    const SaveDialogAnswer answer = co_await answering;
    if (!answer.accepted)
        co_return std::nullopt;
    // Acceptance without a usable path is an error, unlike a cancel, which returned nothing above.
    if (!answer.path || answer.path->isEmpty())
        throw MeetingExportError::missingDestination();
    co_return answer.path;
}

void writeMarkdown(const QString &path, const QString &text)
{
    try {
        FileSystem::writeFileAtomically(path, text.toUtf8());
    } catch (const FileSystemError &error) {
        throw MeetingExportError::writeFailed(path, error.reason());
    }
}

QString audioDestination(const QString &markdownPath)
{
    const QFileInfo info(markdownPath);
    // The dot is searched in the name alone, so one in a folder is ignored: "/v1.2/notes" gives
    // "/v1.2/notes.mp3".
    const QString name = info.fileName();
    // A leading dot starts a hidden name, not a suffix.
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString base = dot > 0 ? name.left(dot) : name;
    // Without a slash this is -1, so left(0) adds no folder and the result stays relative.
    const qsizetype slash = markdownPath.lastIndexOf(u'/');
    return markdownPath.left(slash + 1) + base + u".mp3"_s;
}

} // namespace MeetingExportService

} // namespace tavik
