#pragma once

#include "app/export/SaveFileDialog.h"
#include "core/util/Error.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace tavik {

class MeetingExportError : public Error {
public:
    enum class Case { missingDestination, unsupportedMarkdownType };

    static MeetingExportError missingDestination();
    static MeetingExportError unsupportedMarkdownType();

    Case kind() const { return m_kind; }
    bool operator==(const MeetingExportError &other) const { return m_kind == other.m_kind; }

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

} // namespace MeetingExportService

} // namespace tavik
