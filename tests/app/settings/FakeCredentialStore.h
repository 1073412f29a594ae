#pragma once

#include "core/async/Wake.h"
#include "core/backend/BackendSettingsError.h"
#include "platform/keystore/BackendCredentialStore.h"

#include <optional>

namespace tavik::test {

// What a key store holds, shared by every store object made on it (as the real one is).
struct FakeVault {
    std::optional<QString> key;
    int reads = 0;
    int writes = 0;
    std::optional<BackendSettingsError> readFailure;
    std::optional<BackendSettingsError> writeFailure;
    // While set, every operation waits until the test wakes it, as behind a slow unlock prompt.
    Wake *gate = nullptr;
};

class FakeCredentialStore final : public BackendCredentialStore {
public:
    explicit FakeCredentialStore(FakeVault &vault) : m_vault(vault) {}

    QCoro::Task<std::optional<QString>> readAPIKey() override
    {
        ++m_vault.reads;
        if (m_vault.gate)
            co_await m_vault.gate->woken();
        if (m_vault.readFailure)
            throw *m_vault.readFailure;
        co_return std::optional<QString>(m_vault.key); // a copy: QCoro moves from a returned lvalue
    }

    QCoro::Task<void> writeAPIKey(std::optional<QString> key) override
    {
        ++m_vault.writes;
        if (m_vault.gate)
            co_await m_vault.gate->woken();
        if (m_vault.writeFailure)
            throw *m_vault.writeFailure;
        m_vault.key = key;
    }

private:
    FakeVault &m_vault;
};

} // namespace tavik::test
