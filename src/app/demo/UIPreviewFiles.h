#pragma once

#include "app/export/SaveFileDialog.h"

#include <QString>

namespace tavik {

// The save dialog of a demo launch: it never opens and answers as a cancel, so that a demo's export
// writes no file; the log says why.
class UIPreviewSaveFileDialog final : public SaveFileDialog {
public:
    QCoro::Task<SaveDialogAnswer> run(SaveDialogRequest request) override;
};

// Where a demo launch keeps what it writes. Main thread.
namespace UIPreviewFiles {

// Points the process's data and cache folders into `folder` (its "data" and "cache"), so that
// nothing a demo writes, removes or downloads reaches the user's: the meetings' recordings, the
// local runtime and its models. Called before anything reads those folders.
void useFolder(const QString &folder);

// Writes the demo meeting's recording, both tracks silent and as long as the samples' transcripts,
// so that its review prepares playback as a recorded meeting's does. Throws the recorder's errors.
void writeMeetingRecording();

} // namespace UIPreviewFiles

} // namespace tavik
