#include "app/export/MeetingExportService.h"

#include "app/recording/MeetingAudioRecorder.h"

#include <QMimeDatabase>

using namespace Qt::StringLiterals;

namespace tavik {

MeetingExportError::MeetingExportError(Case kind, QString description)
    : Error(std::move(description)), m_kind(kind)
{
}

MeetingExportError MeetingExportError::missingDestination()
{
    return MeetingExportError(Case::missingDestination, u"导出面板没有返回目标路径"_s);
}

MeetingExportError MeetingExportError::unsupportedMarkdownType()
{
    return MeetingExportError(Case::unsupportedMarkdownType, u"系统无法识别 Markdown 文件类型"_s);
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
    request.nameFilters = QStringList{markdown.filterString()};
    auto answering = dialog.run(std::move(request));
    const SaveDialogAnswer answer = co_await answering;
    if (!answer.accepted)
        co_return std::nullopt;
    if (!answer.path || answer.path->isEmpty())
        throw MeetingExportError::missingDestination();
    co_return answer.path;
}

} // namespace MeetingExportService

} // namespace tavik
