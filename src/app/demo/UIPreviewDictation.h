#pragma once

#include "app/dictation/DictationServiceProbe.h"

namespace tavik {

class DictationController;

// A demo launch's dictation service: never checked, so that the state the stage shows stays.
class UIPreviewDictationProbe final : public DictationServiceProbe {
public:
    explicit UIPreviewDictationProbe(BackendSettings &settings);
    QCoro::Task<void> check() override { co_return; }
};

// The dictation stages' still pictures, recording: the draft window's and the status panel's.
namespace UIPreviewDictation {

void showDraft(DictationController &controller);
void showStatus(DictationController &controller);

} // namespace UIPreviewDictation

} // namespace tavik
