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
    // Stops the start screen's previews and names the chosen microphone; none when they could
    // not be stopped, which the gate has reported.
    virtual QCoro::Task<std::optional<QString>> takeMicrophone() = 0;
};

} // namespace tavik
