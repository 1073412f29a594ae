#pragma once

namespace tavik {

// Whether a dictation holds the microphone now, as the parts that must leave it alone read it;
// the dictation controller answers. Main thread.
class DictationActivity {
public:
    virtual ~DictationActivity() = default;

    // True while a dictation is connecting, recording or processing.
    virtual bool isActive() const = 0;
};

} // namespace tavik
