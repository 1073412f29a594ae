#pragma once

struct pa_stream;

namespace tavik {

// Gives up the caller's reference to a stream and ends it on the server, with the connection's
// lock held. None of the stream's callbacks reaches its owner afterwards. A stream the server is
// still making cannot be disconnected yet (the library refuses until the server has named its
// channel), and once made it would go on recording or playing unseen until the connection
// closes: it is disconnected as soon as it is made.
void endStream(pa_stream *stream);

} // namespace tavik
