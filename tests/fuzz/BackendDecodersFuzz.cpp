// Feeds arbitrary bytes to every decoder of backend answers: each must either decode or throw one
// of our errors, never crash, hang or leak.
#include "core/backend/AudioStatusMessage.h"
#include "core/backend/FinalizationStatus.h"
#include "core/backend/HealthResponse.h"
#include "core/backend/MeetingRequests.h"
#include "core/backend/MeetingSummary.h"
#include "core/backend/SpeakerMemoryDiagnosis.h"
#include "core/backend/SpeakerRequests.h"
#include "core/backend/SubtitleMessage.h"
#include "core/backend/SummaryMetrics.h"

#include <cstddef>
#include <cstdint>

namespace {

template<typename T>
void tryDecode(const QByteArray &bytes)
{
    try {
        (void)tavik::json::decode<T>(bytes);
    } catch (const tavik::Error &) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        tavik::json::decode<tavik::HealthResponse>(bytes).validateContract();
    } catch (const tavik::Error &) {
    }
    try {
        (void)tavik::decodeSubtitleMessage(bytes);
    } catch (const tavik::Error &) {
    }
    tryDecode<tavik::AudioStatusMessage>(bytes);
    tryDecode<tavik::MeetingSummary>(bytes);
    tryDecode<tavik::FinalizationStatus>(bytes);
    tryDecode<tavik::SummaryMetrics>(bytes);
    tryDecode<tavik::CreateMeetingResponse>(bytes);
    tryDecode<tavik::SegmentsResponse>(bytes);
    tryDecode<tavik::TranslationRetryResponse>(bytes);
    tryDecode<tavik::SpeakerUpdateResponse>(bytes);
    tryDecode<tavik::RememberedPeopleResponse>(bytes);
    tryDecode<tavik::VoiceEnrollmentResponse>(bytes);
    tryDecode<tavik::SpeakerCorrectionCapability>(bytes);
    tryDecode<tavik::SpeakerMemoryDiagnosis>(bytes);
    return 0;
}
