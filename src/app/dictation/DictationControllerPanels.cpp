// The panels' side of the dictation controller: the status panel and its pin, the draft
// window's recovery text and copy, and the demo stages' still pictures.
#include "app/dictation/DictationController.h"

#include "app/dictation/ClipboardCopyDelivery.h"
#include "app/dictation/DictationError.h"
#include "app/dictation/DictationNotificationPanels.h"
#include "app/dictation/DictationPanelWindows.h"
#include "core/dictation/DictationDelivery.h"
#include "core/util/LogCategories.h"
#include "core/util/LogText.h"

using namespace Qt::StringLiterals;

namespace tavik {

// Phase, text and sound levels are set straight from the arguments; no recording is started here.
// The state is complete before either panel is shown, so the panel opens on the sample.
void DictationController::showSample(const DictationText &text, const QList<float> &levels, SamplePanel panel)
{
    setPhase(Phase::recording);
    adopt(text);
    m_microphoneHistory = AudioLevelHistory(microphoneHistoryCapacity, levels);
    Q_EMIT microphoneHistoryChanged();
    if (panel == SamplePanel::draft)
        m_panels->showPanel();
    else
        showStatusPanel();
}

void DictationController::stopFromPanel()
{
    // A click can arrive after the phase has moved on; outside connecting and recording it is
    // ignored.
    if (m_phase != Phase::recording && m_phase != Phase::connecting)
        return;
    qCInfo(lcDictation).noquote() << "dictation stop requested from panel";
    m_panelStop.start([this](CancelToken) { return stop(); });
}

void DictationController::showStatusPanel()
{
    // A new panel starts pinned; one already shown keeps its pin.
    if (!m_panels->hasStatusPanel() && !m_isStatusPanelPinned) {
        m_isStatusPanelPinned = true;
        Q_EMIT isStatusPanelPinnedChanged();
    }
    m_panels->showStatusPanel(phaseName());
}

void DictationController::toggleStatusPanelPin()
{
    if (!m_panels->hasStatusPanel()) {
        qCCritical(lcDictation).noquote() << "dictation status pin toggle requested without a panel";
        return;
    }
    // The member flips first, so the panel, the signal's listeners and the log all take the new
    // value.
    m_isStatusPanelPinned = !m_isStatusPanelPinned;
    m_panels->setStatusPanelPinned(m_isStatusPanelPinned);
    Q_EMIT isStatusPanelPinnedChanged();
    const quint64 behavior = m_isStatusPanelPinned ? DictationPanelWindows::pinnedBehavior
                                                   : DictationPanelWindows::unpinnedBehavior;
    qCInfo(lcDictation).noquote() << u"dictation status pin changed pinned=%1 level=%2 collection_behavior=%3"_s.arg(
        boolText(m_isStatusPanelPinned), QString::number(DictationPanelWindows::level), QString::number(behavior));
}

QString DictationController::windowlessStatus() const
{
    return m_panels->isWindowless() ? DictationNotificationPanels::stateText(phaseName()) : QString();
}

// The text still owed to the user: the polished text past what was already issued, then the raw
// text. With "Hello " issued, "Hello world" polished and " again" raw, it gives "world again". If
// the polished text no longer begins with the issued prefix, all of it is kept: words may repeat,
// but none are dropped.
QString DictationController::recoveryText() const
{
    const QString prefix = m_delivery->issuedPrefix();
    const QString unsent = m_polished.startsWith(prefix) ? m_polished.sliced(prefix.size()) : m_polished;
    return unsent + m_raw;
}

void DictationController::copyResult()
{
    if (m_phase != Phase::ready && m_phase != Phase::failed && !m_errorMessage)
        throw DictationError::noResult();
    // A scratch ledger works out the pending part, so copying leaves m_delivery's record of issued
    // text as it was.
    DictationDeliveryLedger ledger;
    ledger.markIssued(m_delivery->issuedPrefix());
    const QString text = ledger.pending(m_polished) + m_raw;
    // When all was issued and no raw text is left, the clipboard keeps its content and the caller
    // gets an error.
    if (text.isEmpty())
        throw DictationError::noResult();
    copyToClipboard(text);
    qCInfo(lcDictation).noquote() << u"dictation recovery text copied characters=%1"_s.arg(text.size());
    // What the draft window said of an earlier copy no longer holds.
    if (!m_notice.isEmpty())
        setNotice(ClipboardCopyDelivery::copiedNotice);
}

// An empty string means the copy succeeded; a failure comes back as its description instead of an
// exception.
QString DictationController::copyResultFromPanel()
{
    try {
        copyResult();
        return {};
    } catch (const std::exception &error) {
        return describeError(error);
    }
}

} // namespace tavik
