/*
 * Connects a StandinDictation to a StandinBackend by translating the backend's requests and
 * upgrades into calls on it; both handlers hold a reference, so the dictation object must outlive
 * the mount.
 */
#include "StandinDictationGateway.h"

#include "StandinBackend.h"
#include "StandinDictation.h"

using namespace Qt::StringLiterals;

namespace tavik::standin {

void mountDictationGateway(StandinBackend &backend, StandinDictation &dictation)
{
    StandinBackend::Mount mount;
    mount.root = u"dictation"_s;
    mount.http = [&dictation](const ReceivedRequest &request) {
        QStringList path = request.pathSegments;
        // "/dictation/health" becomes {"health"}, while the control paths start with "_standin"
        // and pass unchanged.
        if (path.value(0) == u"dictation"_s)
            path.removeFirst();
        const StandinDictation::Reply reply = dictation.handle({request.method, path, request.body});
        StandinBackend::Response response;
        // A held reply is passed on as status 0.
        response.status = reply.hold ? 0 : reply.status;
        response.body = reply.body;
        return response;
    };
    mount.upgrade = [&dictation](QTcpSocket *socket) { dictation.handleUpgrade(socket, u"/dictation"_s); };
    backend.mount(std::move(mount));
}

} // namespace tavik::standin
