/*
 * Checks how the export service turns a meeting identifier into a save request, a dialog's answer
 * into a destination, and a Markdown path into the path of the audio beside it. A scripted dialog
 * takes the place of a window: it records the request it is given and returns a fixed answer, so
 * both directions can be compared. The identifier is checked before the dialog is asked, and an
 * accepted answer must carry a path that is not empty.
 */
#include "app/export/MeetingExportService.h"
#include "app/recording/MeetingAudioRecorder.h"

#include "AwaitTask.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tavik;

namespace {

// Gives the same answer on each run and keeps the requests in order, so a test can also prove that
// the dialog was not asked at all.
class ScriptedDialog : public SaveFileDialog {
public:
    explicit ScriptedDialog(SaveDialogAnswer answer) : m_answer(std::move(answer)) {}

    QCoro::Task<SaveDialogAnswer> run(SaveDialogRequest request) override
    {
        requests.push_back(request);
        co_return m_answer;
    }

    std::vector<SaveDialogRequest> requests;

private:
    SaveDialogAnswer m_answer;
};

TEST(MeetingExportService, TheDialogProposesTheMeetingsMarkdownFileAndPassesTheAnswerOn)
{
    ScriptedDialog chosen(SaveDialogAnswer{true, u"/home/u/Notes.md"_s});
    EXPECT_EQ(test::awaitTask(MeetingExportService::chooseMarkdownDestination(chosen, u"m_2024.1"_s)),
              std::optional<QString>(u"/home/u/Notes.md"_s));
    ASSERT_EQ(chosen.requests.size(), 1u);
    const SaveDialogRequest &request = chosen.requests.front();
    // The dot in the identifier is kept: "m_2024.1" becomes "tavik-m_2024.1.md", with ".1" not
    // taken for a suffix to replace.
    EXPECT_EQ(request.proposedFileName, u"tavik-m_2024.1.md"_s);
    EXPECT_EQ(request.mimeType, u"text/markdown"_s);
    ASSERT_EQ(request.nameFilters.size(), 1);
    EXPECT_TRUE(request.nameFilters.front().startsWith(u"Markdown 文档 ("_s));
    EXPECT_TRUE(request.nameFilters.front().contains(u"*.md"_s));
    EXPECT_TRUE(request.canCreateFolders);
    EXPECT_TRUE(request.showsExtension);

    // A cancel is an ordinary result, an empty optional, and not an error.
    ScriptedDialog cancelled(SaveDialogAnswer{false, std::nullopt});
    EXPECT_EQ(test::awaitTask(MeetingExportService::chooseMarkdownDestination(cancelled, u"m"_s)), std::nullopt);
}

TEST(MeetingExportService, AnAcceptedAnswerWithoutAPathAndABadIdentifierFail)
{
    // Two forms of a missing path: no value at all, and a value that is an empty string. Both must
    // fail in the same way.
    for (const std::optional<QString> &path : {std::optional<QString>(), std::optional<QString>(QString())}) {
        ScriptedDialog dialog(SaveDialogAnswer{true, path});
        try {
            test::awaitTask(MeetingExportService::chooseMarkdownDestination(dialog, u"m"_s));
            ADD_FAILURE() << "an answer without a path was accepted";
        } catch (const MeetingExportError &error) {
            EXPECT_EQ(error, MeetingExportError::missingDestination());
            EXPECT_EQ(error.description(), u"导出面板没有返回目标路径"_s);
        }
    }

    ScriptedDialog dialog(SaveDialogAnswer{true, u"/tmp/x.md"_s});
    EXPECT_THROW(test::awaitTask(MeetingExportService::chooseMarkdownDestination(dialog, u"../../etc/x"_s)),
                 MeetingAudioRecorderError);
    // The identifier would lead out of the folder, so it is refused before a request reaches the
    // dialog.
    EXPECT_TRUE(dialog.requests.empty());
}

// The suffix is looked for in the file name alone, so the dot in "/d.dir/notes" is left as it is.
// A leading dot starts a hidden name and not a suffix: "/d/.md" becomes "/d/.md.mp3".
TEST(MeetingExportService, TheAudioGoesBesideTheMarkdownWithOnlyTheLastSuffixReplaced)
{
    const std::pair<QString, QString> rows[] = {
        {u"/d/x.markdown"_s, u"/d/x.mp3"_s}, {u"/d/a.b.md"_s, u"/d/a.b.mp3"_s},
        {u"/d/notes"_s, u"/d/notes.mp3"_s},  {u"/d.dir/notes"_s, u"/d.dir/notes.mp3"_s},
        {u"/d/.md"_s, u"/d/.md.mp3"_s},      {u"/d/会议 记录.md"_s, u"/d/会议 记录.mp3"_s},
    };
    for (const auto &[markdown, audio] : rows)
        EXPECT_EQ(MeetingExportService::audioDestination(markdown), audio) << markdown.toStdString();
}

} // namespace
