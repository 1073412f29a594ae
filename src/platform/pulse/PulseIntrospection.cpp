/*
 * Asks the sound server about its objects and copies the answers into Qt-typed values. A blocking
 * query keeps its state on its own stack, starts an operation and sleeps in waitFor, while
 * callbacks on the loop thread fill that state and signal. querySinkInput does not wait, so its
 * state lives on the heap until its operation ends. Sink inputs go through the same converter
 * either way.
 */
#include "platform/pulse/PulseIntrospection.h"

#include "platform/pulse/PulseConnection.h"

#include <pulse/context.h>
#include <pulse/def.h>
#include <pulse/introspect.h>
#include <pulse/operation.h>

#include <memory>
#include <pulse/proplist.h>

namespace tavik::PulseIntrospection {

namespace {

template<typename Info, typename Row>
struct ListState {
    PulseConnection *connection;
    std::vector<Row> rows;
    Row (*convert)(const Info *);
};

// Runs once per object with eol 0, then once more with eol non-zero: two sources give two rows,
// then a signal. The operation may still count as running when the signal is sent, but the waiter
// cannot check it before the loop thread gives up the lock.
template<typename Info, typename Row>
void listCallback(pa_context *, const Info *info, int eol, void *userdata)
{
    auto *state = static_cast<ListState<Info, Row> *>(userdata);
    if (eol == 0 && info)
        state->rows.push_back(state->convert(info));
    else
        state->connection->signal();
}

template<typename Info, typename Row, typename Start>
std::vector<Row> list(PulseConnection &connection, Row (*convert)(const Info *), Start start)
{
    ListState<Info, Row> state{&connection, {}, convert};
    // The callback writes to this stack frame. If the wait fails, waitFor cancels the operation
    // before it throws, so no late answer reaches a dead `state`.
    connection.waitFor(start(connection.context(), &listCallback<Info, Row>, &state));
    // A member is not moved on return by itself; without the move the rows would be copied.
    return std::move(state.rows);
}

QString text(const char *value)
{
    return value ? QString::fromUtf8(value) : QString();
}

PulseSourceInfo toSource(const pa_source_info *info)
{
    // Compared with PA_INVALID_INDEX, not 0, because 0 is a valid sink index: a monitor of sink 0
    // is still a monitor.
    return PulseSourceInfo{info->index,
                           text(info->name),
                           text(info->description),
                           info->monitor_of_sink != PA_INVALID_INDEX,
                           info->sample_spec.rate,
                           info->sample_spec.channels,
                           properties(info->proplist)};
}

PulseSinkInputInfo toSinkInput(const pa_sink_input_info *info)
{
    // Filled by position: index, client and sink share a type, so a swap would compile unnoticed.
    return PulseSinkInputInfo{info->index,      info->client,      info->sink,
                              text(info->name), info->corked != 0, properties(info->proplist)};
}

PulseClientInfo toClient(const pa_client_info *info)
{
    return PulseClientInfo{info->index, text(info->name), properties(info->proplist)};
}

} // namespace

QMap<QString, QString> properties(const pa_proplist *list)
{
    QMap<QString, QString> result;
    if (!list)
        return result;
    void *state = nullptr;
    while (const char *key = pa_proplist_iterate(const_cast<pa_proplist *>(list), &state)) {
        // Null for a value that is not valid UTF-8 text, such as binary data; that key is left
        // out.
        if (const char *value = pa_proplist_gets(list, key))
            result.insert(QString::fromUtf8(key), QString::fromUtf8(value));
    }
    return result;
}

std::vector<PulseSourceInfo> sources(PulseConnection &connection)
{
    return list<pa_source_info, PulseSourceInfo>(connection, &toSource, [](pa_context *c, auto cb, void *u) {
        return pa_context_get_source_info_list(c, cb, u);
    });
}

std::vector<PulseSinkInputInfo> sinkInputs(PulseConnection &connection)
{
    return list<pa_sink_input_info, PulseSinkInputInfo>(connection, &toSinkInput, [](pa_context *c, auto cb, void *u) {
        return pa_context_get_sink_input_info_list(c, cb, u);
    });
}

std::vector<PulseClientInfo> clients(PulseConnection &connection)
{
    return list<pa_client_info, PulseClientInfo>(connection, &toClient, [](pa_context *c, auto cb, void *u) {
        return pa_context_get_client_info_list(c, cb, u);
    });
}

PulseServerInfo server(PulseConnection &connection)
{
    struct State {
        PulseConnection *connection;
        PulseServerInfo info;
    } state{&connection, {}};
    auto callback = [](pa_context *, const pa_server_info *info, void *userdata) {
        auto *s = static_cast<State *>(userdata);
        // A failed query passes null: the names stay empty, and the signal is still sent so that
        // the caller need not sleep on to its deadline.
        if (info)
            s->info = PulseServerInfo{text(info->default_source_name), text(info->default_sink_name)};
        s->connection->signal();
    };
    connection.waitFor(pa_context_get_server_info(connection.context(), callback, &state));
    return state.info;
}

// `done` runs at most once, and not at all if the operation is cancelled before its answer.
void querySinkInput(PulseConnection &connection, quint32 index,
                    std::function<void(std::optional<PulseSinkInputInfo>)> done)
{
    struct State {
        std::function<void(std::optional<PulseSinkInputInfo>)> done;
        std::optional<PulseSinkInputInfo> found;
        bool answered = false;
    };
    auto *state = new State{std::move(done), std::nullopt};
    auto callback = [](pa_context *, const pa_sink_input_info *info, int eol, void *userdata) {
        auto *s = static_cast<State *>(userdata);
        if (eol == 0 && info) {
            s->found = toSinkInput(info);
            return;
        }
        // eol > 0 ends the answer; eol < 0 means the entity is gone.
        s->answered = true;
        s->done(std::move(s->found));
    };
    // The lock keeps the answer from being handled before the state callback below is in place.
    pa_operation *op = pa_context_get_sink_input_info(connection.context(), index, callback, state);
    if (!op) {
        // Without an operation no callback will free the state, so it is freed here, and `done`
        // runs before this function returns.
        std::unique_ptr<State> owned(state);
        owned->done(std::nullopt);
        return;
    }
    // The state is freed when the operation ends, also when a lost connection cancels it unanswered.
    pa_operation_set_state_callback(
        op,
        [](pa_operation *operation, void *userdata) {
            if (pa_operation_get_state(operation) != PA_OPERATION_RUNNING)
                delete static_cast<State *>(userdata);
        },
        state);
    // Drops only our reference; the library keeps its own while the request is running.
    pa_operation_unref(op);
}

} // namespace tavik::PulseIntrospection
