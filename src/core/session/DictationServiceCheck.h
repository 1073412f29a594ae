#pragma once

namespace tavik {

// A check of the dictation service, as a part that only asks for one sees it; the dictation
// controller answers and publishes what it finds. Main thread.
class DictationServiceCheck {
public:
    virtual ~DictationServiceCheck() = default;

    // Starts a check, neither stored nor awaited.
    virtual void checkService() = 0;
};

} // namespace tavik
