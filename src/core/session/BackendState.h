#pragma once

#include "core/backend/HealthResponse.h"

#include <QString>

#include <variant>

namespace tavik {

// The backend connection as the start screen and the settings show it. Readers switch over kind();
// a meeting starts only from ready with a healthy response.
class BackendState {
public:
    enum class Kind {
        ready, // the last health check succeeded and passed the contract checks
        unavailable, // the last health check failed; message() says why
        checking, // a check is running, or none has finished yet
    };

    BackendState() = default;
    static BackendState ready(HealthResponse health) { return BackendState(Ready{std::move(health)}); }
    static BackendState unavailable(QString message) { return BackendState(Unavailable{std::move(message)}); }
    static BackendState checking() { return BackendState(Checking{}); }

    Kind kind() const { return static_cast<Kind>(m_value.index()); }
    // The validated response while ready, else null.
    const HealthResponse *health() const
    {
        const auto *ready = std::get_if<Ready>(&m_value);
        return ready ? &ready->health : nullptr;
    }
    // The reason while unavailable, else empty.
    QString message() const
    {
        const auto *unavailable = std::get_if<Unavailable>(&m_value);
        return unavailable ? unavailable->message : QString();
    }

private:
    struct Ready {
        HealthResponse health;
    };
    struct Unavailable {
        QString message;
    };
    struct Checking {};
    // Alternatives in the order of Kind.
    using Value = std::variant<Ready, Unavailable, Checking>;

    // Each alternative is made in place: GCC 12 takes a moved-from variant's destruction for a
    // read of an uninitialised string (-Wmaybe-uninitialized in optimised builds).
    template<typename Alternative>
    explicit BackendState(Alternative alternative) : m_value(std::in_place_type<Alternative>, std::move(alternative))
    {
    }

    Value m_value{Checking{}};
};

} // namespace tavik
