/*
 * Declares the error that operations of the local runtime throw, and the helper that turns a
 * captured exception into text. The constructor is private, so an error comes from a named
 * factory, which fixes its case and its description together. Callers branch on kind() and show
 * the description kept by the Error base. install(), for example, throws operationUnavailable with
 * one of the ready texts, and for failures it caught it stores the result of failureDescription in
 * the failed state.
 */
#pragma once

#include "core/util/Error.h"

#include <exception>
#include <optional>

namespace tavik {

// The one error type of the local runtime: installation, start, health wait and stop.
class LocalMLXRuntimeError : public Error {
public:
    // Each value has a factory of the same name below; a new value needs one too, since outside
    // code cannot construct the error itself.
    enum class Case {
        invalidManifestURL,
        operationUnavailable,
        checksumMismatch,
        unsafeArchivePath,
        invalidExtractedRuntime,
        runtimeExecutableMissing,
        versionMismatch,
        teamMismatch,
        toolFailed,
        healthIdentityMismatch,
        healthTimeout,
        processExited,
        logUnavailable,
        stopTimeout,
        invalidLocalURL,
        invalidManifestResponse,
        invalidPackageResponse,
        unsupportedManifest,
        invalidManifest,
        invalidChecksum,
        insecurePackageURL,
        missingRuntimeEntitlements,
        healthRejected,
        packageTooLarge,
    };

    static LocalMLXRuntimeError invalidManifestURL(const QString &text);
    static LocalMLXRuntimeError operationUnavailable(const QString &text);
    // Expected comes before actual, here and in the other mismatch factories; where both are plain
    // strings, swapped arguments compile and give a misleading text.
    static LocalMLXRuntimeError checksumMismatch(const QString &expected, const QString &actual);
    static LocalMLXRuntimeError unsafeArchivePath(const QString &path);
    static LocalMLXRuntimeError invalidExtractedRuntime(const QString &path);
    static LocalMLXRuntimeError runtimeExecutableMissing(const QString &path);
    static LocalMLXRuntimeError versionMismatch(const QString &expected, const QString &actual);
    // Pass nullopt when no team could be read; the text then says so instead of showing a blank.
    static LocalMLXRuntimeError teamMismatch(const QString &expected, const std::optional<QString> &actual);
    // `output` may be empty, in which case the text ends after the status.
    static LocalMLXRuntimeError toolFailed(const QString &tool, int status, const QString &output);
    static LocalMLXRuntimeError healthIdentityMismatch(const QString &expectedRevision,
                                                       const std::optional<QString> &actualRevision);
    static LocalMLXRuntimeError healthTimeout(const QString &reason, const QString &logPath);
    static LocalMLXRuntimeError processExited(qint32 status, const QString &detail, const QString &logPath);
    static LocalMLXRuntimeError logUnavailable(const QString &path);
    static LocalMLXRuntimeError stopTimeout(qint32 pid);
    static LocalMLXRuntimeError invalidLocalURL();
    static LocalMLXRuntimeError invalidManifestResponse();
    static LocalMLXRuntimeError invalidPackageResponse();
    static LocalMLXRuntimeError unsupportedManifest();
    static LocalMLXRuntimeError invalidManifest();
    static LocalMLXRuntimeError invalidChecksum();
    static LocalMLXRuntimeError insecurePackageURL();
    static LocalMLXRuntimeError missingRuntimeEntitlements();
    static LocalMLXRuntimeError healthRejected();
    // A package whose files would expand past `limit` bytes.
    static LocalMLXRuntimeError packageTooLarge(qint64 limit);

    // Tells failures apart without parsing the description, which is wording for people and may
    // change.
    Case kind() const { return m_kind; }

    // The texts of operationUnavailable.
    static QString notInstalledText();
    static QString processExistsText();
    // install() uses this while a child process is held, and also moves the state to failed.
    static QString runningDuringInstallText();
    // install() throws this one without touching the state, so the installation already under way
    // keeps its own.
    static QString installActiveText();

private:
    LocalMLXRuntimeError(Case kind, QString description) : Error(std::move(description)), m_kind(kind) {}
    Case m_kind;
};

// The text a failed runtime operation shows: an error's description, or what a standard
// exception says.
QString failureDescription(const std::exception_ptr &failure);

} // namespace tavik
