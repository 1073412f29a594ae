#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace tavik {

// What a hot-key start asks of the rest of tavik: whether the start screen waits for a dictation
// now, and the microphone its level preview holds, freed for the dictation. Main thread.
class DictationStartGate {
public:
    virtual ~DictationStartGate() = default;
    virtual bool isOpen() const = 0;
    // Why a press starts nothing now, in the user's words; asked only while the gate is closed.
    virtual QString closedReason() const { return QStringLiteral("tavik 现在不能开始听写"); }
    // Stops the start screen's previews and names the chosen microphone; none when they could
    // not be stopped, which the gate has reported.
    virtual QCoro::Task<std::optional<QString>> takeMicrophone() = 0;
};

// What came of one press of the hot key (or of the toggle command): whether a dictation started
// or stopped, and what the user is told, started, stopped or why nothing happened.
struct DictationPressOutcome {
    bool acted = false;
    QString message;
};

} // namespace tavik
