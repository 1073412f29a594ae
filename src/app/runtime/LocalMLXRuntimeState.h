/*
 * A value describing one moment of the local runtime, readable from QML through its gadget
 * properties. The factory functions fill exactly the fields that belong to a kind and leave the
 * others empty, so states are best made through them. No rule about the order of states is kept
 * here; whoever sets the state decides it.
 */
#pragma once

#include <QObject>
#include <QString>

namespace tavik {

// What the local inference runtime is doing. `version` belongs to installed, starting, ready and
// stopped; `baseURL` to ready; `message` (the user-facing text) to failed.
struct LocalMLXRuntimeState {
    Q_GADGET
    Q_PROPERTY(Kind kind MEMBER kind CONSTANT)
    Q_PROPERTY(QString version MEMBER version CONSTANT)
    Q_PROPERTY(QString baseURL MEMBER baseURL CONSTANT)
    Q_PROPERTY(QString message MEMBER message CONSTANT)

public:
    enum class Kind { installed, starting, ready, stopped, failed, notInstalled, downloading, installing };
    Q_ENUM(Kind)

    Kind kind = Kind::notInstalled;
    QString version;
    QString baseURL;
    QString message;

    static LocalMLXRuntimeState installed(QString version) { return {Kind::installed, std::move(version), {}, {}}; }
    static LocalMLXRuntimeState starting(QString version) { return {Kind::starting, std::move(version), {}, {}}; }
    static LocalMLXRuntimeState ready(QString version, QString baseURL)
    {
        return {Kind::ready, std::move(version), std::move(baseURL), {}};
    }
    static LocalMLXRuntimeState stopped(QString version) { return {Kind::stopped, std::move(version), {}, {}}; }
    static LocalMLXRuntimeState failed(QString message) { return {Kind::failed, {}, {}, std::move(message)}; }
    // Relies on the member defaults: a default-constructed state is the same as this one.
    static LocalMLXRuntimeState notInstalled() { return {}; }
    static LocalMLXRuntimeState downloading() { return {Kind::downloading, {}, {}, {}}; }
    static LocalMLXRuntimeState installing() { return {Kind::installing, {}, {}, {}}; }

    // Compares the texts too, so two failures with different messages are different states.
    bool operator==(const LocalMLXRuntimeState &) const = default;
};

} // namespace tavik
