/*
 * Fills the dictation controller with literal sample texts through showSample, once as its draft
 * panel and once, with meter levels, as its status panel. The probe passes the caller's settings
 * and the system clock to its base.
 */
#include "app/demo/UIPreviewDictation.h"

#include "app/demo/UIPreviewFixtures.h"
#include "app/dictation/DictationController.h"

using namespace Qt::StringLiterals;

namespace tavik {

UIPreviewDictationProbe::UIPreviewDictationProbe(BackendSettings &settings)
    : DictationServiceProbe(settings, {}, Clock::system(), DictationIntegrity::compiledIn())
{
}

void UIPreviewDictation::showDraft(DictationController &controller)
{
    const DictationText text{u"嗯，周三开会……不对，改成周五下午三点；会议名叫 GraphRAG v2，预算是 1,280 元。"_s,
                             u"周五下午三点开会，会议名叫 GraphRAG v2，预算是 1,280 元。"_s, 2, 2};
    controller.showSample(text, {}, DictationController::SamplePanel::draft);
}

void UIPreviewDictation::showStatus(DictationController &controller)
{
    const DictationText text{u"周五下午三点开会，会议名叫 GraphRAG v2"_s, u"周五下午三点开会。"_s};
    // The demo's meter levels, then silence up to the panel's capacity.
    QList<float> levels = UIPreviewFixtures::micLevelHistory();
    // A shorter history gets 0.0f appended and a longer one loses its tail, so the list ends up
    // with exactly the capacity's number of levels.
    levels.resize(DictationController::microphoneHistoryCapacity, 0.0f);
    controller.showSample(text, levels, DictationController::SamplePanel::status);
}

} // namespace tavik
