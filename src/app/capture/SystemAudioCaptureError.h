/*
 * Describes a failed application audio capture as a case, an optional message and up to three
 * numbers, on top of the description held by Error. Values come from the static factories, since
 * the constructor is private, which keeps the description in step with its case.
 */
#pragma once

#include "core/util/Error.h"

namespace tavik {

class SystemAudioCaptureError : public Error {
public:
    enum class Case {
        unsupportedAudioFormat,
        invalidAudioBufferByteCount,
        streamStopped,
        screenCapturePermissionDenied,
        appNotFound,
        inconsistentState,
        nonFiniteFloatSample,
    };

    static SystemAudioCaptureError unsupportedAudioFormat(const QString &message);
    static SystemAudioCaptureError invalidAudioBufferByteCount(qint64 index, qint64 byteCount, qint64 sampleStride);
    static SystemAudioCaptureError streamStopped(const QString &message);
    static SystemAudioCaptureError screenCapturePermissionDenied();
    static SystemAudioCaptureError appNotFound();
    static SystemAudioCaptureError inconsistentState();
    static SystemAudioCaptureError nonFiniteFloatSample();

    Case kind() const { return m_kind; }
    const QString &message() const { return m_message; }
    // The numbers of the case in declaration order; 0 when unused.
    qint64 first() const { return m_numbers[0]; }
    qint64 second() const { return m_numbers[1]; }
    qint64 third() const { return m_numbers[2]; }
    // The description is not compared; where a factory builds it from arguments, those same values
    // are compared here.
    bool operator==(const SystemAudioCaptureError &other) const
    {
        return m_kind == other.m_kind && m_message == other.m_message && m_numbers[0] == other.m_numbers[0]
            && m_numbers[1] == other.m_numbers[1] && m_numbers[2] == other.m_numbers[2];
    }

private:
    // `description` goes to Error while `message` is kept raw, so a factory with a message passes
    // it twice: once inside the description and once alone.
    SystemAudioCaptureError(Case kind, QString description, QString message = {}, qint64 a = 0, qint64 b = 0,
                            qint64 c = 0)
        : Error(std::move(description)), m_kind(kind), m_message(std::move(message)), m_numbers{a, b, c}
    {
    }
    Case m_kind;
    QString m_message;
    qint64 m_numbers[3];
};

} // namespace tavik
