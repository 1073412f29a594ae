#pragma once

#include "app/export/SaveFileDialog.h"
#include "core/util/Error.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace tavik {

class MeetingExportError : public Error {
public:
    enum class Case { missingDestination, unsupportedMarkdownType, writeFailed };

    static MeetingExportError missingDestination();
    static MeetingExportError unsupportedMarkdownType();
    static MeetingExportError writeFailed(const QString &path, const QString &reason);

    Case kind() const { return m_kind; }
    bool operator==(const MeetingExportError &other) const
    {
        return m_kind == other.m_kind && description() == other.description();
    }

private:
    MeetingExportError(Case kind, QString description);
    Case m_kind;
};

namespace MeetingExportService {

// Asks the user where the meeting's Markdown goes, proposing "tavik-<meeting id>.md". Returns the
// chosen path, or nothing when the user cancels. Throws unsupportedMarkdownType before showing
// anything when the Markdown type is unknown here, missingDestination for an answer without a
// path, and MeetingAudioRecorderError for an identifier that cannot name a file.
QCoro::Task<std::optional<QString>> chooseMarkdownDestination(SaveFileDialog &dialog, QString meetingID);

// Writes `text` as UTF-8 into a temporary file beside `path` that replaces it only once complete,
// so that a failure leaves an earlier file whole. Throws writeFailed.
void writeMarkdown(const QString &path, const QString &text);

// Where the MP3 of a Markdown export goes: the same folder and name, with only the name's last
// suffix replaced by "mp3" ("a.b.md" gives "a.b.mp3"; a name without one gets ".mp3").
QString audioDestination(const QString &markdownPath);

} // namespace MeetingExportService

} // namespace tavik
