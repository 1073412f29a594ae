#include "app/runtime/LocalMLXRuntimeManager.h"

namespace tavik {

LocalMLXRuntimeManager::LocalMLXRuntimeManager(QObject *parent) : QObject(parent) {}

void LocalMLXRuntimeManager::setState(LocalMLXRuntimeState state)
{
    m_state = std::move(state);
    Q_EMIT stateChanged();
}

} // namespace tavik
