#pragma once

namespace tavik::standin {

class StandinBackend;
class StandinDictation;

// Serves `dictation` through `backend` under "/dictation/…" (and its control routes under
// "/_standin/dictation/…"), behind the backend's API key, as a backend's dictation gateway does.
void mountDictationGateway(StandinBackend &backend, StandinDictation &dictation);

} // namespace tavik::standin
