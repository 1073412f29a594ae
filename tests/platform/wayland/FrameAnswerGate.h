#pragma once

namespace tavik::test {

// Holds the compositor's next answer to a drawn frame on Qt's event thread, just before Qt frees
// it there, until released: whatever the main thread does to the window meanwhile meets that
// answer in flight, in every run. Test programs that link FrameAnswerGate.cpp export its symbols.
void holdNextFrameAnswer();
bool isFrameAnswerHeld();
void releaseFrameAnswer();

} // namespace tavik::test
